// The Slots tab's rules: key labels by mode, the banner's hint and the count line.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { SLOT_KEY_CHOICES, slotCount, slotHint, slotKeys } from "../../ui/src/drawer/tabs/slots.js";

const nine = (filled = []) =>
  Array.from({ length: 9 }, (_, i) => ({ slot: i + 1, preview: filled.includes(i + 1) ? `text ${i + 1}` : null, masked: false, chars: 0 }));

describe("slot keys", () => {
  const cases = [
    ["ctrlAlt", { paste: "Ctrl Alt", save: "Ctrl Alt Shift" }],
    ["ctrlShift", { paste: "Ctrl Shift", save: "Ctrl Alt Shift" }],
    ["off", null],
    ["", null],
    ["toString", null],
    [undefined, null],
    [null, null],
    [3, null],
  ];
  for (const [mode, expected] of cases) {
    it(`${String(mode)} gives ${JSON.stringify(expected)}`, () => assert.deepEqual(slotKeys(mode), expected));
  }

  it("the menu offers three choices with an en dash range", () => {
    assert.deepEqual(SLOT_KEY_CHOICES.map(([id]) => id), ["ctrlAlt", "ctrlShift", "off"]);
    assert.equal(SLOT_KEY_CHOICES[0][1], "Ctrl Alt 1\u20139");
  });
});

describe("banner hint", () => {
  const cases = [
    ["off with AltGr", { keys: "off", altGrClash: true, taken: [2] },
      "Slot keys are off: on this keyboard Ctrl Alt with a digit types a character (AltGr). Choose Ctrl Shift to paste slots from any app.", true],
    ["off", { keys: "off", altGrClash: false, taken: [] },
      "Slot keys are off. Click a filled slot to copy it, or press Return to paste it.", true],
    ["no answer counts as off", null, "Slot keys are off. Click a filled slot to copy it, or press Return to paste it.", true],
    ["taken in ctrlShift", { keys: "ctrlShift", altGrClash: false, taken: [2, 5] }, "Another app holds Ctrl Shift 2, Ctrl Shift 5", false],
    ["AltGr is ignored while keys are on", { keys: "ctrlAlt", altGrClash: true, taken: [1] }, "Another app holds Ctrl Alt 1", false],
    ["nothing taken", { keys: "ctrlAlt", altGrClash: false, taken: [] }, "Click a filled slot to copy it", false],
    ["taken not a list", { keys: "ctrlAlt", taken: "2" }, "Click a filled slot to copy it", false],
    // Nothing holds the keys where the desktop gives programs none: say that, and what works instead.
    ["no global keys on this desktop", { keys: "ctrlAlt", altGrClash: false, taken: [], unavailable: true },
      "This desktop gives programs no global keys, so there are no slot keys here. Click a filled slot to copy it, or press Return to paste it. To open Quillmoor from a key, bind “quillmoor open” to one in the desktop's own settings.", true],
  ];
  for (const [name, view, text, wraps] of cases) {
    it(name, () => assert.deepEqual(slotHint(view), { text, wraps }));
  }
});

describe("count line", () => {
  const cases = [
    ["all empty", { slots: nine() }, "9 slots"],
    ["one filled", { slots: nine([4]) }, "1 of 9 filled"],
    ["all filled", { slots: nine([1, 2, 3, 4, 5, 6, 7, 8, 9]) }, "9 of 9 filled"],
    ["an empty text is filled", { slots: [{ slot: 1, preview: "" }] }, "1 of 9 filled"],
    ["no view yet", null, "9 slots"],
  ];
  for (const [name, view, expected] of cases) {
    it(name, () => assert.equal(slotCount(view), expected));
  }
});
