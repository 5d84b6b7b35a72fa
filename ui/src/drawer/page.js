// The drawer page's state, its loads and its drawing. A load takes the next generation and drops
// its answers when a newer load began meanwhile, so a slow answer never overwrites a newer search.
import { rpc, warnFailure } from "../bridge.js";
import { clipCard, el, emojiCard, emptyElement } from "./cards.js";
import { columns, countText, placeholderOf } from "./cardtext.js";
import { searchEmoji } from "./emoji.js";
import { drawLabelsRow } from "./labels.js";
import { drawMarkedBar, pendingDelete } from "./picking.js";
import { drawSlots } from "./slots.js";
import { findSnippets } from "./snippets.js";
import { drawVault, readVault } from "./vault.js";
import {
  PAGE_LIMIT, clipList, emojiRows, readSettings, slotRows, snippetRows, stackRows, vaultRows, viewAfterLabels,
} from "./views.js";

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
  slotView: null,
  vault: { status: null, items: [] },
  settings: readSettings({}),
};

/** @type {Record<string, any>} drawing hooks, set by the page's main module */
export const hooks = {};

const $ = (id) => document.getElementById(id);
let vaultTimer = 0;

async function loadRows(view, search) {
  if (view === "stack") {
    const stack = await rpc("stack");
    return { rows: stackRows(stack, new Date().toISOString()), after: () => { state.stack = stack; } };
  }
  if (view === "slots") {
    const slots = await rpc("slots");
    return { rows: slotRows(slots), after: () => { state.slotView = slots; } };
  }
  if (view === "vault") {
    const vault = await readVault();
    return { rows: vaultRows(vault.items), after: () => { state.vault = vault; } };
  }
  if (view === "emoji") {
    const recents = await rpc("emojiRecents").catch((error) => {
      warnFailure("drawer", "emojiRecents")(error);
      return [];
    });
    return { rows: emojiRows(searchEmoji(search, Array.isArray(recents) ? recents : [])) };
  }
  if (view === "snippets") {
    return { rows: snippetRows(await findSnippets(search)) };
  }
  const params = { query: search, limit: PAGE_LIMIT };
  if (view.startsWith("label:")) params.labelId = view.slice(6);
  if (view === "frequent") params.frequent = true;
  const [answered, count, labels] = await Promise.all([rpc("page", params), rpc("count"), rpc("labels")]);
  const list = Array.isArray(labels) ? labels : [];
  const clips = clipList({ view, answered: Array.isArray(answered) ? answered : [], count, labels: list, pending: pendingDelete() });
  return {
    rows: clips.rows,
    total: clips.total,
    after: () => {
      state.labels = list;
      state.view = viewAfterLabels(state.view, list);
    },
  };
}

/**
 * Loads the current view and redraws. A failed host call leaves the rows as they were.
 * @returns {Promise<void>}
 */
export async function load() {
  const generation = ++state.generation;
  let loaded;
  try {
    loaded = await loadRows(state.view, state.search);
  } catch (error) {
    if (generation === state.generation) console.error("[drawer] load:", error.message);
    return;
  }
  if (generation !== state.generation) return;
  state.rows = loaded.rows;
  state.total = loaded.total ?? loaded.rows.length;
  loaded.after?.();
  state.selected = Math.min(state.selected, Math.max(0, state.rows.length - 1));
  render();
}

/** The current number of card columns. */
export function columnCount() {
  const grid = $("grid");
  return columns(grid?.clientWidth ?? 0, {
    layout: state.settings.layoutMode, density: state.settings.density, columns: state.settings.drawerColumns,
  });
}

function setCount(text) {
  $("count").textContent = text;
}

function drawVaultView(grid) {
  grid.className = "grid vault";
  grid.style.gridTemplateColumns = "";
  grid.replaceChildren();
  drawVault(grid, state.vault, hooks);
  const status = state.vault.status ?? {};
  clearTimeout(vaultTimer);
  if (status.unlocked) {
    const grace = Math.max(5, Number(status.graceSeconds) || 0);
    vaultTimer = setTimeout(() => state.view === "vault" && load(), grace * 1000 + 300);
  }
  const items = Array.isArray(state.vault.items) ? state.vault.items : [];
  const cards = items.filter((i) => i.kind === "card").length;
  setCount(status.setUp === false
    ? "No password yet"
    : `${cards} ${cards === 1 ? "card" : "cards"} · ${items.length - cards} secrets`);
}

function drawRows(grid) {
  const layout = state.settings.layoutMode === "rows" ? "rows" : "cards";
  grid.className = `grid ${layout}`;
  grid.style.gridTemplateColumns = layout === "cards" ? `repeat(${columnCount()}, minmax(0, 1fr))` : "";
  const ctx = { ...state, hooks, now: Date.now() };
  const elements = [];
  const grouped = state.view === "snippets" && state.rows.some((r) => r.group);
  let group = null;
  state.rows.forEach((row, index) => {
    if (grouped && row.group !== group) {
      group = row.group;
      const head = el("div", "grid-head", group || "Your snippets");
      if (group) head.setAttribute("translate", "no");
      elements.push(head);
    }
    elements.push(row.type === "emoji" ? emojiCard(row, index, ctx) : clipCard(row, index, ctx));
  });
  grid.replaceChildren(...(elements.length ? elements : [state.view === "stack" ? el("div", "empty") : emptyElement(state.view, state.search)]));
  setCount(countText({ view: state.view, shown: state.rows.length, total: state.total }));
}

/** Draws the current rows. */
export function render() {
  const grid = $("grid");
  drawLabelsRow(state);
  drawMarkedBar(state);
  $("clear").hidden = state.search === "";
  if (state.view === "slots") {
    grid.className = "grid slots";
    grid.style.gridTemplateColumns = "";
    grid.replaceChildren();
    drawSlots(grid, state.slotView, hooks);
    const filled = (state.slotView?.slots ?? []).filter((s) => s.preview != null).length;
    setCount(filled === 0 ? "9 slots" : `${filled} of 9 filled`);
    return;
  }
  if (state.view === "vault") {
    drawVaultView(grid);
    return;
  }
  drawRows(grid);
  $("search").placeholder = placeholderOf(state.view);
  markSelection();
}

/** Marks the selected card and scrolls it into view by the least amount. */
export function markSelection() {
  for (const card of document.querySelectorAll("#grid .card")) {
    const on = Number(card.dataset.index) === state.selected;
    card.classList.toggle("selected", on);
    card.setAttribute("aria-selected", String(on));
    if (on) card.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }
}
