// The walkthrough's pages: the open keys in the first, the paste page by how Return pastes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openKeysOf, openKeysUnavailable, welcomePages } from "../../ui/src/drawer/panels/welcome.js";

describe("welcome pages", () => {
  it("the open keys come from the action open, none when unset", () => {
    assert.deepEqual(openKeysOf([{ action: "undo", combo: "ctrl+alt+z" }, { action: "open", combo: "ctrl+alt+v" }]), ["Ctrl", "Alt", "V"]);
    for (const answer of [[{ action: "open", combo: null }], [{ action: "open", combo: "off" }], null, "x"]) {
      assert.deepEqual(openKeysOf(answer), []);
    }
  });

  it("the open keys are unavailable only when the desktop gives none", () => {
    assert.equal(openKeysUnavailable([{ action: "open", combo: null, problem: "unavailable" }]), true);
    for (const answer of [[{ action: "open", combo: null, problem: "taken" }], [{ action: "undo", problem: "unavailable" }], null]) {
      assert.equal(openKeysUnavailable(answer), false);
    }
  });

  const cases = [
    {
      name: "keys known, direct paste", keys: ["Ctrl", "Alt", "V"], direct: true, xwaylandOnly: false,
      first: "Press Ctrl Alt V in any app", title: "Paste in one key", text: /^Press Return on a clip to paste it into the app you were using\..*Return only copies\.$/,
    },
    {
      name: "no keys, copy only, copies only through XWayland", keys: [], direct: false, xwaylandOnly: true,
      first: "Press the shortcut in Settings in any app", title: "Paste in two keys",
      text: /^Press Return on a clip to copy it, then Ctrl V.* no setup\. On Wayland, Quillmoor sees copies made in apps that run on X11 \(XWayland\)\.$/,
    },
    {
      name: "a desktop without global keys, where copies are seen everywhere", keys: [], direct: true, xwaylandOnly: false,
      noGlobalKeys: true,
      first: "This desktop gives programs no global keys: bind “quillmoor open” to a key in its own settings", title: "Paste in one key",
      text: /^Press Return on a clip to paste it into the app you were using\..*Return only copies\.$/,
    },
  ];
  for (const { name, keys, direct, xwaylandOnly, noGlobalKeys, first, title, text } of cases) {
    it(name, () => {
      const [welcome, paste] = welcomePages(keys, direct, xwaylandOnly, noGlobalKeys);
      assert.equal(welcome.title, "Welcome to Quillmoor");
      assert.ok(welcome.text.includes(first), welcome.text);
      assert.equal(welcome.button, "Next");
      assert.equal(paste.title, title);
      assert.match(paste.text, text);
      assert.deepEqual(paste.keys, keys);
      assert.equal(paste.button, "Get started");
    });
  }
});
