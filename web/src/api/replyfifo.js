// Pairs replies with requests on a connection whose replies carry no id. The
// server answers each connection's messages in the order they were sent, so the
// oldest unanswered request owns the next reply; its "command" key confirms it.

/**
 * @typedef {object} PendingRequest
 * @property {string} command  lower-case command name
 * @property {number} sentAt   ms, from the clock given to the fifo
 * @property {number} timeoutMs
 * @property {(reply: object) => void} resolve
 * @property {(error: Error) => void} reject
 */

export class ReplyFifo {
  /** @param {() => number} [now] */
  constructor(now = () => Date.now()) {
    /** @type {PendingRequest[]} */
    this.queue = [];
    this.now = now;
    this.lastReplyAt = now();
  }

  get size() {
    return this.queue.length;
  }

  /** @param {PendingRequest} request */
  push(request) {
    if (this.queue.length === 0) this.lastReplyAt = this.now();
    this.queue.push(request);
  }

  /**
   * Hands a reply to its request. A reply whose command differs from the head's
   * means replies were lost (or the head's request never reached the server):
   * heads are dropped, rejected, until one matches. A reply that matches no
   * pending request is not ours (a pushed message) and changes nothing.
   * A reply without "command" answers a request the server could not read; it
   * belongs to the head.
   * @param {{command?: string}} reply
   * @returns {{matched: PendingRequest|null, dropped: PendingRequest[]}}
   */
  deliver(reply) {
    this.lastReplyAt = this.now();
    const command = typeof reply.command === 'string' ? reply.command.toLowerCase() : null;
    if (command === null) {
      const head = this.queue.shift() ?? null;
      if (head) head.resolve(reply);
      return { matched: head, dropped: [] };
    }
    const index = this.queue.findIndex((r) => r.command === command);
    if (index < 0) return { matched: null, dropped: [] };
    const dropped = this.queue.splice(0, index);
    const matched = /** @type {PendingRequest} */ (this.queue.shift());
    for (const r of dropped) r.reject(new Error(`No reply to "${r.command}" (the program answered "${command}")`));
    matched.resolve(reply);
    return { matched, dropped };
  }

  /**
   * Whether the head has waited past its time-out. Replies come in order, so
   * a later request cannot be answered before the head: only the head counts,
   * measured from when it was sent or from the last reply, whichever is later.
   */
  overdue() {
    const head = this.queue[0];
    if (!head) return false;
    const since = Math.max(head.sentAt, this.lastReplyAt);
    return this.now() - since > head.timeoutMs;
  }

  /** Rejects every pending request (the connection is gone). */
  failAll(message) {
    const all = this.queue.splice(0);
    for (const r of all) r.reject(new Error(message));
    return all.length;
  }
}
