// The drawer's picking rules: what each key asks for, selection moves, the restore note, the slot
// refusals and the keyboard-shortcuts panel's rows.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  keyAction, moveSelection, restoreNote, shortcutRows, slotRefusal, stepOf,
} from "../../ui/src/drawer/picking/pickkeys.js";

const AT = { view: "all", rows: 4, selected: 0, selectedType: "text", marks: 0, search: "", inSearch: true, pending: false };
const press = (key, mods = {}, code) => ({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
const ctrl = { ctrlKey: true };

describe("selection moves", () => {
  it("steps 3 on slots, 1 on the vault, the column count elsewhere", () => {
    assert.deepEqual([stepOf("slots", 5), stepOf("vault", 5), stepOf("all", 4), stepOf("label:x", 0)], [3, 1, 4, 1]);
  });
  const cases = [
    // key, selected, rows, step, expected
    ["ArrowDown", 0, 10, 3, 3],
    ["ArrowDown", 8, 10, 3, 9],
    ["ArrowUp", 1, 10, 3, 0],
    ["ArrowRight", 4, 10, 3, 5],
    ["ArrowLeft", 0, 10, 3, 0],
    ["PageDown", 0, 20, 3, 9],
    ["PageDown", 0, 5, 3, 4],
    ["PageUp", 15, 20, 4, 3],
    ["Home", 7, 10, 3, 0],
    ["End", 2, 10, 3, 9],
    ["ArrowDown", 0, 0, 3, null],
  ];
  for (const [key, selected, rows, step, want] of cases) {
    it(`${key} from ${selected} of ${rows}, step ${step} → ${want}`, () => assert.equal(moveSelection(key, selected, rows, step), want));
  }
});

describe("keys", () => {
  const cases = [
    ["Return pastes the selected row", press("Enter"), {}, { do: "paste" }],
    ["Return without rows calls nothing", press("Enter"), { rows: 0 }, null],
    ["Ctrl Return copies only", press("Enter", ctrl), {}, { do: "copy" }],
    ["Ctrl Return without rows calls nothing", press("Enter", ctrl), { rows: 0 }, null],
    ["Ctrl Return with marks merges", press("Enter", ctrl), { marks: 2 }, { do: "merge" }],
    ["Ctrl Return on the slots copies the slot", press("Enter", ctrl), { view: "slots", rows: 9 }, { do: "copySlot" }],
    ["Alt Return on the slots saves into it", press("Enter", { altKey: true }), { view: "slots", rows: 9 }, { do: "saveSlot" }],
    ["Ctrl 4 with four rows", press("4", ctrl, "Digit4"), {}, { do: "pasteAt", index: 3 }],
    ["Ctrl 5 with four rows calls nothing", press("5", ctrl, "Digit5"), {}, null],
    ["Ctrl Shift 2 by its place on the keyboard", press("@", { ctrlKey: true, shiftKey: true }, "Digit2"), {}, { do: "pasteAt", index: 1 }],
    ["Meta counts as Ctrl", press("k", { metaKey: true }), {}, { do: "actions" }],
    ["no action bar on a synthetic view", press("k", ctrl), { view: "stack" }, null],
    ["Ctrl Z without a pending delete", press("z", ctrl), {}, null],
    ["Ctrl Z undoes a pending delete", press("z", ctrl), { pending: true }, { do: "undo" }],
    ["Ctrl Alt Z is the global restore key", press("z", { ctrlKey: true, altKey: true }), { pending: true }, null],
    ["Ctrl Shift X compares the marked", press("X", { ctrlKey: true, shiftKey: true }), { marks: 3 }, { do: "compare" }],
    ["Ctrl Shift X without marks", press("X", { ctrlKey: true, shiftKey: true }), {}, null],
    ["Ctrl [ is the previous view", press("[", ctrl, "BracketLeft"), {}, { do: "view", step: -1 }],
    ["Ctrl ] is the next view", press("]", ctrl, "BracketRight"), {}, { do: "view", step: 1 }],
    ["Ctrl Backspace deletes", press("Backspace", ctrl), {}, { do: "remove" }],
    ["Ctrl Backspace on snippets asks first", press("Backspace", ctrl), { view: "snippets", selectedType: "snippet" }, { do: "deleteSnippet" }],
    ["Ctrl E on a snippet edits it", press("e", ctrl), { view: "snippets", selectedType: "snippet" }, { do: "editSnippet" }],
    ["Ctrl M marks", press("m", ctrl), {}, { do: "mark" }],
    ["no marks on the emoji view", press("m", ctrl), { view: "emoji" }, null],
    ["Ctrl Y peeks on emoji", press("y", ctrl), { view: "emoji" }, { do: "peek" }],
    ["Alt ↓ moves a stack item", press("ArrowDown", { altKey: true }), { view: "stack" }, { do: "stackMove", step: 1 }],
    ["Alt ↓ elsewhere does nothing", press("ArrowDown", { altKey: true }), {}, null],
    ["↓ moves the selection", press("ArrowDown"), {}, { do: "move", key: "ArrowDown" }],
    ["Backspace on the stack drops the item", press("Backspace"), { view: "stack", inSearch: false }, { do: "stackRemove" }],
    ["Backspace on the stack with a search types", press("Backspace"), { view: "stack", search: "a", inSearch: false }, { do: "typeInSearch", keep: true }],
    ["a letter outside the field goes to it", press("q"), { inSearch: false }, { do: "typeInSearch", keep: true }],
    ["a letter in the field is left alone", press("q"), {}, null],
    ["Esc", press("Escape"), {}, { do: "escape" }],
  ];
  for (const [name, event, at, want] of cases) it(name, () => assert.deepEqual(keyAction(event, { ...AT, ...at }), want));
});

describe("notes", () => {
  it("the restore note is one line of at most 24 characters", () => {
    assert.equal(restoreNote("  a\n\n b  "), "Clipboard ← a b");
    assert.equal(restoreNote("x".repeat(23) + "😀tail"), "Clipboard ← " + "x".repeat(23) + "😀");
  });
  it("slot refusals: the three known texts, the shell lacking the command quiet, others as they are", () => {
    const cases = [
      ["empty_clipboard", "Copy some text first, then save it to Slot 3"],
      ["[slots] slot 3: private_copy", "That copy is marked private, so it is not saved to a slot"],
      ["too_long", "That copy is too long for a slot"],
      ["The clipboard could not be read", "The clipboard could not be read"],
      ["command save_slot not found", null],
    ];
    for (const [text, want] of cases) assert.equal(slotRefusal(text, 3), want, text);
  });
});

describe("keyboard-shortcuts panel", () => {
  it("lists the drawer's keys, the shortcuts with keys, the slot keys when on, then Esc", () => {
    const hotkeys = [
      { title: "Open Clipboard", action: "open", combo: "ctrl+alt+v" },
      { title: "Paste Next", action: "stackNext", combo: null },
      { title: "Restore", action: "restore", combo: "off" },
    ];
    const rows = shortcutRows(hotkeys, { keys: "ctrlShift" });
    assert.deepEqual(rows.slice(0, 2), [["Return", "Paste"], ["Ctrl Return", "Copy, keep the drawer open"]]);
    assert.deepEqual(rows.slice(12), [
      ["Ctrl Alt V", "Open Clipboard"],
      ["Ctrl Shift 1–9", "Paste a saved slot"],
      ["Ctrl Alt Shift 1–9", "Save clipboard to a slot"],
      ["Esc", "Clear, then close"],
    ]);
  });
  it("failed reads and slot keys off leave the drawer's own keys", () => {
    const rows = shortcutRows(null, { keys: "off" });
    assert.equal(rows.length, 13);
    assert.deepEqual(rows.at(-1), ["Esc", "Clear, then close"]);
  });
  it("a desktop without global keys lists neither shortcuts nor slot keys", () => {
    const hotkeys = [{ title: "Open Clipboard", action: "open", combo: null, problem: "unavailable" }];
    const rows = shortcutRows(hotkeys, { keys: "ctrlAlt", unavailable: true });
    assert.equal(rows.length, 13);
    assert.equal(rows.some(([, what]) => what.includes("slot")), false);
  });
});
