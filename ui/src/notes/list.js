// The sidebar (filters and tags) and the list of notes with its cards.
import { el, personal } from "../kit/dom.js";
import { iconElement } from "../kit/icons.js";
import { rpc } from "../bridge.js";
import { en } from "../kit/l10n.js";
import { go, list, shownTime, state, warn, words } from "./state.js";

/** Filters shown in the sidebar; the diagrams filter only while the host offers diagrams. */
export const FILTERS = [
  { id: "all", title: en("All Notes"), icon: "note" },
  { id: "favorites", title: en("Favorites"), icon: "star" },
  { id: "daily", title: en("Daily"), icon: "calendar" },
  { id: "tasks", title: en("Open tasks"), icon: "checkmark" },
  { id: "diagrams", title: en("Diagrams"), icon: "grid", diagrams: true },
];

const shownFilters = () => FILTERS.filter((f) => !f.diagrams || state.diagrams);

export const SORTS = [
  { id: "modified", title: en("Last edited") },
  { id: "created", title: en("Newest first") },
  { id: "oldest", title: en("Oldest first") },
  { id: "title", title: en("Title A to Z") },
  { id: "titleDescending", title: en("Title Z to A") },
];

const $ = (selector) => document.querySelector(selector);
let loads = 0;
let draws = 0;
// More than a tall window's list shows.
const FIRST_CARDS = 40;

/**
 * Asks the host for the list with the search, filter and sort in force. The question's number is taken
 * now: an answer to a question asked later wins, whichever comes first.
 * @returns {{ mine: number, answer: Promise<unknown> }}
 */
export function askList() {
  return { mine: ++loads, answer: rpc("notesList", { query: state.query, filter: state.filter, sort: state.sort }) };
}

/**
 * Loads the list with the search, filter and sort, then draws the sidebar and the cards.
 * @param {{ mine: number, answer: Promise<unknown> }} asked an `askList()` made earlier (the start asks while it reads the settings)
 */
export async function loadList(asked = askList()) {
  const { mine } = asked;
  let answer;
  try {
    answer = await asked.answer;
  } catch (reason) {
    warn("notesList")(reason);
    return;
  }
  // A slower, older answer never draws over a newer one.
  if (mine !== loads || answer === null || typeof answer !== "object") return;
  if (typeof answer.sort === "string") state.sort = answer.sort;
  state.items = list(answer.items);
  state.tags = list(answer.tags);
  state.counts = answer.counts && typeof answer.counts === "object" ? answer.counts : {};
  state.diagrams = answer.diagrams === true;
  drawSide();
  drawList();
}

function sideButton(id, glyph, title, count, own) {
  const button = el("button", state.filter === id ? "nb-filter on" : "nb-filter");
  button.type = "button";
  button.dataset.filter = id;
  const svg = iconElement(glyph);
  if (svg) button.append(svg);
  button.append(own ? personal("span", "nb-filter-title", title) : el("span", "nb-filter-title", title));
  button.append(el("span", "nb-filter-count", String(count)));
  button.addEventListener("click", () => {
    state.filter = id;
    loadList();
  });
  return button;
}

function drawSide() {
  const count = (id) => (Number.isFinite(state.counts[id]) ? state.counts[id] : 0);
  $(".nb-filters")?.replaceChildren(
    ...shownFilters().map((f) => sideButton(f.id, f.icon, f.title, count(f.id), false)),
  );
  const tags = state.tags.map((t) => sideButton("tag:" + words(t?.name), "tag", words(t?.name), Number(t?.count) || 0, true));
  $(".nb-tags")?.replaceChildren(...(tags.length ? tags : [el("div", "nb-side-note", en("Tags you give notes show here."))]));
  const tag = state.filter.startsWith("tag:");
  const title = $(".nb-list-title");
  if (title) {
    title.textContent = tag ? state.filter.slice(4) : FILTERS.find((f) => f.id === state.filter)?.title ?? en("All Notes");
    title.setAttribute("translate", tag ? "no" : "yes");
  }
  const diagrams = state.filter === "diagrams";
  const make = $(".nb-new");
  if (make) make.textContent = diagrams ? en("New diagram") : en("New note");
  const fromTemplate = $(".nb-from-template");
  if (fromTemplate instanceof HTMLElement) fromTemplate.hidden = diagrams;
}

