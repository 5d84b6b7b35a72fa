// The drawer page's state, its loads and its drawing. What a view loads and how it draws is the
// view's own (see registry.js). A load takes the next generation and drops its answers when a newer
// load began meanwhile, so a slow answer never overwrites a newer search.
import { columnCount as columnsOf, markSelection as markSelected } from "./grid/grid.js";
import { viewFor } from "./registry.js";
import { readSettings, switchPlan, viewOrder } from "./views.js";

/** The page state; in memory only. */
export const state = {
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

/** @type {Record<string, any>} drawing hooks, set by the page's main module */
export const hooks = {};

/** @type {import("./registry.js").PageContext} */
const page = { state, hooks, reload: () => load() };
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
  const generation = ++state.generation;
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
  state.rows = loaded.rows;
  state.total = loaded.total ?? loaded.rows.length;
  loaded.after?.(state);
  state.selected = Math.min(state.selected, Math.max(0, state.rows.length - 1));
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
    state.search = "";
    document.getElementById("search").value = "";
  }
  state.view = plan.view;
  state.selected = 0;
  await load();
}
