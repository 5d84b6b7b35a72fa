import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";

import { REDRAW_DELAY_MS, iconLookup } from "../../ui/src/drawer/grid/appicons.js";

// A shell stand-in whose answers the test settles one by one.
function shell() {
  const asked = [];
  const settle = new Map();
  const ask = (source) => {
    asked.push(source);
    return new Promise((resolve, reject) => settle.set(source, { resolve, reject }));
  };
  return { asked, settle, ask };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

// Timeouts that run only when the test moves the time on.
const clock = {
  now: 0,
  timers: new Map(),
  next: 1,
  reset() {
    this.now = 0;
    this.timers.clear();
  },
  add(fn, ms) {
    const id = this.next++;
    this.timers.set(id, { fn, at: this.now + Math.max(0, ms ?? 0) });
    return id;
  },
  remove(id) {
    this.timers.delete(id);
  },
  tick(ms) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
    }
    this.now = end;
  },
};

describe("appIcon", () => {
  // A clock of the test's own: node:test's mock timers differ between Debian 12's Node 18 and later
  // versions (and Node 18's does not clear a mocked timeout).
  const real = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout };
  beforeEach(() => {
    clock.reset();
    globalThis.setTimeout = (fn, ms) => clock.add(fn, ms);
    globalThis.clearTimeout = (id) => clock.remove(id);
  });
  afterEach(() => Object.assign(globalThis, real));

  it("asks the shell once per source, however many cards draw it", () => {
    const { asked, ask } = shell();
    const appIcon = iconLookup(ask);
    const redraw = () => {};
    assert.equal(appIcon("Files", redraw), null);
    assert.equal(appIcon("Files", redraw), null);
    assert.equal(appIcon("Editor", redraw), null);
    assert.deepEqual(asked, ["Files", "Editor"]);
  });

  it("redraws once, 60 ms after the last of a burst of arrivals", async () => {
    const { settle, ask } = shell();
    const appIcon = iconLookup(ask);
    let redraws = 0;
    const redraw = () => redraws++;
    for (const source of ["A", "B", "C"]) appIcon(source, redraw);
    settle.get("A").resolve("data:image/png;base64,QQ==");
    await flush();
    clock.tick(REDRAW_DELAY_MS - 10);
    settle.get("B").resolve("data:image/png;base64,Qg==");
    settle.get("C").resolve("data:image/svg+xml;base64,Qw==");
    await flush();
    clock.tick(REDRAW_DELAY_MS - 1);
    assert.equal(redraws, 0, "redrawn before the burst was over");
    clock.tick(1);
    assert.equal(redraws, 1);
    assert.equal(appIcon("B", redraw), "data:image/png;base64,Qg==");
    clock.tick(REDRAW_DELAY_MS * 10);
    assert.equal(redraws, 1, "a known source must not wait for another redraw");
  });

  it("keeps null for a source without an icon or whose request failed, and redraws nothing", async () => {
    const { asked, settle, ask } = shell();
    const appIcon = iconLookup(ask);
    let redraws = 0;
    appIcon("NoIcon", () => redraws++);
    appIcon("Broken", () => redraws++);
    settle.get("NoIcon").resolve(null);
    settle.get("Broken").reject(new Error("no shell"));
    await flush();
    clock.tick(REDRAW_DELAY_MS * 2);
    assert.equal(redraws, 0);
    assert.equal(appIcon("NoIcon", () => redraws++), null);
    assert.equal(appIcon("Broken", () => redraws++), null);
    assert.deepEqual(asked, ["NoIcon", "Broken"]);
  });
});
