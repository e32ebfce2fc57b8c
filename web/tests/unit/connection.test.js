// The connection: socket first, HTTP fallback, and a lost socket failing its
// pending requests and scheduling a retry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Connection, ConnectionError } from '../../src/api/connection.js';

class FakeSocket {
  static instances = [];
  static refuse = false;
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.instances.push(this);
    setTimeout(() => (FakeSocket.refuse ? this.onerror?.() : this.onopen?.()), 0);
  }
  send(text) { this.sent.push(JSON.parse(text)); }
  close() { this.closed = true; }
  reply(obj) { this.onmessage?.({ data: JSON.stringify(obj) }); }
}

const states = (connection) => {
  const seen = [];
  connection.on('state', (d) => seen.push(d.state));
  return seen;
};
const until = async (fn) => { for (let i = 0; i < 200 && !fn(); i++) await new Promise((r) => setTimeout(r, 5)); };

test('over the socket: string arguments, replies paired in order, a close fails what is pending', async () => {
  FakeSocket.instances = [];
  FakeSocket.refuse = false;
  const connection = new Connection({ wsPort: 1336, wsHost: '127.0.0.1', httpOrigin: '', WebSocketImpl: FakeSocket, fetchImpl: null });
  const seen = states(connection);
  connection.start();
  await until(() => connection.online);
  assert.equal(connection.mode, 'ws');
  const socket = FakeSocket.instances[0];
  assert.equal(socket.url, 'ws://127.0.0.1:1336/');
  const a = connection.request('bci', { node: 1 });
  const b = connection.request('grabfiltereddata', { node: 1 });
  assert.deepEqual(socket.sent[0], { command: 'bci', node: '1' });
  socket.reply({ command: 'bci', result: true, meditation: 40 });
  socket.reply({ command: 'grabfiltereddata', result: false, error: 'Device is not connected' });
  assert.equal((await a).meditation, 40);
  assert.equal((await b).error, 'Device is not connected', 'a refusal is an answer, not a failure');
  const pending = connection.request('version');
  FakeSocket.refuse = true; // the retry must not connect in this test
  socket.onclose();
  await assert.rejects(pending, ConnectionError);
  assert.deepEqual(seen.slice(-1), ['lost']);
  await assert.rejects(connection.request('version'), ConnectionError, 'nothing is sent while offline');
  clearTimeout(connection.retryTimer);
});

test('when the socket cannot open, HTTP on the page origin carries the commands', async () => {
  FakeSocket.instances = [];
  FakeSocket.refuse = true;
  const urls = [];
  const fetchImpl = async (url) => {
    urls.push(url);
    const command = new URL(url).pathname.slice(1);
    return { text: async () => JSON.stringify({ command, result: true }) };
  };
  const connection = new Connection({ wsPort: 1336, wsHost: '127.0.0.1', httpOrigin: 'http://127.0.0.1:6336', WebSocketImpl: FakeSocket, fetchImpl });
  connection.start();
  await until(() => connection.online);
  assert.equal(connection.mode, 'http');
  const reply = await connection.request('addedfannotation', { node: 0, text: 'eyes closed' });
  assert.equal(reply.command, 'addedfannotation');
  assert.equal(urls.at(-1), 'http://127.0.0.1:6336/addedfannotation?node=0&text=eyes%20closed');
  clearTimeout(connection.socketAgainTimer);
});

test('online over HTTP because the socket did not open in time (a stall), the socket takes over once it opens', async () => {
  FakeSocket.instances = [];
  FakeSocket.refuse = true;
  const fetchImpl = async (url) => ({ text: async () => JSON.stringify({ command: new URL(url).pathname.slice(1), result: true }) });
  const connection = new Connection({ wsPort: 1336, wsHost: '127.0.0.1', httpOrigin: 'http://127.0.0.1:6336', WebSocketImpl: FakeSocket, fetchImpl, socketAgainMs: 20 });
  connection.start();
  await until(() => connection.online);
  assert.equal(connection.mode, 'http');
  // Tried again while it still cannot open: HTTP goes on.
  await until(() => FakeSocket.instances.length >= 2);
  assert.equal(connection.mode, 'http');
  FakeSocket.refuse = false;
  await until(() => connection.mode === 'ws');
  assert.equal(connection.mode, 'ws');
  assert.equal(connection.online, true);
  const reply = connection.request('version');
  connection.socket.reply({ command: 'version', result: true });
  assert.equal((await reply).command, 'version');
  clearInterval(connection.watchdog);
});

test('when neither answers, the state is lost with the first retry delay and the HTTP attempt noted', async () => {
  FakeSocket.refuse = true;
  const fetchImpl = async () => { throw new TypeError('Failed to fetch'); };
  const connection = new Connection({ wsPort: 1336, wsHost: '127.0.0.1', httpOrigin: 'http://127.0.0.1:6336', WebSocketImpl: FakeSocket, fetchImpl });
  const details = [];
  connection.on('state', (d) => details.push(d));
  connection.start();
  await until(() => details.some((d) => d.state === 'lost'));
  const lost = details.find((d) => d.state === 'lost');
  assert.equal(lost.retryInMs, 500);
  assert.equal(lost.httpTried, true);
  clearTimeout(connection.retryTimer);
});

test('"Retry now" while an attempt runs opens no second socket', async () => {
  class SlowSocket {
    static instances = [];
    constructor(url) { this.url = url; SlowSocket.instances.push(this); }
    send() {}
    close() { this.closed = true; }
  }
  const connection = new Connection({ wsPort: 1336, wsHost: '127.0.0.1', httpOrigin: '', WebSocketImpl: SlowSocket, fetchImpl: null });
  connection.start();
  assert.equal(connection.state, 'connecting');
  connection.retryNow();
  connection.retryNow();
  assert.equal(SlowSocket.instances.length, 1);
  SlowSocket.instances[0].onopen();
  await until(() => connection.online);
  connection.retryNow();
  assert.equal(SlowSocket.instances.length, 1, 'online: nothing to retry');
  clearInterval(connection.watchdog);
});
