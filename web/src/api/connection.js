// The link to the program: WebSocket first, HTTP GET on the page's own origin
// when the socket cannot open. Replies carry no id; on the socket they are
// paired with requests in order (ReplyFifo). A lost link (socket closed, or 3 s
// without the reply the head request waits for) is retried after 0.5, 1, 2, 4
// and then every 5 s.

import { encodeJsonMessage, encodeQueryPath, parseReply } from './protocol.js';
import { ReplyFifo } from './replyfifo.js';
import { Emitter } from '../ui/emitter.js';

export const RETRY_DELAYS_MS = [500, 1000, 2000, 4000, 5000];
const DEFAULT_TIMEOUT_MS = 3000;
const OPEN_TIMEOUT_MS = 2500;
// Online over HTTP while a socket could serve (it did not open in time: the
// program stalled, and answered the HTTP probe once it ran again), the socket
// is tried again this often: HTTP alone carries the live data poorly.
const SOCKET_AGAIN_MS = 5000;

/** Thrown by requests that never got an answer (not for refusals). */
export class ConnectionError extends Error {}

/**
 * Events: "state" with {state, mode, retryInMs, httpTried, attempt}
 *   state: "connecting" | "online" | "lost"
 */
export class Connection extends Emitter {
  /**
   * @param {object} options
   * @param {number} options.wsPort
   * @param {string} options.wsHost
   * @param {string} options.httpOrigin origin for the HTTP fallback ("" = none)
   * @param {boolean} [options.askWsPort] learn the WebSocket port from the
   *   program at `httpOrigin` ("wsPort" of "version") before each attempt,
   *   instead of taking `wsPort`
   * @param {typeof WebSocket} [options.WebSocketImpl]
   * @param {typeof fetch} [options.fetchImpl]
   * @param {number} [options.socketAgainMs] online over HTTP, how often the socket is tried again
   */
  constructor({ wsPort, wsHost, httpOrigin, askWsPort = false, WebSocketImpl = globalThis.WebSocket, fetchImpl = globalThis.fetch?.bind(globalThis), socketAgainMs = SOCKET_AGAIN_MS }) {
    super();
    this.wsHost = wsHost;
    this.wsUrl = `ws://${wsHost}:${wsPort}/`;
    this.askWsPort = askWsPort && !!httpOrigin;
    this.httpOrigin = httpOrigin;
    this.WebSocketImpl = WebSocketImpl;
    this.fetchImpl = fetchImpl;
    /** @type {'connecting'|'online'|'lost'} */
    this.state = 'connecting';
    /** @type {'ws'|'http'|null} */
    this.mode = null;
    this.socket = null;
    this.fifo = new ReplyFifo();
    this.attempt = 0;
    this.retryTimer = 0;
    this.watchdog = 0;
    this.retryAt = 0;
    this.httpTried = false;
    this.connecting = false;
    /** Whether the program has a socket to open (its "wsPort" was learned, or given). */
    this.socketKnown = false;
    this.socketAgainTimer = 0;
    this.socketAgainMs = socketAgainMs;
  }

  get online() {
    return this.state === 'online';
  }

  start() {
    this.connect();
  }

  /** Forces an immediate retry (the user pressed "Retry now"). */
  retryNow() {
    // While an attempt runs, a second one would open a second socket beside it.
    if (this.state !== 'lost' || this.connecting) return;
    clearTimeout(this.retryTimer);
    this.connect();
  }

  async connect() {
    if (this.connecting) return;
    this.connecting = true;
    try {
      await this.attemptConnection();
    } finally {
      this.connecting = false;
    }
  }

  async attemptConnection() {
    this.setState('connecting');
    if (this.askWsPort) {
      // The program that served the page names its socket's port; a socket
      // on a guessed port could reach another program.
      const port = await this.programWsPort();
      if (port === null) {
        this.httpTried = true;
        this.scheduleRetry();
        return;
      }
      this.socketKnown = port !== 0;
      if (port === 0) {
        this.becomeOnline('http');
        return;
      }
      this.wsUrl = `ws://${this.wsHost}:${port}/`;
    } else {
      this.socketKnown = !!this.WebSocketImpl;
    }
    if (await this.openSocket()) {
      this.becomeOnline('ws');
      return;
    }
    if (this.httpOrigin && await this.probeHttp()) {
      this.becomeOnline('http');
      return;
    }
    this.httpTried = !!this.httpOrigin;
    this.scheduleRetry();
  }