/** The text of the empty list. */
export function emptyText() {
  if (state.query.trim() !== "") return en("No notes match.");
  if (state.filter === "all") return en("No notes yet. Press Ctrl N to write one.");
  if (state.filter === "diagrams") return en("No diagrams yet. Press Ctrl N to start one.");
  return en("Nothing here yet.");
}

function card(item) {
  const open = state.note?.meta?.id === item.id;
  const button = el("div", open ? "nb-card selected" : "nb-card");
  button.setAttribute("role", "option");
  button.setAttribute("aria-selected", String(open));
  button.dataset.id = words(item.id);
  const head = el("div", "nb-card-head");
  if (item.pinned === true) {
    const pin = el("span", "nb-card-mark");
    pin.title = en("Pinned");
    const svg = iconElement("pin-fill");
    if (svg) pin.append(svg);
    head.append(pin);
  }
  const icon = words(item.icon);
  head.append(personal("span", "nb-card-title", icon ? `${icon} ${words(item.title)}` : words(item.title)));
  if (item.favorite === true) {
    const star = el("span", "nb-card-mark star");
    star.title = en("Favorite");
    const svg = iconElement("star");
    if (svg) star.append(svg);
    head.append(star);
  }
  button.append(head);
  if (words(item.preview)) button.append(personal("div", "nb-card-preview", item.preview));
  const meta = el("div", "nb-card-meta");
  meta.append(personal("span", "nb-card-time", shownTime(item.modifiedAt)));
  if (words(item.tasks)) meta.append(el("span", "nb-card-tasks", item.tasks));
  for (const tag of list(item.tags).slice(0, 3)) meta.append(personal("span", "nb-card-tag", words(tag)));
  button.append(meta);
  button.addEventListener("click", () => go.openNote(item.id));
  return button;
}

/** Draws the cards from the state; the open note's card is selected. */
export function drawList() {
  const box = $(".nb-list");
  if (!box) return;
  const count = $(".nb-list-count");
  if (count) count.textContent = String(state.items.length);
  const mine = ++draws;
  if (state.items.length === 0) {
    box.replaceChildren(el("div", "nb-empty", emptyText()));
    return;
  }
  // The cards a window shows first are drawn at once, the rest in a task of their own after the next
  // frame: a thousand cards made and laid out before it kept the window from opening for a third of a second.
  const items = state.items;
  box.replaceChildren(...items.slice(0, FIRST_CARDS).map(card));
  if (items.length <= FIRST_CARDS) return;
  requestAnimationFrame(() =>
    setTimeout(() => {
      if (mine !== draws) return;
      box.append(...items.slice(FIRST_CARDS).map(card));
    }),
  );
}

/** Marks the open note's card, without drawing the list again. */
export function markSelected() {
  for (const c of document.querySelectorAll(".nb-card")) {
    const on = c instanceof HTMLElement && c.dataset.id === state.note?.meta?.id;
    c.classList.toggle("selected", on);
    c.setAttribute("aria-selected", String(on));
  }
}

/**
 * Opens the note before or after the open one (↑ and ↓ in the list); at the ends it stays.
 * @param {number} step
 */
export function stepList(step) {
  if (state.items.length === 0) return;
  const at = state.items.findIndex((item) => item.id === state.note?.meta?.id);
  const next = at < 0 ? (step > 0 ? 0 : state.items.length - 1) : Math.min(state.items.length - 1, Math.max(0, at + step));
  if (next === at) return;
  const id = state.items[next].id;
  go.openNote(id, { keepFold: true }).then(() => document.querySelector(`.nb-card[data-id="${CSS.escape(id)}"]`)?.scrollIntoView({ block: "nearest" }));
}

