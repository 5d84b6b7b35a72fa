import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { KEEP, createBus } from "../../ui/src/kit/bus.js";

describe("event bus", () => {
  it("keeps events until the first listener of their name, then only delivers", () => {
    const bus = createBus();
    bus.emit("a", 1);
    bus.emit("b", "other");
    bus.emit("a", 2);
    const first = [];
    const second = [];
    bus.listen("a", (p) => first.push(p));
    assert.deepEqual(first, [1, 2]);
    bus.listen("a", (p) => second.push(p));
    assert.deepEqual(second, [], "a later listener gets nothing that was already handed out");
    bus.emit("a", 3);
    assert.deepEqual([first, second], [[1, 2, 3], [3]]);
    const other = [];
    bus.listen("b", (p) => other.push(p));
    assert.deepEqual(other, ["other"]);
  });

  it("an aborted signal removes its listener; one aborted before listening never listens", () => {
    const bus = createBus();
    const seen = [];
    const stop = new AbortController();
    const handler = (p) => seen.push(p);
    bus.listen("a", handler, { signal: stop.signal });
    bus.listen("a", handler);
    bus.emit("a", 1);
    stop.abort();
    bus.emit("a", 2);
    assert.deepEqual(seen, [1, 1, 2], "the same handler twice is removed once");
    const gone = new AbortController();
    bus.listen("d", handler, { signal: gone.signal });
    assert.deepEqual([bus.listening("a"), bus.listening("d"), bus.listening("never")], [true, true, false]);
    gone.abort();
    assert.equal(bus.listening("d"), false, "no one listens once the only listener aborted");

    const late = [];
    bus.emit("c", "waiting");
    bus.listen("c", (p) => late.push(p), { signal: AbortSignal.abort() });
    const next = [];
    bus.listen("c", (p) => next.push(p));
    assert.deepEqual([late, next], [[], ["waiting"]], "the aborted listener took nothing");
  });

  it("a listener aborted while taking the waiting events stops taking them", () => {
    const bus = createBus();
    for (const p of [1, 2, 3]) bus.emit("a", p);
    const stop = new AbortController();
    const seen = [];
    bus.listen("a", (p) => {
      seen.push(p);
      stop.abort();
    }, { signal: stop.signal });
    assert.deepEqual(seen, [1]);
  });

  it("keeps only the last events of each name", () => {
    const cases = [
      { keep: undefined, sent: KEEP + 20 },
      { keep: 3, sent: 10 },
      { keep: 3, sent: 2 },
    ];
    for (const { keep, sent } of cases) {
      const bus = createBus(keep);
      for (let i = 0; i < sent; i++) bus.emit("a", i);
      const seen = [];
      bus.listen("a", (p) => seen.push(p));
      const limit = keep ?? KEEP;
      const from = Math.max(0, sent - limit);
      assert.deepEqual(seen, Array.from({ length: sent - from }, (_, i) => from + i), `keep ${keep}, sent ${sent}`);
    }
    assert.equal(KEEP, 50);
  });

  it("a handler that throws does not keep the event from the others, and its error is reported", () => {
    const bus = createBus();
    const seen = [];
    bus.listen("a", () => {
      throw new Error("handler broke");
    });
    bus.listen("a", (p) => seen.push(p));
    const reported = [];
    globalThis.reportError = (error) => reported.push(error.message);
    try {
      bus.emit("a", 1);
    } finally {
      delete globalThis.reportError;
    }
    assert.deepEqual(seen, [1]);
    assert.deepEqual(reported, ["handler broke"]);
  });
});
