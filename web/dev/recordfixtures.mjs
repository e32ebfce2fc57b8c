#!/usr/bin/env node
// Records the program's replies to the commands the page uses into
// dev/fixtures/program-replies.json, from which the development mock answers
// and against which its replies are checked.
//
//   node dev/recordfixtures.mjs http://127.0.0.1:PORT/
//
// The program must run with the virtual devices on, in a temporary HOME: the
// run starts the generator on C1, records, and deletes that recording.

import { writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { runScenario, httpCaller } from './scenario.mjs';
import { trimmed } from './replyshape.mjs';

const base = process.argv[2];
if (!base) {
  console.error('usage: node dev/recordfixtures.mjs http://127.0.0.1:PORT/');
  process.exit(2);
}
const replies = await runScenario(httpCaller(base));
const out = {};
for (const [name, { command, args, reply }] of replies) out[name] = { command, args, reply: trimmed(reply) };
const file = fileURLToPath(new URL('./fixtures/program-replies.json', import.meta.url));
await writeFile(file, `${JSON.stringify(out, null, 1)}\n`);
console.log(`${replies.size} replies written to ${file}`);
