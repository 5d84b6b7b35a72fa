// Pop-up menus and small prompts drawn in the page's own look: a menu of actions, a grid of icons,
// a panel of keys, a key recorder and a one-line name field. One is open at a time; while open it
// takes every key first and a press outside closes it.
import { iconElement } from "./icons.js";
import { el } from "./dom.js";
import { en, translateNow } from "./l10n.js";

const EDGE = 8;
const GAP = 4;
const NAME_LIMIT = 60;
const BLUR_GRACE_MS = 120;

/**
 * Where a pop-up goes inside its container, relative to the container.
 * @param {{left: number, top: number, bottom: number}} anchor relative to the container
 * @param {{width: number, height: number}} size the pop-up's size
 * @param {{width: number, height: number}} box the container's size
 */
export function popupPosition(anchor, size, box) {
  let left = anchor.left;
  let top = anchor.bottom + GAP;
  if (left + size.width > box.width - EDGE) left = box.width - EDGE - size.width;
  if (top + size.height > box.height - EDGE) top = anchor.top - size.height - GAP;
  return { left: Math.max(EDGE, left), top: Math.max(EDGE, top) };
}

/**
 * The index after a move through a ring of n items.
 * @param {number} index
 * @param {number} step
 * @param {number} n
 */
export function wrapIndex(index, step, n) {
  return n === 0 ? 0 : (((index + step) % n) + n) % n;
}

let open = null; // {element, cancel}

function container() {
  return document.querySelector("main.drawer") ?? document.body;
}

function place(popup, anchor) {
  const host = container();
  host.append(popup);
  translateNow(popup);
  // The pop-up's offsets count from inside the container's border.
  const box = host.getBoundingClientRect();
  const left = box.left + host.clientLeft;
  const top = box.top + host.clientTop;
  const a = anchor instanceof Element ? anchor.getBoundingClientRect() : anchor;
  const spot = popupPosition(
    { left: a.left - left, top: a.top - top, bottom: a.bottom - top },
    { width: popup.offsetWidth, height: popup.offsetHeight },
    { width: host.clientWidth, height: host.clientHeight },
  );
  popup.style.left = `${spot.left}px`;
  popup.style.top = `${spot.top}px`;
}

/**
 * Opens a pop-up: it takes the keys and closes on a press outside.
 * @param {HTMLElement} popup
 * @param {Element | DOMRect} anchor
 * @param {(event: KeyboardEvent) => void} onKey
 * @param {() => void} [onCancel] runs when it closes without a choice
 */
function openPopup(popup, anchor, onKey, onCancel = () => {}) {
  closeMenu();
  const keys = (event) => {
    // Keys typed into the pop-up's own field still reach it; none reach the page.
    if (!popup.contains(event.target)) event.stopPropagation();
    onKey(event);
  };
  const outside = (event) => {
    if (!popup.contains(event.target)) closeMenu();
  };
  popup.addEventListener("keydown", (event) => event.stopPropagation());
  document.addEventListener("keydown", keys, true);
  document.addEventListener("mousedown", outside, true);
  const close = () => {
    document.removeEventListener("keydown", keys, true);
    document.removeEventListener("mousedown", outside, true);
    popup.remove();
  };
  open = {
    element: popup,
    close,
    cancel() {
      close();
      onCancel();
    },
  };
  place(popup, anchor);
}

/** Closes the open pop-up; an open prompt resolves as cancelled. */
export function closeMenu() {
  const current = open;
  open = null;
  current?.cancel();
}

/** @returns {boolean} */
export function menuOpen() {
  return open !== null;
}

// Closes the pop-up without its cancel reaction, then runs what was chosen.
function choose(run) {
  const current = open;
  open = null;
  current?.close();
  run();
}

/**
 * @typedef {{separator: true} | {label: string, action: () => void, danger?: boolean,
 *   checked?: boolean, glyph?: string, keys?: string, names?: boolean}} MenuItem
 */

/**
 * Shows a menu; the chosen item's action runs after the menu closes.
 * @param {Element | DOMRect} anchor
 * @param {MenuItem[]} items
 * @param {string} [title]
 * @param {string} [note]
 */
export function showMenu(anchor, items, title, note) {
  const menu = el("div", "menu");
  menu.setAttribute("role", "menu");
  if (title) menu.append(el("div", "menu-title", title));
  if (note) menu.append(el("div", "menu-note", note), el("div", "menu-line"));
  const tiles = items.some((item) => item.glyph);
  const buttons = [];
  for (const item of items) {
    if (item.separator) {
      menu.append(el("div", "menu-line"));
      continue;
    }
    const button = el("button", "menu-item");
    button.type = "button";
    button.setAttribute("role", item.checked === undefined ? "menuitem" : "menuitemradio");
    if (item.checked !== undefined) button.setAttribute("aria-checked", String(item.checked));
    if (item.danger) button.classList.add("danger");
    if (item.checked) button.classList.add("checked");
    if (tiles) {
      const tile = el("span", "menu-tile");
      const svg = item.glyph ? iconElement(item.glyph) : null;
      if (svg) tile.append(svg);
      button.append(tile);
    }
    const words = el("span", "menu-words", item.label);
    // A label filled with a name the person gave (a template's title): the name is not looked up.
    if (item.names) words.dataset.l10n = "names";
    // A label's name, key caps ("Ctrl Alt 1–9"): never translated.
    if (item.own) words.setAttribute("translate", "no");
    button.append(words);
    if (item.keys) button.append(el("kbd", "menu-keycap", item.keys));
    if (item.checked) button.append(el("span", "menu-dot"));
    button.addEventListener("click", () => choose(item.action));
    button.addEventListener("mouseenter", () => button.focus());
    buttons.push({ button, item });
    menu.append(button);
  }
  const focused = () => buttons.findIndex(({ button }) => button === document.activeElement);
  openPopup(menu, anchor, (event) => {
    const at = focused();
    if (event.key === "Escape") closeMenu();
    else if (event.key === "ArrowDown" || (event.key === "Tab" && !event.shiftKey)) buttons[wrapIndex(at, 1, buttons.length)]?.button.focus();
    else if (event.key === "ArrowUp" || (event.key === "Tab" && event.shiftKey)) buttons[wrapIndex(at < 0 ? 0 : at, -1, buttons.length)]?.button.focus();
    else if (event.key === "Enter" && buttons.length) choose(buttons[Math.max(0, at)].item.action);
    else return;
    event.preventDefault();
  });
  buttons[0]?.button.focus();
}

