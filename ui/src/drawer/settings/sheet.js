// The settings sheet: a modal panel in the drawer page with a searchable page list beside the
// current page. Pages hand over plain rows; the sheet dresses them (cards, badges, info buttons),
// so every page looks alike without knowing about each other.
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, L, onLanguage, translateNow } from "../../kit/l10n.js";
import { send } from "../events.js";
import { pageView, pageViews } from "./pages.js";

/**
 * @typedef {{group: string, id: string, title: string, glyph: string, subtitle: string, words: string}} SheetPage
 */

/** The pages in sidebar order; `group` names the group a page opens. @type {readonly SheetPage[]} */
export const PAGES = Object.freeze([
  {
    group: en("Library"), id: "sessions", title: en("Sessions"), glyph: "clock",
    subtitle: en("Quillmoor groups your history into work sessions by idle gaps, so you can find everything you copied in one sitting. Save the ones worth keeping."),
    words: "sittings saved history",
  },
  {
    group: en("Library"), id: "stats", title: en("Stats"), glyph: "chart",
    subtitle: en("How you use Quillmoor, counted on this computer and never sent anywhere."),
    words: "statistics usage copies reused",
  },
  {
    group: en("Picker"), id: "general", title: en("General"), glyph: "sliders",
    subtitle: en("How the drawer opens, pastes and searches."),
    words: "launch login paste front join marked keywords expand quick palette remember filters pin top search inside pause capture",
  },
  {
    group: en("Picker"), id: "shortcuts", title: en("Shortcuts"), glyph: "keyboard",
    subtitle: en("Change the global keyboard shortcuts to whatever you like."),
    words: "hotkeys keys open emoji restore paste stack snippets slots labels",
  },
  {
    group: en("Picker"), id: "actions", title: en("Quick actions"), glyph: "wand-stars",
    subtitle: en("One-tap buttons on the clip you've selected. Turn each on or off."),
    words: "qr code markdown regex table csv chart transform edit type keystrokes link folder pictures copy text scan barcode redact spelling calculate timestamp order",
  },
  {
    group: en("Picker"), id: "look", title: en("Appearance"), glyph: "circle-half",
    subtitle: en("Match your computer or force a look."),
    words: "look theme light dark background tint layout cards rows glass",
  },
  {
    group: en("Picker"), id: "hover", title: en("Hover effects"), glyph: "wand",
    subtitle: en("How cards, buttons and menu rows light up under the pointer."),
    words: "hover glow grain lift spotlight",
  },
  {
    group: en("Automation"), id: "rules", title: en("Rules"), glyph: "merge",
    subtitle: en("Act on what you copy, automatically: label it, pin it, clean it, time it out, or skip it."),
    words: "capture rules automation",
  },
  {
    group: en("Data & safety"), id: "privacy", title: en("Capture & privacy"), glyph: "lock-fill",
    subtitle: en("Control what gets saved to your history."),
    words: "secrets passwords mask sensitive tracking links screen sharing exclude apps screenshots recordings folders",
  },
  {
    group: en("Data & safety"), id: "history", title: en("Storage"), glyph: "tray",
    subtitle: en("Where your storage is going, and how much to keep."),
    words: "disk limits keep days maximum size history",
  },
  {
    group: en("Data & safety"), id: "backups", title: en("Backup"), glyph: "arrow-up-down",
    subtitle: en("Export your clip history, or restore it from a backup."),
    words: "restore export csv json passphrase",
  },
  {
    group: en("Quillmoor"), id: "about", title: en("About"), glyph: "info",
    subtitle: en("Version and links."),
    words: "version update download feedback bug feature coffee website privacy terms",
  },
]);

/** Badges by label, first match wins (case-insensitive substrings). @type {readonly [string[], string][]} */
export const ROW_GLYPHS = Object.freeze([
  [["login"], "power"],
  [["paste to", "paste stack", "paste"], "paste"],
  [["join", "merge"], "merge"],
  [["keyword", "expand"], "keyboard"],
  [["palette"], "grid"],
  [["filter"], "funnel"],
  [["pin"], "pin"],
  [["search"], "magnifier"],
  [["pause"], "pause"],
  [["glass", "appearance", "theme", "look"], "circle-half"],
  [["layout", "cards", "rows"], "rows"],
  [["background", "tint"], "sparkles"],
  [["secret", "password", "private", "sensitive", "mask"], "lock-fill"],
  [["link"], "link"],
  [["screen"], "eye"],
  [["keep", "limit", "storage", "clips stored", "maximum"], "tray"],
  [["restore"], "undo"],
  [["backup"], "tray-down-fill"],
  [["export"], "doc"],
  [["shortcut", "hotkey", "open", "restore", "key"], "keyboard"],
  [["slot"], "grid-3x3-fill"],
  [["emoji"], "face-smiling"],
  [["snippet"], "sparkles"],
  [["rule"], "merge"],
]);