  openSocket() {
    if (!this.WebSocketImpl) return Promise.resolve(null);
    return new Promise((resolve) => {
      let socket;
      try {
        socket = new this.WebSocketImpl(this.wsUrl);
      } catch {
        resolve(null);
        return;
      }
      let settled = false;
      const timer = setTimeout(() => finish(false), OPEN_TIMEOUT_MS);
      const finish = (ok) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (!ok) {
          socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
          try { socket.close(); } catch { /* already closed */ }
        }
        resolve(ok ? socket : null);
      };
      socket.onopen = () => {
        this.socket = socket;
        socket.onmessage = (event) => this.onSocketMessage(event);
        socket.onclose = () => this.onLost(socket);
        socket.onerror = () => this.onLost(socket);
        finish(true);
      };
      socket.onerror = () => finish(false);
      socket.onclose = () => finish(false);
    });
  }

  /**
   * The WebSocket port of the program at the HTTP origin: null when it does
   * not answer, 0 when its answer names none (then HTTP alone is used).
   */
  async programWsPort() {
    try {
      const reply = await this.httpRequest('version', {}, DEFAULT_TIMEOUT_MS);
      if (reply.command !== 'version') return null;
      const port = Number(reply.wsPort);
      return Number.isInteger(port) && port > 0 && port < 65536 ? port : 0;
    } catch {
      return null;
    }
  }

  async probeHttp() {
    try {
      const reply = await this.httpRequest('version', {}, DEFAULT_TIMEOUT_MS);
      return reply.command === 'version';
    } catch {
      return false;
    }
  }

  becomeOnline(mode) {
    this.mode = mode;
    this.attempt = 0;
    this.httpTried = false;
    clearTimeout(this.socketAgainTimer);
    if (mode === 'http' && this.socketKnown) this.socketAgainTimer = setTimeout(() => this.trySocketAgain(), this.socketAgainMs);
    if (mode === 'ws') {
      clearInterval(this.watchdog);
      this.watchdog = setInterval(() => {
        if (this.fifo.overdue() && this.socket) this.onLost(this.socket);
      }, 250);
    }
    this.setState('online');
  }

  /** Online over HTTP: the socket once more, which takes over when it opens. */
  async trySocketAgain() {
    if (this.state !== 'online' || this.mode !== 'http') return;
    const socket = await this.openSocket();
    if (socket && this.state === 'online' && this.mode === 'http') {
      this.becomeOnline('ws');
      return;
    }
    if (socket) {
      // The link changed meanwhile (lost, and retried its own way): this socket is not needed.
      if (this.socket === socket) this.socket = null;
      socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
      try { socket.close(); } catch { /* already closed */ }
      return;
    }
    if (this.state === 'online' && this.mode === 'http') this.socketAgainTimer = setTimeout(() => this.trySocketAgain(), this.socketAgainMs);
  }

  scheduleRetry() {
    const delay = RETRY_DELAYS_MS[Math.min(this.attempt, RETRY_DELAYS_MS.length - 1)];
    this.attempt++;
    this.retryAt = Date.now() + delay;
    this.setState('lost', delay);
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.connect(), delay);
  }

  onLost(socket) {
    if (socket !== this.socket) return;
    this.socket = null;
    clearInterval(this.watchdog);
    socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
    try { socket.close(); } catch { /* already closed */ }
    this.fifo.failAll('Connection to the program lost');
    this.mode = null;
    this.scheduleRetry();
  }

  onHttpLost() {
    if (this.state !== 'online' || this.mode !== 'http') return;
    clearTimeout(this.socketAgainTimer);
    this.mode = null;
    this.scheduleRetry();
  }

  setState(state, retryInMs = 0) {
    this.state = state;
    this.emit('state', { state, mode: this.mode, retryInMs, httpTried: this.httpTried, attempt: this.attempt });
  }

  onSocketMessage(event) {
    if (typeof event.data !== 'string') return;
    const reply = parseReply(event.data);
    if (!reply) return;
    const { matched } = this.fifo.deliver(reply);
    if (!matched) this.emit('push', reply);
  }

  /**
   * Sends one command and resolves with its reply (also when "result" is
   * false: a refusal is an answer). Rejects with ConnectionError when the
   * program cannot be reached.
   * @param {string} command lower-case name
   * @param {import('./protocol.js').Args} [args]
   * @param {{timeoutMs?: number}} [options]
   */
  request(command, args = {}, { timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
    const name = command.toLowerCase();
    if (this.state !== 'online') return Promise.reject(new ConnectionError('Not connected to the program'));
    if (this.mode === 'http') {
      return this.httpRequest(name, args, timeoutMs).catch((error) => {
        this.onHttpLost();
        throw error;
      });
    }
    return new Promise((resolve, reject) => {
      this.fifo.push({
        command: name,
        sentAt: Date.now(),
        timeoutMs,
        resolve,
        reject: (error) => reject(new ConnectionError(error.message)),
      });
      try {
        this.socket.send(encodeJsonMessage(name, args));
      } catch {
        this.onLost(this.socket);
      }
    });
  }

  async httpRequest(command, args, timeoutMs) {
    if (!this.fetchImpl) throw new ConnectionError('No HTTP in this page');
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await this.fetchImpl(this.httpOrigin + encodeQueryPath(command, args), {
        cache: 'no-store',
        signal: controller.signal,
      });
      const reply = parseReply(await response.text());
      if (!reply) throw new ConnectionError(`The program's answer to "${command}" was not JSON`);
      return reply;
    } catch (error) {
      if (error instanceof ConnectionError) throw error;
      throw new ConnectionError(controller.signal.aborted ? `No answer to "${command}" within ${timeoutMs / 1000} s` : 'The program does not answer');
    } finally {
      clearTimeout(timer);
    }
  }
}
