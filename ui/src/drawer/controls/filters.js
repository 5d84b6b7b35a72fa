// Search filters: the operator tokens of a search, and the filters panel under the search field's
// filter button. A filter is only text in the search field; the host reads the operators out of the
// query. Names, saved and recent searches are always put in as text, never markup.
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, translateNow } from "../../kit/l10n.js";
import { wrapIndex } from "../../kit/menus.js";

const TOKEN = /\S+:"[^"]*"|\S+/g;
const FILTER = /^-?(type|app|has|after|before):/i;
const EDGE = 8;
const BELOW = 6;
const LEAST_HEIGHT = 120;
const RECENT_SHOWN = 6;

/** @typedef {{section: string, title: string, operator: string, icon: string}} FilterOption */

/** The options the panel offers, in order; App options come from the sources. @type {FilterOption[]} */
export const FILTER_OPTIONS = [
  ["Type", en("Links"), "type:url", "link"],
  ["Type", en("Images"), "type:image", "photo"],
  ["Type", en("Files"), "type:file", "doc"],
  ["Type", en("Text"), "type:text", "align-left"],
  ["Type", en("JSON"), "type:json", "curly"],
  ["Type", en("Long"), "type:long", "justify-left"],
  ["Date", en("Today"), "after:today", "calendar"],
  ["Date", en("Yesterday"), "after:yesterday before:today", "calendar"],
  ["Date", en("This week"), "after:7d", "calendar"],
  ["Date", en("Last week"), "after:14d before:7d", "calendar"],
  ["Date", en("Last 30 days"), "after:30d", "calendar"],
  ["Contains", en("Link"), "has:link", "link"],
  ["Contains", en("Email"), "has:email", "envelope"],
  ["Contains", en("Phone"), "has:phone", "phone"],
  ["Contains", en("Number"), "has:number", "number"],
  ["Contains", en("Code"), "has:code", "code"],
].map(([section, title, operator, icon]) => ({ section, title, operator, icon }));

const DATES = FILTER_OPTIONS.filter((o) => o.section === "Date").map((o) => o.operator);

/** The sort orders of `searchSort`, with their titles. */
export const SORTS = [
  ["newest", en("Newest")],
  ["oldest", en("Oldest")],
  ["mostCopied", en("Most copied")],
  ["recentlyUsed", en("Recently used")],
].map(([id, title]) => ({ id, title }));

/**
 * A search cut into tokens: `word:"quoted part"` is one token.
 * @param {string} query
 * @returns {string[]}
 */
export function tokens(query) {
  return String(query ?? "").match(TOKEN) ?? [];
}

/**
 * Only the filter tokens of a search, joined by single spaces.
 * @param {string} query
 */
export function filtersOnly(query) {
  return tokens(query)
    .filter((t) => FILTER.test(t))
    .join(" ");
}

/**
 * The operator for an application: its name, in double quotes when it holds white space.
 * @param {string} name
 */
export function appOperator(name) {
  return /\s/.test(name) ? `app:"${name}"` : `app:${name}`;
}

const lower = (text) => text.toLowerCase();

/**
 * True when every token of the operator is among the query's tokens (case-insensitively).
 * @param {string} query
 * @param {string} operator
 */
export function filterOn(query, operator) {
  const have = new Set(tokens(query).map(lower));
  return tokens(operator).every((t) => have.has(lower(t)));
}

function without(list, operator) {
  const gone = new Set(tokens(operator).map(lower));
  return list.filter((t) => !gone.has(lower(t)));
}

/**
 * The query with the operator taken out when it is on; else with the operators in `others` taken
 * out and the operator added at the end.
 * @param {string} query
 * @param {string} operator
 * @param {string[]} [others]
 */
export function toggleFilter(query, operator, others = []) {
  let list = tokens(query);
  if (filterOn(query, operator)) return without(list, operator).join(" ");
  for (const other of others) list = without(list, other);
  return [...list, ...tokens(operator)].join(" ");
}

/**
 * The operators a chip's press clears first: the other dates, since one date range at a time makes
 * sense; the other sections combine.
 * @param {FilterOption} option
 */
export function exclusiveWith(option) {
  return option.section === "Date" ? DATES.filter((d) => d !== option.operator) : [];
}

/**
 * What `searches` answered, or its defaults for parts that are missing or of the wrong kind.
 * @param {unknown} answer
 * @returns {{recent: string[], saved: string[], sort: string}}
 */
export function readSearches(answer) {
  const a = answer && typeof answer === "object" ? /** @type {any} */ (answer) : {};
  const texts = (list) => (Array.isArray(list) ? list.filter((t) => typeof t === "string") : []);
  return {
    recent: texts(a.recent),
    saved: texts(a.saved),
    sort: SORTS.some((s) => s.id === a.sort) ? a.sort : "newest",
  };
}

/**
 * The application names `sources` answered; anything else reads as none.
 * @param {unknown} answer
 * @returns {string[]}
 */
