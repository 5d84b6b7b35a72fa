// The drawer's keys and picking rules without the DOM: what a key press asks for, where the
// selection moves, the restore note, the slot refusals and the rows of the keyboard-shortcuts panel.
import { en, fill } from "../../kit/l10n.js";
import { keycaps } from "../settings/shortcuts.js";
import { shownSlotKeys } from "../tabs/slots.js";
import { SYNTHETIC } from "../views.js";

const MOVES = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"]);
const RESTORE_CHARACTERS = 24;

/**
 * Where the page stands when a key arrives.
 * @typedef {object} KeyContext
 * @property {string} view
 * @property {number} rows how many rows are shown
 * @property {number} selected
 * @property {string | null} selectedType the selected row's type, null without rows
 * @property {number} marks
 * @property {string} search
 * @property {boolean} inSearch the search field has the focus
 * @property {boolean} pending a delete waits for its undo
 */

/**
 * What a key press asks of the drawer, or null when it asks nothing (the key goes on as it is).
 * `keep` marks the one answer whose key must still reach the search field.
 * @param {{key: string, code?: string, ctrlKey: boolean, metaKey: boolean, altKey: boolean, shiftKey: boolean}} event
 * @param {KeyContext} at
 * @returns {{do: string, step?: number, key?: string, index?: number, view?: number, keep?: boolean} | null}
 */
export function keyAction(event, at) {
  const ctrl = event.ctrlKey || event.metaKey;
  const alt = event.altKey;
  const { key } = event;
  const code = event.code ?? "";
  const rows = at.rows > 0;
  const synthetic = SYNTHETIC.has(at.view);
  if (key === "ArrowUp" || key === "ArrowDown") {
    if (alt && !ctrl && at.view === "stack") return { do: "stackMove", step: key === "ArrowUp" ? -1 : 1 };
  }
  if (key === "Backspace" && at.view === "stack" && !ctrl && !alt && at.search === "" && rows) return { do: "stackRemove" };
  if (MOVES.has(key)) return ctrl || alt ? null : { do: "move", key };
  if (key === "Enter") {
    // Every Return needs a row there: "a row selected" means there are rows.
    if (!rows) return null;
    if (alt && at.view === "slots") return { do: "saveSlot" };
    if (ctrl && at.view === "slots") return { do: "copySlot" };
    if (ctrl && at.marks > 0) return { do: "merge" };
    return { do: ctrl ? "copy" : "paste" };
  }
  if (key === "Escape") return { do: "escape" };
  if (ctrl) return ctrlAction(event, at, { code, rows, synthetic });
  if (!alt && !at.inSearch && (key === "Backspace" || [...key].length === 1)) return { do: "typeInSearch", keep: true };
  return null;
}

function ctrlAction(event, at, { code, rows, synthetic }) {
  const alt = event.altKey;
  const shift = event.shiftKey;
  const key = [...event.key].length === 1 ? event.key.toLowerCase() : event.key;
  // Digits and brackets by their place on the keyboard too, for layouts that need Shift for them.
  const digit = /^Digit[1-9]$/.test(code) ? code.slice(5) : /^[1-9]$/.test(key) ? key : null;
  if (digit !== null && !alt) {
    const index = Number(digit) - 1;
    return index < at.rows ? { do: "pasteAt", index } : null;
  }
  if (key === "k") return rows && !synthetic ? { do: "actions" } : null;
  if (key === "/" || code === "Slash") return { do: "shortcuts" };
  if (key === "y") return rows && (!synthetic || at.view === "emoji") ? { do: "peek" } : null;
  if (key === "n") return { do: "newSnippet" };
  if (key === "e") {
    if (at.selectedType === "snippet") return { do: "editSnippet" };
    return rows && !synthetic ? { do: "editBeforePaste" } : null;
  }
  if (key === "m") return rows && !synthetic ? { do: "mark" } : null;
  if (key === "Backspace") {
    if (at.view === "snippets") return rows ? { do: "deleteSnippet" } : null;
    return rows ? { do: "remove" } : null;
  }
  if (key === "z") return !alt && !shift && at.pending ? { do: "undo" } : null;
  if (key === "x") return shift && at.marks > 0 ? { do: "compare" } : null;
  if (key === "[" || code === "BracketLeft") return { do: "view", step: -1 };
  if (key === "]" || code === "BracketRight") return { do: "view", step: 1 };
  if (key === ",") return { do: "settings" };
  return null;
}

