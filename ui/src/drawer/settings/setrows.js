// The row kinds the settings pages are built from. Texts come in translated; the sheet dresses the
// rows afterwards (cards, badges, info buttons), so a row holds only its own parts.
import { el } from "../../kit/dom.js";
import { en } from "../../kit/l10n.js";

const withGlyph = (row, glyph) => {
  if (glyph) row.dataset.glyph = glyph;
  return row;
};

/** @param {string} text @returns {HTMLDivElement} */
export function groupTitle(text) {
  return el("div", "set-group-title", text);
}

/**
 * A note under a group; an explanation the sheet moves into an info button.
 * @param {string} text
 * @param {{explanation?: boolean}} [options]
 */
export function note(text, { explanation = false } = {}) {
  return el("div", explanation ? "set-note explain" : "set-note", text);
}

/**
 * A row's words: its label, the first detail line, then further status lines.
 * @param {string} label
 * @param {string} detail
 * @param {(string | HTMLElement | null)[]} [extraLines] a text, or a line of its own (class set-detail)
 */
export function words(label, detail, extraLines = []) {
  const box = el("div", "set-words");
  box.append(el("div", "set-label", label), el("div", "set-detail", detail ?? ""));
  for (const line of extraLines) {
    if (line === null || line === undefined || line === "") continue;
    box.append(typeof line === "string" ? el("div", "set-detail", line) : line);
  }
  return box;
}

/**
 * @param {{label: string, detail?: string, on: boolean, onChange: (next: boolean) => unknown,
 *   disabled?: boolean, glyph?: string | null}} row
 */
export function switchRow({ label, detail = "", on, onChange, disabled = false, glyph = null }) {
  const toggle = el("button", on ? "switch on" : "switch");
  toggle.type = "button";
  toggle.setAttribute("role", "switch");
  toggle.setAttribute("aria-checked", String(on === true));
  toggle.setAttribute("aria-label", label);
  toggle.disabled = disabled;
  toggle.append(el("span", "switch-knob"));
  toggle.addEventListener("click", () => onChange(!on));
  const row = el("div", "set-row");
  row.append(words(label, detail), toggle);
  return withGlyph(row, glyph);
}

/**
 * A row with a radio group of segments.
 * @param {{label: string, caption?: string, value: unknown, choices: [unknown, string][],
 *   onPick: (value: unknown) => unknown, glyph?: string | null, caps?: unknown[] | null}} row
 *   `caps`: the choices that are key caps, never translated
 */
export function choiceRow({ label, caption = "", value, choices, onPick, glyph = null, caps = null }) {
  const segments = el("div", "segments");
  segments.setAttribute("role", "radiogroup");
  segments.setAttribute("aria-label", label);
  for (const [id, title] of choices) {
    const on = id === value;
    const segment = el("button", on ? "segment on" : "segment", title);
    segment.type = "button";
    segment.setAttribute("role", "radio");
    segment.setAttribute("aria-checked", String(on));
    if (caps?.includes(id)) segment.setAttribute("translate", "no");
    segment.addEventListener("click", () => onPick(id));
    segments.append(segment);
  }
  const row = el("div", "set-row choice");
  row.append(words(label, caption), segments);
  return withGlyph(row, glyph);
}

/**
 * A protection that cannot be switched off.
 * @param {{label: string, detail?: string, glyph?: string | null}} row
 */
export function fixedRow({ label, detail = "", glyph = null }) {
  const row = el("div", "set-row");
  row.append(words(label, detail), el("span", "set-pill", en("Always on")));
  return withGlyph(row, glyph);
}

/**
 * @param {string} text translated
 * @param {(event: MouseEvent) => unknown} onClick
 * @param {{disabled?: boolean, kind?: "small" | "primary" | "plain"}} [options]
 */
export function sheetButton(text, onClick, { disabled = false, kind = "small" } = {}) {
  const b = el("button", `sheet-button ${kind}`, text);
  b.type = "button";
  b.disabled = disabled;
  b.addEventListener("click", onClick);
  return b;
}