export function readSources(answer) {
  return Array.isArray(answer) ? answer.filter((n) => typeof n === "string" && n !== "") : [];
}

// ---- the panel ----

const warn = (what) => warnFailure("drawer", what);

/**
 * @typedef {object} Open
 * @property {HTMLElement} element
 * @property {Element} anchor
 * @property {HTMLInputElement} field
 * @property {() => void} run
 * @property {string[]} sources
 * @property {{recent: string[], saved: string[], sort: string}} searches
 * @property {(event: KeyboardEvent) => void} keys
 * @property {(event: MouseEvent) => void} outside
 */
/** @type {Open | null} */
let open = null;

function chip(icon, text, press, { on, key, personal } = {}) {
  const button = el("button", "fchip");
  button.type = "button";
  const svg = iconElement(icon);
  if (svg) button.append(svg);
  const words = el("span", "", text);
  if (personal) words.setAttribute("translate", "no");
  button.append(words);
  if (on !== undefined) {
    button.classList.toggle("on", on);
    button.setAttribute("aria-pressed", String(on));
  }
  if (key) button.dataset.key = key;
  button.addEventListener("click", press);
  return button;
}

function section(title, icon, chips) {
  const box = el("div", "filters-section");
  const head = el("div", "filters-title");
  const svg = iconElement(icon);
  if (svg) head.append(svg);
  head.append(el("span", "", title));
  const row = el("div", "filters-chips");
  row.append(...chips);
  box.append(head, row);
  return box;
}

function buttonsOf(element) {
  return [...element.querySelectorAll("button")];
}

function drawer() {
  return document.querySelector("main.drawer") ?? document.body;
}

// Re-runs the search with the field's new text, as typing would.
function setSearch(at, text) {
  at.field.value = text;
  at.run();
}

function pickSearch(at, text) {
  setSearch(at, text);
  closeFilters();
  at.field.focus();
}

function toggleChip(at, option) {
  setSearch(at, toggleFilter(at.field.value, option.operator, exclusiveWith(option)));
  redraw(at, `op:${option.operator}`);
}

function filterSurface(at) {
  const query = at.field.value;
  const chipsOf = (options, personal = false) =>
    options.map((o) => chip(o.icon, o.title, () => toggleChip(at, o), {
      on: filterOn(query, o.operator), key: `op:${o.operator}`, personal,
    }));
  const of = (name) => FILTER_OPTIONS.filter((o) => o.section === name);
  const surface = el("div", "filters-surface");
  surface.append(section(en("Type"), "doc", chipsOf(of("Type"))));
  if (at.sources.length > 0) {
    const apps = at.sources.map((name) => ({ section: "App", title: name, operator: appOperator(name), icon: "grid" }));
    surface.append(section(en("App"), "grid", chipsOf(apps, true)));
  }
  surface.append(section(en("Date"), "calendar", chipsOf(of("Date"))), section(en("Contains"), "magnifier", chipsOf(of("Contains"))));
  return surface;
}

function savedPair(at, text) {
  const pair = el("span", "fchip-pair");
  const forget = el("button", "fchip-forget");
  forget.type = "button";
  forget.title = fill(en("Forget “%@”"), [text]);
  forget.setAttribute("aria-label", forget.title);
  forget.dataset.key = `forget:${text}`;
  const x = iconElement("xmark");
  if (x) forget.append(x);
  forget.addEventListener("click", () => changeSaved(at, "forgetSearch", text, `saved:${text}`));
  pair.append(chip("star", text, () => pickSearch(at, text), { key: `saved:${text}`, personal: true }), forget);
  return pair;
}

// Saves or forgets a search; the host answers the new saved list. A failure leaves the panel as it was.
async function changeSaved(at, method, query, focusKey) {
  try {
    const saved = await rpc(method, { query });
    if (open !== at) return;
    at.searches.saved = readSearches({ saved }).saved;
    redraw(at, focusKey);
  } catch (error) {
    warn(method)(error);
  }
}

async function chooseSort(at, id) {
  if (id === at.searches.sort) return;
  try {
    await rpc("setSetting", { key: "searchSort", value: id });
  } catch (error) {
    warn("setSetting")(error);
    return;
  }
  at.searches.sort = id;
  at.run();
  if (open === at) redraw(at, `sort:${id}`);
}

