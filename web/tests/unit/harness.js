// The page's state and command client over a program that answers from a
// table of replies; time moves only when a test says so.
import { AppState } from '../../src/app/state.js';
import { CommandClient } from '../../src/app/client.js';

export function harness(answers = {}) {
  let now = 1_000_000;
  const state = new AppState({ now: () => now, clock: () => now });
  const sent = [];
  const connection = {
    online: true,
    request: async (command, args) => {
      sent.push({ command, args });
      const answer = answers[command];
      return typeof answer === 'function' ? answer(args) : { command, result: true, ...answer };
    },
  };
  const client = new CommandClient(connection, state);
  const toasts = [];
  state.on('toast', (t) => toasts.push(t));
  return { state, client, sent, toasts, advance: (ms) => { now += ms; }, now: () => now };
}
