// The Slots tab: a banner that says the slot keys, then the nine slots as tiles, three to a row.
import { rpc } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill } from "../../kit/l10n.js";
import { on, send } from "../events.js";
import { load, state } from "../page.js";
import { registerView } from "../registry.js";
import { slotRows } from "../views.js";

/**
 * The host's answer to `slots`, `slotClear` and `slotSave`.
 * @typedef {object} SlotView
 * @property {string} keys "ctrlAlt", "ctrlShift" or "off"
 * @property {string | null} chosen
 * @property {boolean} altGrClash
 * @property {number[]} taken slots whose paste key another app holds
 * @property {boolean} [unavailable] the desktop gives programs no global keys: there are no slot keys
 * @property {{slot: number, preview: string | null, masked: boolean, chars: number}[]} slots
 */

/** The slot-key modes with their menu titles, in menu order. */
export const SLOT_KEY_CHOICES = [["ctrlAlt", "Ctrl Alt 1–9"], ["ctrlShift", "Ctrl Shift 1–9"], ["off", en("Off")]];

const LABELS = {
  ctrlAlt: { paste: "Ctrl Alt", save: "Ctrl Alt Shift" },
  ctrlShift: { paste: "Ctrl Shift", save: "Ctrl Alt Shift" },
};

/**
 * The key labels of a mode, or null when the slot keys are off.
 * @param {unknown} mode
 * @returns {{paste: string, save: string} | null}
 */
export function slotKeys(mode) {
  return typeof mode === "string" && Object.hasOwn(LABELS, mode) ? LABELS[mode] : null;
}

/**
 * The key labels the view may name: none where the desktop gives no global keys.
 * @param {Partial<SlotView> | null} view
 */
export function shownSlotKeys(view) {
  return view?.unavailable === true ? null : slotKeys(view?.keys);
}

const listOf = (value) => (Array.isArray(value) ? value : []);

/**
 * The banner's hint: the first that applies.
 * @param {Partial<SlotView> | null} view
 * @returns {{text: string, wraps: boolean}}
 */
export function slotHint(view) {
  if (view?.unavailable === true) {
    return {
      text: en("This desktop gives programs no global keys, so there are no slot keys here. Click a filled slot to copy it, or press Return to paste it. To open Quillmoor from a key, bind “quillmoor open” to one in the desktop's own settings."),
      wraps: true,
    };
  }
  const keys = slotKeys(view?.keys);
  if (!keys && view?.altGrClash === true) {
    return {
      text: en("Slot keys are off: on this keyboard Ctrl Alt with a digit types a character (AltGr). Choose Ctrl Shift to paste slots from any app."),
      wraps: true,
    };
  }
  if (!keys) return { text: en("Slot keys are off. Click a filled slot to copy it, or press Return to paste it."), wraps: true };
  const taken = listOf(view?.taken);
  if (taken.length > 0) return { text: fill(en("Another app holds %@"), [taken.map((n) => `${keys.paste} ${n}`).join(", ")]), wraps: false };
  return { text: en("Click a filled slot to copy it"), wraps: false };
}

/**
 * The count line: "9 slots" when none is filled, else how many are.
 * @param {Partial<SlotView> | null} view
 */
export function slotCount(view) {
  const filled = listOf(view?.slots).filter((s) => s?.preview != null).length;
  return filled === 0 ? en("9 slots") : fill(en("%@ of 9 filled"), [filled]);
}

function withIcon(element, name) {
  const svg = iconElement(name);
  if (svg) element.prepend(svg);
  return element;
}

// A button whose click stays with it: the tile below neither selects nor copies.
function button(className, title, onClick) {
  const b = el("button", className);
  b.type = "button";
  b.title = title;
  b.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick(b);
  });
  b.addEventListener("dblclick", (event) => event.stopPropagation());
  return b;
}