function searchSurface(at) {
  const surface = el("div", "filters-surface");
  const { recent, saved, sort } = at.searches;
  if (recent.length > 0) {
    const chips = recent.slice(0, RECENT_SHOWN).map((text) => chip("clock", text, () => pickSearch(at, text), { personal: true }));
    surface.append(section(en("Recent"), "clock", chips));
  }
  const trimmed = at.field.value.trim();
  const savedChips = saved.map((text) => savedPair(at, text));
  if (trimmed !== "" && !saved.includes(trimmed)) {
    const save = chip("plus", en("Save this search"), () => changeSaved(at, "saveSearch", trimmed, `saved:${trimmed}`), { key: "save" });
    save.classList.add("fchip-save");
    savedChips.push(save);
  }
  if (savedChips.length > 0) surface.append(section(en("Saved"), "star", savedChips));
  const sorts = SORTS.map((s) => {
    const button = chip("arrow-up-down", s.title, () => chooseSort(at, s.id), { key: `sort:${s.id}` });
    button.setAttribute("role", "radio");
    button.setAttribute("aria-checked", String(s.id === sort));
    button.classList.toggle("on", s.id === sort);
    return button;
  });
  const sortSection = section(en("Sort"), "arrow-up-down", sorts);
  const group = sortSection.querySelector(".filters-chips");
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-label", en("Sort"));
  surface.append(sortSection);
  return surface;
}

// Draws the panel's surfaces again and puts the focus back on the button with that key.
function redraw(at, focusKey) {
  at.element.replaceChildren(filterSurface(at), searchSurface(at));
  const buttons = buttonsOf(at.element);
  const target = buttons.find((b) => b.dataset.key === focusKey) ?? buttons[0];
  target?.focus();
}

/**
 * Where the panel goes in the drawer: its right edge under the anchor's, kept 8 px inside the
 * drawer, 6 px below the anchor, as tall as the room below allows (at least 120).
 * @param {{right: number, bottom: number}} anchor relative to the drawer's inside
 * @param {number} width the panel's width
 * @param {{width: number, height: number}} box the drawer's inside
 */
export function filtersPlace(anchor, width, box) {
  const left = Math.max(EDGE, Math.min(anchor.right - width, box.width - EDGE - width));
  const top = anchor.bottom + BELOW;
  return { left, top, maxHeight: Math.max(LEAST_HEIGHT, box.height - top - EDGE) };
}

/**
 * Puts a panel opened from a button under it, inside the drawer.
 * @param {{ element: HTMLElement, anchor: Element }} at
 */
export function placeUnderAnchor(at) {
  translateNow(at.element);
  const host = drawer();
  const box = host.getBoundingClientRect();
  const a = at.anchor.getBoundingClientRect();
  const x0 = box.left + host.clientLeft;
  const y0 = box.top + host.clientTop;
  const spot = filtersPlace(
    { right: a.right - x0, bottom: a.bottom - y0 },
    at.element.offsetWidth,
    { width: host.clientWidth, height: host.clientHeight },
  );
  at.element.style.left = `${spot.left}px`;
  at.element.style.top = `${spot.top}px`;
  at.element.style.maxHeight = `${spot.maxHeight}px`;
}

function onPanelKey(at, event) {
  event.stopPropagation();
  const buttons = buttonsOf(at.element);
  const here = buttons.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
  if (event.key === "Escape") {
    event.preventDefault();
    closeFilters();
    at.field.focus();
  } else if (step !== undefined) {
    event.preventDefault();
    buttons[here < 0 ? (step > 0 ? 0 : buttons.length - 1) : wrapIndex(here, step, buttons.length)]?.focus();
  } else if (event.key === "Enter" || event.key === " ") {
    event.preventDefault();
    if (here >= 0) buttons[here].click();
  }
}

/**
 * Opens the filters panel under the anchor. Sources and searches are read first; the panel then
 * takes the page's keys until it closes.
 * @param {Element} anchor the filter button
 * @param {HTMLInputElement} field the search field
 * @param {() => void} run runs the search again after the field changed
 */
export async function openFilters(anchor, field, run) {
  closeFilters();
  const element = el("div", "filters");
  element.setAttribute("role", "dialog");
  element.setAttribute("aria-label", en("Search filters"));
  /** @type {Open} */
  const at = {
    element, anchor, field, run, sources: [], searches: readSearches(null),
    keys: (event) => onPanelKey(at, event),
    outside: (event) => {
      const target = /** @type {Node} */ (event.target);
      if (!element.contains(target) && !anchor.contains(target)) closeFilters();
    },
  };
  open = at;
  document.addEventListener("keydown", at.keys, true);
  document.addEventListener("mousedown", at.outside, true);
  const [sources, searches] = await Promise.all([
    rpc("sources").then(readSources, (error) => {
      warn("sources")(error);
      return [];
    }),
    rpc("searches").then(readSearches, (error) => {
      warn("searches")(error);
      return readSearches(null);
    }),
  ]);
  if (open !== at) return;
  at.sources = sources;
  at.searches = searches;
  drawer().append(element);
  redraw(at, "");
  placeUnderAnchor(at);
}

/** Closes the filters panel. */
export function closeFilters() {
  const at = open;
  open = null;
  if (!at) return;
  document.removeEventListener("keydown", at.keys, true);
  document.removeEventListener("mousedown", at.outside, true);
  at.element.remove();
}

/** @returns {boolean} */
export function filtersOpen() {
  return open !== null;
}
