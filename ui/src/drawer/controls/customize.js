// The drawer's Customize panel under the sliders button in the search field: layout, columns,
// density, corners, badges, text size and toolbar, each applied at once through the drawer's change
// hook. The panel knows no settings store of its own: it draws from `current()` after every change,
// so it always shows what the drawer uses.
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en } from "../../kit/l10n.js";
import { wrapIndex } from "../../kit/menus.js";
import { placeUnderAnchor } from "./filters.js";

/** The customisation keys and their defaults. */
export const CUSTOMIZATION_DEFAULTS = Object.freeze({
  layoutMode: "cards", drawerColumns: "auto", density: "relaxed", cardCorners: "14",
  numberBadges: false, alwaysShowCardActions: false, textSize: "regular", showToolbar: true,
});

/** @type {readonly [string, string][]} */
export const DENSITIES = Object.freeze([["relaxed", en("Relaxed")], ["comfortable", en("Comfortable")], ["compact", en("Compact")]]);
/** Text sizes and their factors. @type {readonly {id: string, title: string, scale: number}[]} */
export const TEXT_SIZES = Object.freeze([
  { id: "compact", title: en("Compact"), scale: 0.92 }, { id: "regular", title: en("Default"), scale: 1 },
  { id: "large", title: en("Large"), scale: 1.12 }, { id: "xlarge", title: en("Extra large"), scale: 1.25 },
]);
const LAYOUTS = [["cards", en("Cards")], ["rows", en("Rows")]];
const COLUMNS = ["auto", "1", "2", "3", "4", "5", "6"];
const CORNERS = [["0", en("Square")], ["6", "6"], ["10", "10"], ["14", "14"], ["18", "18"]];

/**
 * The changes Reset makes: one per key whose current value is not its default.
 * @param {Record<string, unknown>} current
 * @returns {[string, unknown][]}
 */
export function resetChanges(current) {
  return Object.entries(CUSTOMIZATION_DEFAULTS).filter(([key, value]) => current?.[key] !== value);
}

/**
 * Whether a Columns choice can be taken: "Auto" always; a count only in the cards layout and when
 * it fits now.
 * @param {string} choice
 * @param {{layout: unknown, fitting: number}} now
 */
export function columnsEnabled(choice, { layout, fitting }) {
  if (choice === "auto") return true;
  return layout !== "rows" && Number(choice) <= fitting;
}

/**
 * @typedef {object} CustomizeHooks
 * @property {() => Record<string, unknown>} current the settings as the drawer reads them
 * @property {(key: string, value: unknown) => void} change stores, saves, applies and redraws
 * @property {() => number} maxColumns the most card columns that fit now
 * @property {() => void} openLook the settings sheet on Appearance
 */

/**
 * @typedef {object} Open
 * @property {HTMLElement} element
 * @property {Element} anchor
 * @property {CustomizeHooks} hooks
 * @property {(event: KeyboardEvent) => void} keys
 * @property {(event: MouseEvent) => void} outside
 */
/** @type {Open | null} */
let open = null;

const buttonsOf = (element) => /** @type {HTMLButtonElement[]} */ ([...element.querySelectorAll("button")]);
const enabledOf = (element) => buttonsOf(element).filter((b) => !b.disabled);

function drawer() {
  return document.querySelector("main.drawer") ?? document.body;
}

function pick(at, key, value) {
  at.hooks.change(key, value);
  redraw(at, `${key}:${value}`);
}

function segments(at, key, label, choices, enabled = () => true) {
  const value = at.hooks.current()[key];
  const group = el("div", "segments");
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-label", label);
  for (const [id, title] of choices) {
    const on = id === value;
    const segment = el("button", on ? "segment on" : "segment", title);
    segment.type = "button";
    segment.setAttribute("role", "radio");
    segment.setAttribute("aria-checked", String(on));
    segment.dataset.key = `${key}:${id}`;
    segment.disabled = !enabled(id);
    segment.addEventListener("click", () => pick(at, key, id));
    group.append(segment);
  }
  const row = el("div", "customize-row");
  row.append(el("span", "customize-label", label), group);
  return row;
}

function toggle(at, key, label, tip) {
  const on = at.hooks.current()[key] === true;
  const button = el("button", on ? "switch on" : "switch");
  button.type = "button";
  button.setAttribute("role", "switch");
  button.setAttribute("aria-checked", String(on));
  button.setAttribute("aria-label", label);
  button.dataset.key = `${key}:switch`;
  button.append(el("span", "switch-knob"));
  button.addEventListener("click", () => pick(at, key, !on));
  const row = el("div", "customize-row");
  row.title = tip;
  row.append(el("span", "customize-label", label), button);
  return row;
}

