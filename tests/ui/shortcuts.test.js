// Key combinations as the pages show and record them: key caps by platform, and the combination of
// a key press taken from the physical key.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";

import { comboOf, keycaps } from "../../ui/src/drawer/settings/shortcuts.js";

const AGENTS = {
  linux: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
  windows: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36",
};

describe("keycaps", () => {
  const saved = Object.getOwnPropertyDescriptor(globalThis, "navigator");
  after(() => {
    if (saved) Object.defineProperty(globalThis, "navigator", saved);
    else delete globalThis.navigator;
  });
  const cases = [
    // platform, combo, caps
    ["linux", "ctrl+alt+v", ["Ctrl", "Alt", "V"]],
    ["linux", "super+shift+space", ["Super", "Shift", "Space"]],
    ["windows", "super+shift+space", ["Win", "Shift", "Space"]],
    ["windows", "ctrl+f12", ["Ctrl", "F12"]],
    ["linux", "alt+1", ["Alt", "1"]],
  ];
  for (const [platform, combo, caps] of cases) {
    it(`${combo} on ${platform}`, () => {
      Object.defineProperty(globalThis, "navigator", { value: { userAgent: AGENTS[platform] }, configurable: true });
      assert.deepEqual(keycaps(combo), caps);
    });
  }
});

describe("comboOf", () => {
  const press = (code, mods = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [press("KeyA", { ctrlKey: true, altKey: true }), "ctrl+alt+a"],
    [press("KeyA", { shiftKey: true }), "shift+a"],
    [press("ShiftLeft", { shiftKey: true }), null],
    [press("F5"), "f5"],
    [press("NumpadEnter", { ctrlKey: true }), null],
    [press("Digit0", { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }), "ctrl+alt+shift+super+0"],
    [press("Tab", { altKey: true }), null],
    [press("ArrowUp", { ctrlKey: true }), null],
    [press("Minus", { ctrlKey: true }), null],
    [press("F"), null],
  ];
  for (const [event, combo] of cases) it(`${event.code} → ${combo}`, () => assert.equal(comboOf(event), combo));
});
