// The labels row, toolbar and banner rules: chips of a view, edge fades, text scale, banner texts and
// the Paste Next keys.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  bannerModel, edgeFades, pasteNextKeys, rowChips, stackItemText, textScale,
} from "../../ui/src/drawer/controls/labeltext.js";
import { comboOf } from "../../ui/src/drawer/settings/shortcuts.js";

describe("banner item text", () => {
  const cases = [
    ["#1 (Next to paste): hello", "hello"],
    ["#12: second", "second"],
    ["  two\nlines\r\nhere  ", "two lines here"],
    ["abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuv"],
    ["😀".repeat(30), "😀".repeat(22)],
    ["#hashtag stays", "#hashtag stays"],
    ["<b>bold</b>", "<b>bold</b>"],
    [null, ""],
  ];
  for (const [text, shown] of cases) {
    it(`${JSON.stringify(text)} → ${JSON.stringify(shown)}`, () => assert.equal(stackItemText(text), shown));
  }
});

describe("edge fades", () => {
  const cases = [
    // scrollWidth, clientWidth, scrollLeft → left, right
    [[300, 300, 0], [false, false]],
    [[301, 300, 0], [false, false]],
    [[400, 300, 0], [false, true]],
    [[400, 300, 1], [false, true]],
    [[400, 300, 2], [true, true]],
    [[400, 300, 98], [true, true]],
    [[400, 300, 99], [true, false]],
    [[400, 300, 100], [true, false]],
  ];
  for (const [[scrollWidth, clientWidth, scrollLeft], [left, right]] of cases) {
    it(`${scrollWidth}/${clientWidth} at ${scrollLeft}`, () => {
      assert.deepEqual(edgeFades({ scrollWidth, clientWidth, scrollLeft }), { left, right });
    });
  }
});

describe("text scale", () => {
  const cases = [["compact", 0.92], ["regular", 1], ["large", 1.12], ["xlarge", 1.25], ["extraLarge", 1], ["", 1], [null, 1], ["toString", 1]];
  for (const [size, scale] of cases) it(String(size), () => assert.equal(textScale(size), scale));
});

describe("banner", () => {
  const items = (n) => Array.from({ length: n }, (_, i) => ({ text: `item ${i + 1}`, type: "text" }));
  it("hidden when neither collecting nor holding items", () => {
    assert.equal(bannerModel({ collecting: false, items: [] }, "Ctrl+Alt+S"), null);
    assert.equal(bannerModel(null, "Ctrl+Alt+S"), null);
  });
  it("six items: the next, items 2 to 4 and +2", () => {
    const model = bannerModel({ collecting: false, order: "lifo", items: items(6) }, "Ctrl+Alt+S");
    assert.deepEqual(model.items.map((i) => i.text), ["Next: item 1", "2 item 2", "3 item 3", "4 item 4", "+2"]);
    assert.deepEqual(model.items.map((i) => i.className), ["stack-item next", "stack-item", "stack-item", "stack-item", "stack-item more"]);
    assert.equal(model.title, "Paste Stack · 6");
    assert.equal(model.pasteNext, "Paste Next (Ctrl+Alt+S)");
    assert.equal(model.order.words, "Newest first");
    assert.equal(model.last.words, "Clear");
  });
  it("collecting with none: no Paste Next, Stop, the oldest-first order when fifo", () => {
    const model = bannerModel({ collecting: true, order: "fifo", items: [] }, "x");
    assert.deepEqual(model.items, []);
    assert.equal(model.title, "Collecting · 0");
    assert.equal(model.pasteNext, null);
    assert.equal(model.order.words, "Oldest first");
    assert.equal(model.last.words, "Stop");
  });
});

describe("Paste Next keys", () => {
  const cases = [
    [[{ action: "open", combo: "ctrl+alt+v" }, { action: "stackNext", combo: "ctrl+shift+space" }], "Ctrl+Shift+Space"],
    // No key registered (off, unavailable on this desktop, none reported): no key is named.
    [[{ action: "stackNext", combo: null, problem: "unavailable" }], null],
    [[{ action: "stackNext", combo: "off" }], null],
    [[], null],
    [null, null],
  ];
  for (const [hotkeys, keys] of cases) it(keys + " " + JSON.stringify(hotkeys), () => assert.equal(pasteNextKeys(hotkeys), keys));
  it("the banner's button names no keys when there are none", () => {
    assert.equal(bannerModel({ items: [{ text: "one" }] }, null).pasteNext, "Paste Next");
  });
});

describe("label key recording", () => {
  const press = (code, mods = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [press("KeyJ", { ctrlKey: true, altKey: true }), "ctrl+alt+j"],
    [press("Digit4", { metaKey: true, shiftKey: true }), "shift+super+4"],
    [press("F11", { altKey: true }), "alt+f11"],
    [press("Space", { ctrlKey: true }), "ctrl+space"],
    [press("KeyV"), "v"],
    [press("ControlLeft", { ctrlKey: true }), null],
    [press("Enter", { ctrlKey: true }), null],
    [press("Numpad1", { ctrlKey: true }), null],
  ];
  for (const [event, combo] of cases) it(`${event.code} → ${combo}`, () => assert.equal(comboOf(event), combo));
});

describe("labels row chips", () => {
  const settings = (over = {}) => ({ chipOrder: [], hiddenTabs: [], collectionIcons: {}, ...over });
  const labels = [{ id: "a", name: "Work" }, { id: "b", name: "<i>Home</i>" }];
  const keys = (state) => rowChips(state).map((c) => c.key);
  it("the saved order first; a deleted label's key is ignored; a new label comes last", () => {
    const state = { view: "all", labels, stack: null, settings: settings({ chipOrder: ["label:a", "label:gone", "vault", "emoji"] }) };
    assert.deepEqual(keys(state), [null, "label:a", "vault", "emoji", "frequent", "stack", "slots", "label:b"]);
  });
  it("a hidden chip shows only while its view is current", () => {
    const hidden = settings({ hiddenTabs: ["slots", "label:b"] });
    assert.deepEqual(keys({ view: "all", labels, stack: null, settings: hidden }), [null, "frequent", "stack", "emoji", "vault", "label:a"]);
    assert.ok(keys({ view: "slots", labels, stack: null, settings: hidden }).includes("slots"));
  });
  it("label chips carry the name as given and their icon; the stack chip its count", () => {
    const state = { view: "all", labels, stack: { items: [{ text: "x" }, { text: "y" }] }, settings: settings({ collectionIcons: { b: "heart.fill" } }) };
    const chips = rowChips(state);
    assert.deepEqual(chips.filter((c) => c.label).map((c) => [c.words, c.symbol]), [["Work", "tag.fill"], ["<i>Home</i>", "heart.fill"]]);
    assert.equal(chips.find((c) => c.key === "stack").words, "Stack 2");
  });
});
