// The drawer page's state, its loads and its drawing. What a view loads and how it draws is the
// view's own (see registry.js). A load takes the next generation and drops its answers when a newer
// load began meanwhile, so a slow answer never overwrites a newer search. The state is read by
// every module and changed only through the named functions here.
import { columnCount as columnsOf, markSelection as markSelected } from "./grid/grid.js";
import { on } from "./events.js";
import { viewFor } from "./registry.js";
import { readSettings, switchPlan, viewOrder } from "./views.js";

const own = {
  view: "all",
  search: "",
  rows: /** @type {object[]} */ ([]),
  labels: /** @type {{id: string, name: string, count: number}[]} */ ([]),
  total: 0,
  selected: 0,
  generation: 0,
  marked: /** @type {string[]} */ ([]),
  revealed: new Set(),
  stack: null,
  settings: readSettings({}),
};

/**
 * The page state, in memory only: read it anywhere; a write to it throws, so every change goes
 * through a function below.
 * @type {Readonly<typeof own>}
 */
export const state = new Proxy(own, {
  set(_target, key) {
    throw new TypeError(`[drawer] state.${String(key)} changes through page.js`);
  },
});

/** @param {number} index */
export function select(index) {
  own.selected = index;
}

/** @param {string} view */
export function setView(view) {
  own.view = view;
}

/** @param {string} search */
export function setSearch(search) {
  own.search = search;
}

/** @param {string[]} ids */
export function setMarked(ids) {
  own.marked = ids;
}

/** @param {object | null} stack the host's Paste Stack */
export function setStack(stack) {
  own.stack = stack;
}

/** @param {{id: string, name: string, count: number}[]} labels */
export function setLabels(labels) {
  own.labels = labels;
}

/** @param {object} settings every setting, as read */
export function setSettings(settings) {
  own.settings = settings;
}

/** @param {Record<string, unknown>} changed some settings, written over the others */
export function changeSettings(changed) {
  Object.assign(own.settings, changed);
}

/**
 * Drops a row that was deleted: from the rows, the marks and the count; the selection stays in range.
 * @param {string} id
 */
export function dropRow(id) {
  own.rows = own.rows.filter((r) => r.id !== id);
  own.marked = own.marked.filter((m) => m !== id);
  own.total = Math.max(0, own.total - 1);
  own.selected = Math.min(own.selected, Math.max(0, own.rows.length - 1));
}

/** @type {import("./registry.js").PageContext} */
const page = { state, reload: () => load() };
let shown = null;
/** @type {((s: typeof state) => void)[]} */
let around = [];

const $ = (id) => document.getElementById(id);

function viewOf(name) {
  const view = viewFor(name);
  if (!view) console.error(`[drawer] no view draws "${name}"`);
  return view;
}

/**
 * Loads the current view and redraws. A failed host call leaves the rows as they were.
 * @returns {Promise<void>}
 */
export async function load() {
  const generation = ++own.generation;
  const view = viewOf(state.view);
  if (!view) return;
  let loaded;
  try {
    loaded = await view.load({ view: state.view, search: state.search });
  } catch (error) {
    if (generation === state.generation) console.error("[drawer] load:", error.message);
    return;
  }
  if (generation !== state.generation) return;
  own.rows = loaded.rows;
  own.total = loaded.total ?? loaded.rows.length;
  loaded.after?.();
  own.selected = Math.min(own.selected, Math.max(0, own.rows.length - 1));
  render();
}

/** The current number of card columns. */
export function columnCount() {
  return columnsOf($("grid"), state.settings);
}

/**
 * Sets what is drawn around the grid before each drawing (the labels row, the marked bar), in order.
 * @param {...((s: typeof state) => void)} drawers
 */
export function drawAround(...drawers) {
  around = drawers;
}

/** Draws the current view. */
export function render() {
  for (const draw of around) draw(state);
  $("clear").hidden = state.search === "";
  const view = viewOf(state.view);
  if (view !== shown) {
    shown?.dispose?.();
    shown = view;
  }
  if (view) $("count").textContent = view.draw($("grid"), page);
}

/** Lays the drawn view out again for a new size, without drawing it again. */
export function relayout() {
  shown?.layout?.($("grid"), page);
}

/** Marks the selected card and scrolls it into view by the least amount. */
export function markSelection() {
  markSelected(state.selected);
}

/**
 * Switches the drawer to a view (the chips, Ctrl [ ] and the action bar): selection 0, then load.
 * @param {string} view
 * @returns {Promise<void>}
 */
export async function go(view) {
  const s = state.settings;
  const plan = switchPlan(String(view), viewOrder(state.labels, s.chipOrder, s.hiddenTabs, state.view), state.view);
  if (!plan) return;
  if (plan.emptySearch) {
    own.search = "";
    document.getElementById("search").value = "";
  }
  own.view = plan.view;
  own.selected = 0;
  await load();
}

on("select", (index) => {
  own.selected = index;
  markSelection();
});
on("reveal", (id) => {
  own.revealed.add(id);
  render();
});
// Hidden too: the drawer must show the newest copy the moment it opens (Ctrl+Alt+V then Return
// pastes it); loading only at the opening would draw the old rows first and could paste one.
on("reload", () => load());

// Settings pages write keys the drawer draws by. The action bar takes its "qa" keys itself before
// this (its module is evaluated first: the grid's cards import it), so the redraw shows them.
on("setting-changed", ({ key: name, value }) => {
  const key = String(name);
  if (key === "pinToTop" || key === "pickerRestoreLastFilters" || key === "alwaysShowCardActions") {
    own.settings[key] = value === true;
  } else if (key === "searchAutoSuggest") own.settings.searchAutoSuggest = value !== false;
  else if (key.startsWith("qa") && key !== "qaOrder") own.settings.qa = { ...own.settings.qa, [key]: value };
  if (key === "pinToTop") load();
  else if (key.startsWith("qa")) render();
});
