// The inline page bridge of index.html, run as the window runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const html = readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
const source = /<script id="kelvora-bridge">([\s\S]*?)<\/script>/.exec(html)[1];

function loadPage(origin = 'http://127.0.0.1:6336') {
  const listeners = [];
  const posted = [];
  const window = {
    location: { origin },
    addEventListener: (type, fn) => { if (type === 'message') listeners.push(fn); },
    parent: { postMessage: (data, target) => posted.push({ data, target }) },
  };
  const context = vm.createContext({ window, JSON, String });
  vm.runInContext(source, context);
  const post = (data, from = origin) => listeners.forEach((fn) => fn({ data, origin: from }));
  return { window, posted, post, listeners };
}

test('grabMessages: "[]" when empty, own queue before posted messages, queues emptied', () => {
  const page = loadPage();
  assert.equal(page.window.grabMessages(), '[]');
  page.window._messages.push('swipeLeft');
  page.post('kelvora?version');
  page.post('kelvora?records?action=files');
  page.post('{"command":"bci"}'); // no prefix: not for the bridge
  page.window._messages.push('swipeRight');
  assert.deepEqual(JSON.parse(page.window.grabMessages()), ['swipeLeft', 'swipeRight', 'version', 'records?action=files']);
  assert.equal(page.window.grabMessages(), '[]');
});

test('grabMessages starts listening on its first call, once', () => {
  const page = loadPage();
  assert.equal(page.listeners.length, 0);
  page.window.grabMessages();
  page.window.grabMessages();
  assert.equal(page.listeners.length, 1);
});

test('messages from another origin or of another type are not queued', () => {
  const page = loadPage();
  page.window.grabMessages();
  page.post('kelvora?close', 'https://evil.example');
  page.post({ command: 'close' });
  assert.equal(page.window.grabMessages(), '[]');
});

test('a message holding quotes, a backslash and U+2028 round-trips through the JSON text', () => {
  const page = loadPage();
  page.window.grabMessages();
  const text = '{"command":"addlogitem","text":"a \\"q\\" \\\\ \u2028 end"}';
  page.post(`kelvora?${text}`);
  assert.deepEqual(JSON.parse(page.window.grabMessages()), [text]);
});

test('parseMessage posts "kelvoraMsg?" and the reply to the parent, to our own origin only', () => {
  const page = loadPage();
  page.window.kelvora.parseMessage('{"result":true}');
  assert.deepEqual(page.posted, [{ data: 'kelvoraMsg?{"result":true}', target: 'http://127.0.0.1:6336' }]);
});