/**
 * A grid of icons to choose from, four across.
 * @param {Element | DOMRect} anchor
 * @param {string} title
 * @param {{value: string, icon: string, name: string}[]} choices icon is an icon name
 * @param {string} current
 * @param {(value: string) => void} pick
 */
export function showIconGrid(anchor, title, choices, current, pick) {
  const menu = el("div", "menu icon-grid-menu");
  menu.append(el("div", "menu-title", title));
  const grid = el("div", "icon-grid");
  const buttons = choices.map((choice) => {
    const button = el("button", "icon-choice");
    button.type = "button";
    button.title = choice.name;
    button.setAttribute("aria-label", choice.name);
    const on = choice.value === current;
    button.classList.toggle("on", on);
    button.setAttribute("aria-pressed", String(on));
    const svg = iconElement(choice.icon);
    if (svg) button.append(svg);
    button.addEventListener("click", () => choose(() => pick(choice.value)));
    grid.append(button);
    return button;
  });
  menu.append(grid);
  const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -4, ArrowDown: 4 };
  openPopup(menu, anchor, (event) => {
    const at = Math.max(0, buttons.indexOf(document.activeElement));
    if (event.key === "Escape") closeMenu();
    else if (event.key in steps) buttons[wrapIndex(at, steps[event.key], buttons.length)]?.focus();
    else if (event.key === "Tab") buttons[wrapIndex(at, event.shiftKey ? -1 : 1, buttons.length)]?.focus();
    else if ((event.key === "Enter" || event.key === " ") && buttons.length) buttons[at].click();
    else return;
    event.preventDefault();
  });
  (buttons.find((b) => b.classList.contains("on")) ?? buttons[0])?.focus();
}

/**
 * A read-only panel of keys.
 * @param {Element | DOMRect} anchor
 * @param {string} title
 * @param {[string, string][]} rows keys text, what it does
 */
export function showKeys(anchor, title, rows) {
  const panel = el("div", "menu keys-panel");
  panel.append(el("div", "menu-title", title));
  for (const [keys, what] of rows) {
    const row = el("div", "keys-row");
    const chips = el("span", "keys-chips");
    for (const part of keys.split(" ").filter(Boolean)) chips.append(el("kbd", "", part));
    row.append(el("span", "", what), chips);
    panel.append(row);
  }
  openPopup(panel, anchor, (event) => {
    if (event.key === "Escape") closeMenu();
    event.preventDefault();
  });
}

/**
 * Records a key combination.
 * @param {Element | DOMRect} anchor
 * @param {string} title
 * @param {(event: KeyboardEvent) => string | null} read a key press into a combination, or null
 * @returns {Promise<string | null>}
 */
export function askKeys(anchor, title, read) {
  return new Promise((resolve) => {
    const panel = el("div", "menu keys-ask");
    panel.append(
      el("div", "menu-title", title),
      el("div", "keys-ask-prompt", en("Press the keys")),
      el("div", "keys-ask-hint", en("Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space. Esc cancels.")),
    );
    openPopup(panel, anchor, (event) => {
      event.preventDefault();
      if (event.key === "Escape") {
        closeMenu();
        return;
      }
      const combo = read(event);
      if (combo) choose(() => resolve(combo));
    }, () => resolve(null));
  });
}

/**
 * A one-line name field.
 * @param {Element | DOMRect} anchor
 * @param {string} placeholder
 * @param {string} initial
 * @returns {Promise<string | null>} the trimmed text, or null when cancelled or blank
 */
export function askText(anchor, placeholder, initial = "") {
  return new Promise((resolve) => {
    const box = el("div", "menu ask");
    const input = el("input");
    input.type = "text";
    input.placeholder = placeholder;
    input.value = initial;
    input.maxLength = NAME_LIMIT;
    input.spellcheck = false;
    box.append(input);
    openPopup(box, anchor, (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        closeMenu();
      } else if (event.key === "Enter") {
        event.preventDefault();
        const text = input.value.trim();
        choose(() => resolve(text || null));
      }
    }, () => resolve(null));
    input.addEventListener("blur", () => setTimeout(() => open?.element === box && closeMenu(), BLUR_GRACE_MS));
    input.focus();
    input.select();
  });
}
