// The card grid of the views that show rows as cards. Cards are kept by row id: a redraw keeps the
// node of a card whose key (everything it shows) did not change, builds only new or changed cards,
// drops the gone ones and moves the rest into the answer's order. A new size only sets the columns.
import { cardKey, clipCard, emojiCard, emptyElement } from "./cards.js";
import { columns, countText, placeholderOf } from "./cardtext.js";
import { on } from "../events.js";

/** @type {Map<string, {node: HTMLElement, key: string, row: object}>} */
let cards = new Map();
let drawnWith = null;

const build = (row, index, ctx) => (row.type === "emoji" ? emojiCard(row, index, ctx) : clipCard(row, index, ctx));

/**
 * The number of card columns for a grid.
 * @param {HTMLElement | null} grid
 * @param {{layoutMode: string, density: string, drawerColumns: string}} settings
 */
export function columnCount(grid, settings) {
  return columns(grid?.clientWidth ?? 0, {
    layout: settings.layoutMode, density: settings.density, columns: settings.drawerColumns,
  });
}

/**
 * Sets the grid's layout and columns for its current width.
 * @param {HTMLElement} grid
 * @param {object} settings
 */
export function layoutCards(grid, settings) {
  const layout = settings.layoutMode === "rows" ? "rows" : "cards";
  grid.className = `grid ${layout}`;
  grid.style.gridTemplateColumns = layout === "cards" ? `repeat(${columnCount(grid, settings)}, minmax(0, 1fr))` : "";
}

// Puts exactly `nodes` in the grid, in order, moving only what is out of place.
function place(grid, nodes) {
  const wanted = new Set(nodes);
  for (const child of [...grid.childNodes]) if (!wanted.has(child)) child.remove();
  let at = grid.firstChild;
  for (const node of nodes) {
    if (node === at) at = at.nextSibling;
    else grid.insertBefore(node, at);
  }
}

/**
 * Draws rows as cards.
 * @param {HTMLElement} grid
 * @param {object[]} rows
 * @param {object} ctx the drawing context of cards.js
 * @param {{head?: (row: object, index: number, rows: object[]) => HTMLElement | null, empty: () => HTMLElement}} parts
 *   `head` answers an element to put above a row, or null
 */
export function drawCards(grid, rows, ctx, { head, empty }) {
  const next = new Map();
  const nodes = [];
  rows.forEach((row, index) => {
    const above = head?.(row, index, rows);
    if (above) nodes.push(above);
    const key = cardKey(row, index, ctx);
    let card = cards.get(row.id);
    if (!card || card.key !== key || next.has(row.id)) card = { node: build(row, index, ctx), key, row };
    card.row = row;
    card.node.dataset.index = String(index);
    next.set(row.id, card);
    nodes.push(card.node);
  });
  cards = next;
  drawnWith = ctx;
  place(grid, nodes.length ? nodes : [empty()]);
}

/**
 * Builds again the drawn cards of the rows a test picks whose key changed (a late app icon),
 * leaving every other card as it is.
 * @param {(row: object) => boolean} picks
 */
export function refreshCards(picks) {
  if (!drawnWith) return;
  for (const card of cards.values()) {
    if (!card.node.isConnected || !picks(card.row)) continue;
    const index = Number(card.node.dataset.index);
    const key = cardKey(card.row, index, drawnWith);
    if (key === card.key) continue;
    const node = build(card.row, index, drawnWith);
    const selected = card.node.classList.contains("selected");
    node.classList.toggle("selected", selected);
    node.setAttribute("aria-selected", String(selected));
    card.node.replaceWith(node);
    Object.assign(card, { node, key });
  }
}

/**
 * Marks the selected card and scrolls it into view by the least amount.
 * @param {number} selected
 */
export function markSelection(selected) {
  for (const card of document.querySelectorAll("#grid .card")) {
    const on = Number(card.dataset.index) === selected;
    card.classList.toggle("selected", on);
    card.setAttribute("aria-selected", String(on));
    if (on) card.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }
}

/**
 * A view that shows its rows as cards.
 * @param {(ask: {view: string, search: string}) => Promise<import("../registry.js").Loaded>} load
 * @param {{head?: (row: object, index: number, rows: object[]) => HTMLElement | null, empty?: () => HTMLElement}} [parts]
 *   `empty` draws the view's own empty state
 * @returns {import("../registry.js").View}
 */
export function cardView(load, { head, empty: ownEmpty } = {}) {
  const layout = (grid, page) => layoutCards(grid, page.state.settings);
  return {
    load,
    layout,
    draw(grid, page) {
      const { state } = page;
      layout(grid, page);
      const empty = ownEmpty ?? (() => emptyElement(state.view, state.search));
      drawCards(grid, state.rows, { ...state, now: Date.now() }, { head, empty });
      document.getElementById("search").placeholder = placeholderOf(state.view);
      markSelection(state.selected);
      return countText({ view: state.view, shown: state.rows.length, total: state.total });
    },
  };
}

// Apps' icons read after their cards were drawn: the cards whose icon changed are drawn again.
on("icon-arrived", () => refreshCards((row) => Boolean(row.source)));