function group(title, glyph, rows) {
  const box = el("div", "customize-group");
  const head = el("div", "customize-title");
  const svg = iconElement(glyph);
  if (svg) head.append(svg);
  head.append(el("span", "", title));
  box.append(head, ...rows);
  return box;
}

function footButton(text, key, run) {
  const button = el("button", "sheet-button small", text);
  button.type = "button";
  button.dataset.key = key;
  button.addEventListener("click", run);
  return button;
}

function draw(at) {
  const now = { layout: at.hooks.current().layoutMode, fitting: at.hooks.maxColumns() };
  const columns = COLUMNS.map((id) => [id, id === "auto" ? en("Auto") : id]);
  const foot = el("div", "customize-foot");
  foot.append(
    footButton(en("Background and theme"), "look", () => {
      closeCustomize();
      at.hooks.openLook();
    }),
    footButton(en("Reset"), "reset", () => {
      for (const [key, value] of resetChanges(at.hooks.current())) at.hooks.change(key, value);
      redraw(at, "reset");
    }),
  );
  return [
    group(en("Layout"), "grid", [
      segments(at, "layoutMode", en("View"), LAYOUTS.map(([id, title]) => [id, title])),
      segments(at, "drawerColumns", en("Columns"), columns, (id) => columnsEnabled(id, now)),
      segments(at, "density", en("Density"), DENSITIES.map(([id, title]) => [id, title])),
    ]),
    group(en("Card appearance"), "sliders", [
      segments(at, "cardCorners", en("Corners"), CORNERS.map(([id, title]) => [id, title])),
      toggle(at, "numberBadges", en("Number badges"), en("Show Ctrl 1 to Ctrl 9 on the first nine clips, the keys that paste them.")),
      toggle(at, "alwaysShowCardActions", en("Always show quick actions"), en("Keep each clip’s action icons visible, not just on hover.")),
    ]),
    group(en("Typography"), "align-left", [
      segments(at, "textSize", en("Text size"), TEXT_SIZES.map((size) => [size.id, size.title])),
    ]),
    group(en("Toolbar"), "bolt", [
      toggle(at, "showToolbar", en("Show the toolbar"), en("The row of buttons beside the search field.")),
    ]),
    foot,
  ];
}

// Draws the panel again and puts the focus back on the same choice (else the first enabled button).
function redraw(at, focusKey) {
  if (open !== at) return;
  at.element.replaceChildren(...draw(at));
  const enabled = enabledOf(at.element);
  (enabled.find((b) => b.dataset.key === focusKey) ?? enabled[0])?.focus();
}

function onPanelKey(at, event) {
  event.stopPropagation();
  const buttons = enabledOf(at.element);
  const here = buttons.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
  if (event.key === "Escape") {
    event.preventDefault();
    closeCustomize();
    /** @type {HTMLElement} */ (at.anchor).focus?.();
  } else if (step !== undefined) {
    event.preventDefault();
    buttons[here < 0 ? (step > 0 ? 0 : buttons.length - 1) : wrapIndex(here, step, buttons.length)]?.focus();
  } else if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    if (here >= 0) buttons[here].click();
  }
}

/**
 * Opens the Customize panel under the anchor, or closes it when it is open. While open it takes
 * the page's keys before the drawer.
 * @param {Element} anchor the sliders button
 * @param {CustomizeHooks} hooks
 */
export function openCustomize(anchor, hooks) {
  if (open) {
    closeCustomize();
    return;
  }
  const element = el("div", "customize");
  element.setAttribute("role", "dialog");
  element.setAttribute("aria-label", en("Customize drawer"));
  /** @type {Open} */
  const at = {
    element, anchor, hooks,
    keys: (event) => onPanelKey(at, event),
    outside: (event) => {
      const target = /** @type {Element} */ (event.target);
      if (!element.contains(target) && !target?.closest?.('[data-opens="customize"]')) closeCustomize();
    },
  };
  open = at;
  document.addEventListener("keydown", at.keys, true);
  document.addEventListener("mousedown", at.outside, true);
  drawer().append(element);
  redraw(at, "");
  placeUnderAnchor(at);
}

/** Closes the Customize panel. */
export function closeCustomize() {
  const at = open;
  open = null;
  if (!at) return;
  document.removeEventListener("keydown", at.keys, true);
  document.removeEventListener("mousedown", at.outside, true);
  at.element.remove();
}

/** @returns {boolean} */
export function customizeOpen() {
  return open !== null;
}