function banner(view, acts) {
  const keys = shownSlotKeys(view);
  const box = el("div", "slot-banner");
  if (keys) {
    for (const [title, glyph, label] of [[en("Save"), "tray-down-fill", keys.save], [en("Paste"), "clipboard", keys.paste]]) {
      const pair = el("div", "slot-pair");
      pair.append(withIcon(el("span", "slot-pair-icon"), glyph), el("span", "slot-pair-title", title), el("kbd", "keycap", `${label} 1–9`));
      box.append(pair);
    }
  }
  const hint = slotHint(view);
  box.append(el("div", hint.wraps ? "slot-hint wraps" : "slot-hint", hint.text));
  const open = button("slot-keys-button", en("Which keys save and paste slots"), (b) => acts.keysMenu(b.getBoundingClientRect()));
  open.append(withIcon(el("span", "", slotKeys(view?.keys) ? en("Keys") : en("Turn on")), "keyboard"));
  box.append(open);
  return box;
}

function tile(slot, index, keys, acts) {
  const n = slot.slot;
  const filled = slot.preview != null;
  const card = el("div", `card slot-tile ${filled ? "slot-filled" : "slot-empty"}`);
  card.classList.toggle("selected", index === acts.selected);
  card.setAttribute("aria-selected", String(index === acts.selected));
  card.dataset.index = String(index);
  card.setAttribute("role", "option");
  // What a slot holds is no word of the app: a value of the card's patterns is never looked up.
  card.setAttribute("aria-label", filled
    ? fill(slot.masked ? en("Slot %@: hidden text") : en("Slot %@: %@"), [n, slot.preview])
    : fill(en("Slot %@, empty"), [n]));
  if (filled) card.dataset.l10n = "names";
  if (filled) card.title = en("Click to copy");

  const head = el("div", "slot-head");
  head.append(el("span", "slot-num", String(n)));
  if (keys) {
    const cap = el("kbd", "keycap", filled ? `${keys.paste} ${n}` : `${keys.save} ${n}`);
    cap.title = filled
      ? fill(en("Paste slot %@ with %@ %@"), [n, keys.paste, n])
      : fill(en("Save the clipboard into slot %@ with %@ %@"), [n, keys.save, n]);
    head.append(cap);
  }
  const text = el("div", slot.masked ? "slot-text masked" : "slot-text", filled ? slot.preview : en("Empty"));
  // The user's own text is never translated.
  if (filled) text.setAttribute("translate", "no");

  const foot = el("div", "slot-foot");
  const save = button("slot-save", fill(en("Put what is on the clipboard now into slot %@"), [n]), () => {
    acts.select(index);
    acts.save(n);
  });
  save.append(withIcon(el("span", "", filled ? en("Replace") : en("Save clipboard")), filled ? "arrow-circlepath" : "plus-circle-fill"));
  foot.append(save);
  if (filled) {
    const clear = button("icon-button slot-clear", fill(en("Empty slot %@"), [n]), () => acts.clear(n));
    clear.setAttribute("aria-label", fill(en("Empty slot %@"), [n]));
    withIcon(clear, "trash");
    foot.append(clear);
  }
  card.append(head, text, foot);
  card.addEventListener("click", () => {
    acts.select(index);
    if (filled) acts.copy(n);
  });
  card.addEventListener("dblclick", () => {
    if (filled) acts.paste(n);
  });
  return card;
}

/**
 * The banner followed by the nine tiles.
 * @param {SlotView} view
 * @param {{selected: number, select: (index: number) => void, copy: (slot: number) => void,
 *   paste: (slot: number) => void, save: (slot: number) => void, clear: (slot: number) => void,
 *   keysMenu: (rect: DOMRect) => void}} acts
 * @returns {HTMLElement[]}
 */
export function slotElements(view, acts) {
  const keys = shownSlotKeys(view);
  return [banner(view, acts), ...listOf(view?.slots).map((slot, index) => tile(slot, index, keys, acts))];
}

let shown = null;

registerView("slots", {
  async load() {
    const slots = await rpc("slots");
    return {
      rows: slotRows(slots),
      after: () => {
        shown = slots;
      },
    };
  },
  draw(grid, page) {
    grid.className = "grid slots";
    grid.style.gridTemplateColumns = "";
    grid.replaceChildren(...slotElements(shown, {
      selected: page.state.selected,
      select: (index) => send("select", index),
      copy: (n) => send("copy-slot", n),
      paste: (n) => send("paste", n - 1),
      save: (n) => send("save-slot", n),
      clear: (n) => send("clear-slot", n),
      keysMenu: (rect) => send("slot-keys-menu", { anchor: rect, current: shown?.keys }),
    }));
    return slotCount(shown);
  },
});

on("slots", () => state.view === "slots" && load());