/**
 * The badge of a row without a glyph of its own.
 * @param {string} label
 * @param {string} pageGlyph
 */
export function rowGlyph(label, pageGlyph) {
  const text = String(label ?? "").toLowerCase();
  return ROW_GLYPHS.find(([patterns]) => patterns.some((p) => text.includes(p)))?.[1] ?? pageGlyph;
}

/**
 * The pages the sidebar lists for a search text: title, search words and subtitle, in English and
 * as translated, contain the trimmed lower-cased text.
 * @param {string} query
 * @param {(text: string) => string} [translated]
 * @returns {SheetPage[]}
 */
export function pagesMatching(query, translated = L) {
  const needle = String(query ?? "").trim().toLowerCase();
  if (needle === "") return [...PAGES];
  return PAGES.filter((page) => {
    const hay = [page.title, page.words, page.subtitle, translated(page.title), translated(page.subtitle)];
    return hay.join(" ").toLowerCase().includes(needle);
  });
}

const drawOf = (id) => pageView(id)?.draw ?? null;

const pageOf = (id) => PAGES.find((page) => page.id === id) ?? null;

// Sheet state: kept between openings and redraws.
let current = "general";
let query = "";
let drawing = 0;
/** @type {{button: HTMLElement, pop: HTMLElement} | null} */
let popover = null;

const $ = (id) => document.getElementById(id);
const warn = (what) => warnFailure("settings", what);

/** @returns {boolean} */
export function sheetOpen() {
  const sheet = $("sheet");
  return sheet !== null && !sheet.hidden;
}

function leave(id) {
  pageView(id)?.leave?.();
}

function leaveAll() {
  for (const view of pageViews()) view.leave?.();
}

/**
 * Shows the sheet on a page and draws it.
 * @param {string} [page] a page id; "" for the page it was last left on; an unknown id shows General
 * @returns {Promise<void>}
 */
export function openSheet(page = "") {
  const next = page === "" || page === undefined || page === null ? current : pageOf(page) ? page : "general";
  if (next !== current) leave(current);
  current = next;
  $("sheet").hidden = false;
  return renderSheet().then(() => focusPageItem(current));
}

/** Hides the sheet, dropping the pages' pending state, and tells the page (`sheet-closed`). */
export function closeSheet() {
  if (!sheetOpen()) return;
  leaveAll();
  closePopover();
  $("sheet").hidden = true;
  send("sheet-closed");
  $("search")?.focus();
}

function choosePage(id) {
  if (id !== current) leave(current);
  current = id;
  return renderSheet().then(() => focusPageItem(id));
}

// ---- the sidebar ----

function pageItem(page) {
  const item = el("button", page.id === current ? "sheet-page on" : "sheet-page");
  item.type = "button";
  item.dataset.page = page.id;
  if (page.id === current) item.setAttribute("aria-current", "page");
  const glyph = iconElement(page.glyph);
  if (glyph) item.append(glyph);
  item.append(el("span", "sheet-page-title", page.title));
  item.addEventListener("click", () => void choosePage(page.id).catch(warn("page")));
  item.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    const items = [...$("sheet-pages").querySelectorAll(".sheet-page")];
    const at = items.indexOf(item);
    if (event.key === "ArrowUp" && at === 0) $("sheet-search").focus();
    else items[Math.max(0, Math.min(items.length - 1, at + (event.key === "ArrowUp" ? -1 : 1)))]?.focus();
  });
  return item;
}

function drawSidebar() {
  const list = $("sheet-pages");
  const shown = pagesMatching(query);
  const parts = [];
  let group = null;
  for (const page of shown) {
    if (page.group !== group) {
      group = page.group;
      parts.push(el("div", "sheet-group", group));
    }
    parts.push(pageItem(page));
  }
  if (shown.length === 0) parts.push(el("div", "sheet-none", en("No settings match")));
  list.replaceChildren(...parts);
}

function focusPageItem(id) {
  $("sheet-pages")?.querySelector(`.sheet-page[data-page="${id}"]`)?.focus();
}

function onSearchKey(event) {
  if (event.key === "Enter") {
    event.preventDefault();
    const first = pagesMatching(query)[0];
    if (first) void choosePage(first.id).catch(warn("page"));
  } else if (event.key === "ArrowDown") {
    event.preventDefault();
    $("sheet-pages").querySelector(".sheet-page")?.focus();
  }
}

// ---- info popovers ----

