// The commands the page sends, in the states it sends them in, as one run
// against a command API: the program (to record fixtures, and in the browser
// tests) or the development mock. Each step gives a named reply.
//
// Starts from any state: a search first stops whatever device runs on C1.
// Ends with the generator running on C1 and no recording.

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * @param {(command: string, args?: Record<string, string>) => Promise<any>} call one command over HTTP
 * @returns {Promise<Map<string, {command: string, args: object, reply: any}>>}
 */
export async function runScenario(call) {
  const replies = new Map();
  const step = async (name, command, args = {}) => {
    const reply = await call(command, args);
    replies.set(name, { command, args, reply });
    return reply;
  };
  const until = async (what, command, args, test, timeoutMs = 20000) => {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const reply = await call(command, args);
      if (test(reply)) return reply;
      if (Date.now() > end) throw new Error(`scenario: ${what} did not happen within ${timeoutMs / 1000} s`);
      await sleep(200);
    }
  };
  const node = { node: '0' };

  // A recording left running would add its keys to the first replies.
  await call('stoprecord', node);
  await step('version', 'version');
  await step('screeninfo', 'screeninfo');
  const controls = await step('controloptions', 'controloptions');
  await step('currentdevicesinfo', 'currentdevicesinfo');
  await step('getfavoritedevicename', 'getfavoritedevicename');
  await step('makefavorite short', 'makefavorite', { value: 'ab' });
  await step('startsearch', 'startsearch', node);
  // The search stops the running device on the core's thread: a moment later.
  replies.set('currentdeviceinfo searching', { command: 'currentdeviceinfo', args: node,
    reply: await until('the device stopped', 'currentdeviceinfo', node, (r) => r.result === false) });
  await step('currentdeviceinfo no such slot', 'currentdeviceinfo', { node: '7' });
  await step('addedfannotation without recording', 'addedfannotation', { ...node, text: 'probe' });
  await step('addedfannotation for a recording that ended', 'addedfannotation', { ...node, text: 'probe', recordName: 'w-ended' });
  await step('addlogitem without recording', 'addlogitem', { ...node, text: 'probe', type: 'Note' });
  await step('startrecord without device', 'startrecord', node);
  await step('stoprecord without recording', 'stoprecord', node);
  await step('grabfiltereddata without device', 'grabfiltereddata', node);
  const found = await until('the generator listed', 'listdevices', node, (r) => (r.devices || []).some((d) => d.name === 'GeneratorDevice'));
  replies.set('listdevices', { command: 'listdevices', args: node, reply: found });
  const index = found.devices.findIndex((d) => d.name === 'GeneratorDevice');
  await step('startdevice', 'startdevice', { ...node, id: String(index) });
  await until('the generator running', 'currentdeviceinfo', node, (r) => r.result === true && (r.currentChannelsNames || []).length > 0);
  await step('currentdeviceinfo running', 'currentdeviceinfo', node);
  await step('enabledatagrabmode', 'enabledatagrabmode', node);
  await sleep(2500);
  await step('grabfiltereddata', 'grabfiltereddata', node);
  // Every index of "controloptions", the custom ones included (they need a few seconds of data).
  const names = (controls.controls || []).map((c) => c.name);
  replies.set('bci', { command: 'bci', args: node, reply: await until('every index', 'bci', node, (r) => r.result === true && names.every((n) => n in r), 15000) });
  await until('a spectrum', 'lastspectrum', node, (r) => r.result === true && Array.isArray(r.spectrum) && r.spectrum.length > 0, 10000);
  await step('lastspectrum', 'lastspectrum', node);
  await step('rhythmshistory', 'rhythmshistory', node);
  await step('getfilters', 'getfilters', node);
  await step('sethpf', 'sethpf', { ...node, value: '2' });
  await step('setlpf', 'setlpf', { ...node, value: '40' });
  await step('setbsf', 'setbsf', { ...node, value: '50' });
  await step('sethpf not a number', 'sethpf', { ...node, value: 'abc' });
  await step('setfilters', 'setfilters');
  await step('setmontage wrong count', 'setmontage', { ...node, channelnames: 'A,B' });
  await step('getdatastoragetime', 'getdatastoragetime');
  await step('setdatastoragetime', 'setdatastoragetime', { value: '30' });
  await step('getallsettings', 'getallsettings', { language: 'en_US' });
  await step('getallsettings unknown language', 'getallsettings', { language: 'xx_XX' });
  await step('setsettings', 'setsettings', { key: 'DeviceDebug', value: 'true' });
  await step('setsettings virtual', 'setsettings', { key: 'GeneratorAmplitude', value: '250', type: 'VirtualDevices' });
  await step('startrecord', 'startrecord', node);
  await until('the recording running', 'currentdeviceinfo', node, (r) => r.isRecording === true);
  await step('currentdeviceinfo recording', 'currentdeviceinfo', node);
  await step('addedfannotation', 'addedfannotation', { ...node, text: 'marker' });
  await step('addlogitem', 'addlogitem', { ...node, text: 'item', type: 'Note' });
  await step('setmontage while recording', 'setmontage', { ...node, channelnames: 'A,B' });
  await step('pauserecord', 'pauserecord', node);
  // Posted: the status shows the pause a moment later, to every client.
  replies.set('currentdeviceinfo paused', { command: 'currentdeviceinfo', args: node,
    reply: await until('the recording paused', 'currentdeviceinfo', node, (r) => r.recordPaused === true, 5000) });
  await step('continuerecord', 'continuerecord', node);
  await sleep(1200);
  const stopped = await step('stoprecord', 'stoprecord', node);
  const base = stopped.baseName;
  await step('records files', 'records', { action: 'files' });
  await step('records get log', 'records', { action: 'get', path: base, extensions: 'log' });
  await step('records get missing', 'records', { action: 'get', path: 'no-such-recording', extensions: 'edf' });
  await step('records delete', 'records', { action: 'delete', path: base, extensions: 'edf;kvd;log' });
  await step('records delete again', 'records', { action: 'delete', path: base, extensions: 'edf' });
  await step('stopsearch', 'stopsearch', node);
  return replies;
}

/** One command over HTTP GET (every argument a string). */
export function httpCaller(base) {
  return async (command, args = {}) => {
    const url = new URL(`/${command}`, base);
    for (const [k, v] of Object.entries(args)) url.searchParams.set(k, v);
    const response = await fetch(url, { cache: 'no-store' });
    return JSON.parse(await response.text());
  };
}
