// Which header tip shows next, and what the update notice and the About line say.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { nextTip, tipFacts, tipsOf } from "../../ui/src/drawer/controls/tips.js";
import { headerUpdate, updateLine } from "../../ui/src/drawer/settings/updates.js";

const FRESH = {
  quickPalette: false, rules: 0, themeChosen: false, enabled: true, dismissed: [], lastShown: null, launchAtLogin: false,
};
const shown = (facts) => nextTip(tipsOf(facts), facts.lastShown)?.id ?? null;

describe("header tips", () => {
  it("a fresh install rotates through every tip and wraps", () => {
    const seen = [];
    let lastShown = null;
    for (let opening = 0; opening < 5; opening++) {
      lastShown = shown({ ...FRESH, lastShown });
      seen.push(lastShown);
    }
    assert.deepEqual(seen, ["quickPalette", "rules", "theme", "launchAtLogin", "quickPalette"]);
  });

  const cases = [
    { name: "the Quick Palette on: the rotation goes on from the last shown", facts: { quickPalette: true, lastShown: "rules" }, tip: "theme" },
    { name: "last shown no longer eligible: back to the first", facts: { themeChosen: true, lastShown: "theme" }, tip: "quickPalette" },
    { name: "last shown dismissed: back to the first", facts: { dismissed: ["rules"], lastShown: "rules" }, tip: "quickPalette" },
    { name: "rules and theme dismissed", facts: { dismissed: ["rules", "theme"], lastShown: "quickPalette" }, tip: "launchAtLogin" },
    { name: "some capture rules", facts: { rules: 2, lastShown: "quickPalette" }, tip: "theme" },
    { name: "launch at login that cannot be read", facts: { launchAtLogin: null, lastShown: "theme" }, tip: "quickPalette" },
    { name: "launch at login on", facts: { launchAtLogin: true, lastShown: "theme" }, tip: "quickPalette" },
    { name: "tips switched off", facts: { enabled: false }, tip: null },
    { name: "everything on", facts: { quickPalette: true, rules: 1, themeChosen: true, launchAtLogin: true }, tip: null },
  ];
  for (const { name, facts, tip } of cases) {
    it(name, () => assert.equal(shown({ ...FRESH, ...facts }), tip));
  }
});

describe("the launch tip and the desktop", () => {
  const { launchAtLogin, ...tips } = FRESH;
  const line = { desktop: "sway", file: "~/.config/sway/config", line: "exec env QUILLMOOR_LAYER_SHELL=1 quillmoor" };
  const cases = [
    { name: "a desktop that runs autostart entries", info: { desktop: "GNOME", loginLine: null }, tip: "launchAtLogin" },
    { name: "no app_info", info: null, tip: "launchAtLogin" },
    { name: "a desktop that runs none: the switch would do nothing", info: { desktop: "sway", loginLine: line }, tip: "quickPalette" },
  ];
  for (const { name, info, tip } of cases) {
    it(name, () => assert.equal(shown({ ...tipFacts(tips, launchAtLogin, info), lastShown: "theme" }), tip));
  }
});

describe("update notice and line", () => {
  const latest = { version: "1.4.0", url: "https://example.org/download" };
  const cases = [
    { name: "none", status: null, notice: null, line: "Not checked yet" },
    { name: "never checked", status: { current: "1.0.2", latest: null, checkedAt: null, failed: false }, notice: null, line: "Not checked yet" },
    { name: "asked and failed", status: { current: "1.0.2", latest: null, checkedAt: "2026-03-02T10:00:00Z", failed: true }, notice: null, line: "Couldn't check for updates" },
    { name: "up to date", status: { current: "1.0.2", latest: null, checkedAt: "2026-03-02T10:00:00Z", failed: false }, notice: null, line: "Quillmoor 1.0.2 is up to date" },
    { name: "a newer version", status: { current: "1.0.2", latest, dismissed: null }, notice: latest, line: "Version 1.4.0 is available" },
    { name: "that version dismissed", status: { latest, dismissed: "1.4.0" }, notice: null, line: "Version 1.4.0 is available" },
    { name: "an older one dismissed", status: { latest, dismissed: "1.3.0" }, notice: latest, line: "Version 1.4.0 is available" },
    { name: "no source, never asked", status: { source: false, current: "1.0.2", latest: null, checkedAt: null, failed: false }, notice: null, line: "This build does not check for updates" },
    { name: "no source, asked", status: { source: false, current: "1.0.2", latest: null, checkedAt: "2026-03-02T10:00:00Z", failed: true }, notice: null, line: "This build does not check for updates" },
    { name: "failed with a version found", status: { latest, failed: true, checkedAt: "2026-03-02T10:00:00Z" }, notice: latest, line: "Version 1.4.0 is available" },
  ];
  for (const { name, status, notice, line } of cases) {
    it(name, () => {
      assert.deepEqual(headerUpdate(status), notice);
      assert.equal(updateLine(status), line);
    });
  }
});