/**
 * How far ↑ and ↓ move: 3 on the slots (three tiles to a row at every width), 1 on the vault, else
 * the column count.
 * @param {string} view
 * @param {number} columns
 */
export function stepOf(view, columns) {
  if (view === "slots") return 3;
  if (view === "vault") return 1;
  return Math.max(1, Math.floor(columns) || 1);
}

/**
 * The selection after a move key, kept within the rows; null without rows.
 * @param {string} key
 * @param {number} selected
 * @param {number} count
 * @param {number} step
 */
export function moveSelection(key, selected, count, step) {
  if (count <= 0) return null;
  const by = {
    Home: -Infinity, End: Infinity, ArrowLeft: -1, ArrowRight: 1,
    ArrowUp: -step, ArrowDown: step, PageUp: -3 * step, PageDown: 3 * step,
  }[key];
  if (by === undefined) return null;
  return Math.min(count - 1, Math.max(0, selected + by));
}

/**
 * The note after restoring the previous clipboard: its first 24 characters, runs of white space
 * made one space and the ends trimmed.
 * @param {string} text
 */
export function restoreNote(text) {
  const line = String(text).replace(/\s+/g, " ").trim();
  return fill(en("Clipboard ← %@"), [[...line].slice(0, RESTORE_CHARACTERS).join("")]);
}

// The drawer's own keys; the panel also lists "Esc", last.
const FIXED_KEYS = [
  ["Return", en("Paste")],
  ["Ctrl Return", en("Copy, keep the drawer open")],
  ["Ctrl 1–9", en("Paste the first nine")],
  ["Ctrl K", en("Actions")],
  ["Ctrl Y", en("Peek")],
  ["Ctrl E", en("Edit before paste")],
  ["Ctrl M", en("Mark for a multi-paste")],
  ["Ctrl Shift X", en("Compare the first two marked")],
  ["Ctrl ⌫", en("Delete")],
  ["Ctrl Z", en("Undo a delete")],
  ["Ctrl [ ]", en("Previous or next view")],
  ["Ctrl N", en("New snippet")],
];

/**
 * The keyboard-shortcuts panel's rows: the drawer's keys, the global shortcuts that have keys, the
 * slot keys when on, then Esc.
 * @param {unknown} hotkeys the `hotkeys` answer
 * @param {unknown} slotView the `slots` answer
 * @returns {[string, string][]} keys, what they do
 */
export function shortcutRows(hotkeys, slotView) {
  const rows = [...FIXED_KEYS];
  for (const hotkey of Array.isArray(hotkeys) ? hotkeys : []) {
    const combo = hotkey?.combo;
    if (typeof combo !== "string" || combo === "" || combo === "off") continue;
    rows.push([keycaps(combo).join(" "), String(hotkey.title ?? "")]);
  }
  const slots = shownSlotKeys(/** @type {{keys?: unknown, unavailable?: boolean} | null} */ (slotView));
  if (slots) rows.push([`${slots.paste} 1–9`, en("Paste a saved slot")], [`${slots.save} 1–9`, en("Save clipboard to a slot")]);
  rows.push(["Esc", en("Clear, then close")]);
  return rows;
}

// The shell's refusals that mean something to the user; any other text is shown as it is.
const SLOT_REFUSALS = [
  ["empty_clipboard", (slot) => fill(en("Copy some text first, then save it to Slot %@"), [slot])],
  ["private_copy", () => en("That copy is marked private, so it is not saved to a slot")],
  ["too_long", () => en("That copy is too long for a slot")],
];

/**
 * The note for a refused slot save, or null when the refusal is the shell not having the command
 * (the action then ends quietly).
 * @param {string} text
 * @param {number} slot
 */
export function slotRefusal(text, slot) {
  const known = SLOT_REFUSALS.find(([code]) => text.includes(code));
  if (known) return known[1](slot);
  return /^command \S+ not found$/.test(text) ? null : text;
}
