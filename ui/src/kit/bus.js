// A bus of named events. An event sent before its name ever had a listener waits for that first
// listener, so a module that listens late misses nothing; only the last few of each name wait, so a
// name nobody listens to cannot grow without end. After the first listener an event nobody hears
// is dropped.

/** How many events of one name wait for its first listener. */
export const KEEP = 50;

/**
 * @typedef {object} Bus
 * @property {(name: string, payload?: unknown) => void} emit
 * @property {(name: string, handler: (payload: any) => void, options?: {signal?: AbortSignal}) => void} listen
 *   the handler gets the waiting events at once, in order; aborting `signal` removes it
 * @property {(name: string) => boolean} listening whether a handler listens to the name now
 */

/**
 * @param {number} [keep] events kept per name until its first listener
 * @returns {Bus}
 */
export function createBus(keep = KEEP) {
  const handlers = new Map();
  const waiting = new Map();

  // One failing handler must not keep the others from the event; its error still surfaces.
  function deliver(handler, payload) {
    try {
      handler(payload);
    } catch (error) {
      if (globalThis.reportError) globalThis.reportError(error);
      else queueMicrotask(() => {
        throw error;
      });
    }
  }

  function emit(name, payload) {
    const set = handlers.get(name);
    if (set) {
      for (const handler of [...set]) deliver(handler, payload);
      return;
    }
    let queue = waiting.get(name);
    if (!queue) waiting.set(name, (queue = []));
    queue.push(payload);
    if (queue.length > keep) queue.shift();
  }

  function listen(name, handler, { signal } = {}) {
    if (signal?.aborted) return;
    let set = handlers.get(name);
    if (!set) handlers.set(name, (set = new Set()));
    // A wrapper of its own, so one handler listening twice is removed once per abort.
    const own = (payload) => handler(payload);
    set.add(own);
    signal?.addEventListener("abort", () => set.delete(own), { once: true });
    const queue = waiting.get(name) ?? [];
    waiting.delete(name);
    for (const payload of queue) {
      if (!set.has(own)) return;
      deliver(own, payload);
    }
  }

  const listening = (name) => (handlers.get(name)?.size ?? 0) > 0;

  return { emit, listen, listening };
}