const POP_INSET = 12;
const POP_LEFT = 14;
const POP_GAP = 8;
// A long explanation that fits neither above nor below its button at the usual width is laid out
// this much wider before it is left to scroll.
const POP_WIDE = 460;

/**
 * Where an info popover goes in its sheet card: below its button when it fits there, else above,
 * else on the roomier side with its height cut to that room (it scrolls), always inside the card.
 * Coordinates are the card's.
 * @param {{left: number, top: number, bottom: number}} button
 * @param {{width: number, height: number}} pop
 * @param {{width: number, height: number}} card
 * @returns {{left: number, top: number, above: boolean, maxHeight: number | null}}
 */
export function popoverPlace(button, pop, card) {
  const left = Math.max(POP_INSET, Math.min(button.left - POP_LEFT, card.width - pop.width - POP_INSET));
  const below = card.height - POP_INSET - (button.bottom + POP_GAP);
  const overhead = button.top - POP_GAP - POP_INSET;
  if (pop.height <= below) return { left, top: button.bottom + POP_GAP, above: false, maxHeight: null };
  if (pop.height <= overhead) return { left, top: button.top - POP_GAP - pop.height, above: true, maxHeight: null };
  if (below >= overhead) return { left, top: button.bottom + POP_GAP, above: false, maxHeight: Math.max(0, below) };
  const room = Math.max(0, overhead);
  return { left, top: button.top - POP_GAP - room, above: true, maxHeight: room };
}

function closePopover() {
  if (!popover) return;
  popover.pop.remove();
  popover.button.setAttribute("aria-expanded", "false");
  popover = null;
}

function openPopover(button, name, text) {
  const card = button.closest(".sheet-card");
  const pop = el("div", "info-pop");
  pop.setAttribute("role", "note");
  pop.append(el("div", "info-pop-name", name), el("div", "info-pop-text", text));
  card.append(pop);
  translateNow(pop);
  // A button half scrolled out of the page is brought in first, so the popover points at it.
  button.scrollIntoView({ block: "nearest" });
  const box = card.getBoundingClientRect();
  const at = button.getBoundingClientRect();
  const from = { left: at.left - box.left, top: at.top - box.top, bottom: at.bottom - box.top };
  const fits = (spot) => spot.maxHeight === null;
  let spot = popoverPlace(from, { width: pop.offsetWidth, height: pop.offsetHeight }, box);
  if (!fits(spot)) {
    pop.style.maxWidth = `${Math.min(POP_WIDE, box.width - 2 * POP_INSET)}px`;
    spot = popoverPlace(from, { width: pop.offsetWidth, height: pop.offsetHeight }, box);
  }
  pop.classList.toggle("above", spot.above);
  pop.style.left = `${spot.left}px`;
  pop.style.top = `${spot.top}px`;
  if (spot.maxHeight !== null) pop.style.maxHeight = `${spot.maxHeight}px`;
  pop.style.setProperty("--arrow-x", `${at.left + at.width / 2 - box.left - spot.left}px`);
  button.setAttribute("aria-expanded", "true");
  popover = { button, pop };
}

/**
 * A button beside a name that shows its explanation.
 * @param {string} name shown, translated
 * @param {string} text the explanation
 */
function infoButton(name, text) {
  const button = el("button", "info-button");
  button.type = "button";
  const label = fill(en("About %@"), [name]);
  button.setAttribute("aria-label", label);
  button.title = label;
  button.setAttribute("aria-expanded", "false");
  const glyph = iconElement("info");
  if (glyph) button.append(glyph);
  button.addEventListener("click", () => {
    const same = popover?.button === button;
    closePopover();
    if (!same) openPopover(button, name, text);
  });
  return button;
}

// ---- dressing ----

const CARD_ROWS = ["set-row", "set-indent", "set-confirm", "session"];
// A chart, heat map, storage breakdown or bar list: a padded card of its own.
const PANELS = ["set-panel", "stats-days", "stats-heat"];
const BAR_ROWS = "stats-barrow";
const STACKED = ["choice"];

const hasAny = (node, classes) => classes.some((name) => node.classList.contains(name));

function badge(glyph) {
  const box = el("span", "set-badge");
  box.setAttribute("aria-hidden", "true");
  const svg = iconElement(glyph);
  if (svg) box.append(svg);
  return box;
}

