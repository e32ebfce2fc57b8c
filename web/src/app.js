// The page's application object: the state (app/state.js) that views read,
// with the command client (app/client.js, `app.commands`) that sends what the
// user asks for and the pollers (app/pollers.js) that keep the state current.

import { AppState } from './app/state.js';
import { CommandClient } from './app/client.js';
import { Pollers } from './app/pollers.js';

export class App extends AppState {
  /** @param {import('./api/connection.js').Connection} connection */
  constructor(connection, { route = 'live' } = {}) {
    super({ route });
    this.connection = connection;
    this.commands = new CommandClient(connection, this);
    this.pollers = new Pollers(this, this.commands, { hidden: () => typeof document !== 'undefined' && document.hidden });
    connection.on('state', (detail) => this.onConnectionState(detail));
  }

  start() {
    this.pollers.start();
    this.connection.start();
  }

  setRoute(route) {
    this.route = route;
    this.pollers.routeChanged(route);
  }

  onConnectionState(detail) {
    this.emit('connection', detail);
    if (detail.state === 'online') {
      this.connectionBack();
      this.commands.connectSequence();
    } else if (detail.state === 'lost') {
      this.connectionLost();
    }
  }
}