// A row's badge, and its first detail line moved into an info button beside its label.
function dressRow(row, pageGlyph) {
  const label = row.querySelector(".set-words > .set-label");
  const name = label?.textContent ?? "";
  const glyph = row.dataset.glyph || rowGlyph(name, pageGlyph);
  if (!label) {
    row.prepend(badge(glyph));
    return;
  }
  const headline = el("div", "set-headline");
  label.replaceWith(headline);
  headline.append(label);
  const detail = headline.nextElementSibling;
  if (detail?.classList.contains("set-detail") && !detail.classList.contains("warn")) {
    const text = detail.textContent.trim();
    detail.remove();
    if (text !== "") headline.append(infoButton(name, text));
  }
  if (hasAny(row, STACKED)) headline.prepend(badge(glyph));
  else row.prepend(badge(glyph));
}

/**
 * Dresses a page's elements: rows gathered into cards, panels padded, notes into info buttons.
 * @param {HTMLElement[]} elements
 * @param {SheetPage} page
 * @param {HTMLElement} head the page head, which takes a leading note
 * @returns {HTMLElement[]}
 */
function dress(elements, page, head) {
  const out = [];
  let card = null;
  let titled = head.querySelector(".sheet-page-name");
  const rest = [...elements];
  if (rest[0]?.classList.contains("set-note")) {
    const lead = rest.shift();
    titled.append(infoButton(page.title, lead.textContent));
  }
  for (const node of rest) {
    if (hasAny(node, CARD_ROWS)) {
      if (!card || card.classList.contains("padded")) out.push((card = el("div", "set-card")));
      dressRow(node, page.glyph);
      card.append(node);
      continue;
    }
    if (node.classList.contains(BAR_ROWS)) {
      if (!card || !card.classList.contains("bars")) out.push((card = el("div", "set-card padded bars")));
      card.append(node);
      continue;
    }
    card = null;
    if (hasAny(node, PANELS)) {
      const own = el("div", "set-card padded");
      own.append(node);
      out.push(own);
    } else if (node.classList.contains("set-note") && node.classList.contains("explain")) {
      const name = titled === head.querySelector(".sheet-page-name") ? page.title : titled.textContent;
      titled.append(infoButton(name, node.textContent));
    } else {
      if (node.classList.contains("set-group-title")) {
        const line = el("div", "set-group-line");
        line.append(node);
        titled = line;
        out.push(line);
        continue;
      }
      out.push(node);
    }
  }
  return out;
}

function pageHead(page) {
  const head = el("div", "sheet-page-head");
  const line = el("div", "sheet-page-name");
  line.append(el("h2", "", page.title));
  head.append(line, el("p", "sheet-subtitle", page.subtitle));
  return head;
}

/**
 * Draws the current page again from fresh `settings`. A failed `settings` leaves the sheet as it
 * was; a page whose own host call fails is not drawn.
 * @returns {Promise<void>}
 */
export async function renderSheet() {
  const mine = ++drawing;
  const page = pageOf(current) ?? pageOf("general");
  try {
    await rpc("settings");
  } catch (error) {
    warn("settings")(error);
    return;
  }
  const draw = drawOf(page.id);
  let elements = [];
  if (draw) {
    try {
      elements = await draw(renderSheet);
    } catch (error) {
      warn(page.id)(error);
      if (mine !== drawing) return;
      const body = $("sheet-body");
      if (body.dataset.page === page.id) return;
      elements = [];
    }
  }
  if (mine !== drawing || !sheetOpen()) return;
  closePopover();
  $("sheet-title").textContent = en("Settings");
  const body = $("sheet-body");
  const scroll = body.dataset.page === page.id ? body.scrollTop : 0;
  const head = pageHead(page);
  body.replaceChildren(head, ...dress(elements, page, head));
  body.dataset.page = page.id;
  body.scrollTop = scroll;
  const searching = document.activeElement === $("sheet-search");
  drawSidebar();
  if (searching) $("sheet-search").focus();
}

// ---- wiring ----

/**
 * The open sheet's share of the drawer's keys (the drawer's own are off meanwhile): Esc closes the
 * info popover, else the sheet.
 * @param {KeyboardEvent} event
 */
export function sheetKey(event) {
  if (event.key !== "Escape") return;
  event.preventDefault();
  if (popover) closePopover();
  else closeSheet();
}

/** Wires the sheet element once, as the sheet first loads. */
export function installSheet() {
  const sheet = $("sheet");
  onLanguage(() => {
    if (sheetOpen() && pageView(current)?.formats) void renderSheet();
  });
  $("sheet-close").addEventListener("click", () => closeSheet());
  sheet.addEventListener("click", (event) => {
    if (event.target === sheet) closeSheet();
  });
  document.addEventListener("pointerdown", (event) => {
    if (popover && !popover.pop.contains(event.target) && !popover.button.contains(event.target)) closePopover();
  }, true);
  const search = $("sheet-search");
  search.addEventListener("input", () => {
    query = search.value;
    drawSidebar();
  });
  search.addEventListener("keydown", onSearchKey);
}
