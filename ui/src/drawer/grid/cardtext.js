// What the drawer's cards say, without the DOM: the grid's columns, age words, highlighted parts,
// amounts, the count line and the empty state. Texts are English; the page translation turns them
// into the user's language as they are drawn.
import { en, fill, plural } from "../../kit/l10n.js";

/** Gap between cards and the narrowest card, in CSS pixels, by density. */
export const DENSITY = {
  relaxed: { gap: 14, narrowest: 240 },
  comfortable: { gap: 10, narrowest: 220 },
  compact: { gap: 5, narrowest: 200 },
};
export const MAX_COLUMNS = 6;

/** @param {string} density */
export function densityOf(density) {
  return Object.hasOwn(DENSITY, density) ? DENSITY[density] : DENSITY.relaxed;
}

/**
 * The number of card columns.
 * @param {number} width the grid's width
 * @param {{layout: string, density: string, columns: string}} look
 */
export function columns(width, look) {
  if (look.layout === "rows") return 1;
  const { gap, narrowest } = densityOf(look.density);
  const fit = Math.min(MAX_COLUMNS, Math.max(1, Math.floor((width - 2 * gap + gap) / (narrowest + gap))));
  const wanted = /^\d+$/.test(String(look.columns)) ? Number(look.columns) : 0;
  return wanted > 0 ? Math.min(wanted, fit) : fit;
}

/**
 * Age words from a time to now.
 * @param {string} ts ISO 8601
 * @param {number} now milliseconds
 * @returns {{pattern: string, value?: number}}
 */
export function ago(ts, now) {
  const then = Date.parse(ts);
  const seconds = (now - then) / 1000;
  if (!Number.isFinite(seconds) || seconds < 60) return { pattern: en("just now") };
  if (seconds < 3600) return { pattern: en("%@m ago"), value: Math.floor(seconds / 60) };
  if (seconds < 86400) return { pattern: en("%@h ago"), value: Math.floor(seconds / 3600) };
  return { pattern: en("%@d ago"), value: Math.floor(seconds / 86400) };
}

/** @param {{pattern: string, value?: number}} words */
export function agoText(words) {
  return words.value === undefined ? words.pattern : words.pattern.replace("%@", String(words.value));
}

/**
 * The search words that highlight: longer than one character, no ":", not starting with "-".
 * @param {string} query
 */
export function highlightWords(query) {
  return String(query ?? "")
    .split(/\s+/)
    .filter((w) => [...w].length > 1 && !w.includes(":") && !w.startsWith("-"));
}

/**
 * The text cut into plain and marked parts.
 * @param {string} text
 * @param {string} query
 * @returns {{text: string, mark: boolean}[]}
 */
export function highlightParts(text, query) {
  const words = highlightWords(query);
  if (!words.length || !text) return [{ text, mark: false }];
  const escaped = words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  const re = new RegExp(escaped.join("|"), "giu");
  const parts = [];
  let last = 0;
  for (const match of text.matchAll(re)) {
    if (match[0] === "") continue;
    if (match.index > last) parts.push({ text: text.slice(last, match.index), mark: false });
    parts.push({ text: match[0], mark: true });
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), mark: false });
  return parts.length ? parts : [{ text, mark: false }];
}

/**
 * The amount on a card's facts line.
 * @param {{type: string, preview: string, chars?: number, files?: string[]}} row
 */
export function amountText(row) {
  if (row.type === "image") {
    const size = /^\[Image\] (\d+)x(\d+)$/.exec(row.preview ?? "");
    return size ? `${size[1]} × ${size[2]}` : en("Picture");
  }
  if (row.type === "file") {
    const n = Array.isArray(row.files) ? row.files.length : 1;
    return plural(n, en("%@ file"), en("%@ files"));
  }
  return plural(row.chars ?? 0, en("%@ char"), en("%@ chars"));
}

const LINE_END = /\r\n|[\n\r\v\f\u0085\u2028\u2029]/gu;

/**
 * A preview of nothing but white space, drawn visibly: "·" for each space, "→" for each tab and "↵"
 * for each line end (which still breaks the line); null for any preview with something else in it.
 * @param {string} preview
 * @returns {string | null}
 */
export function whiteSpaceMarks(preview) {
  const text = String(preview ?? "");
  if (text === "" || !/^\s+$/u.test(text)) return null;
  return text.replace(LINE_END, "↵\n").replace(/[^\S\n]/gu, (c) => (c === "\t" ? "→" : "·"));
}

/**
 * The letter shown for a source application without an icon; "" for none.
 * @param {string} source
 */
export function sourceInitial(source) {
  let name = String(source ?? "").replace(/\.exe$/i, "");
  const dot = name.lastIndexOf(".");
  if (dot >= 0) name = name.slice(dot + 1);
  const first = [...name][0];
  return first ? first.toUpperCase() : "";
}

/** @param {number} n */
export function thousands(n) {
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/**
 * The count line, for views other than slots and vault.
 * @param {{view: string, shown: number, total: number}} state
 */
export function countText({ view, shown, total }) {
  if (view === "emoji") return fill(en("%@ emoji"), [thousands(shown)]);
  if (view === "stack") return plural(shown, en("%@ item"), en("%@ items"));
  if (view === "snippets") return plural(shown, en("%@ snippet"), en("%@ snippets"));
  if (total === 0) return "0 items";
  return fill(en("%@ of %@"), [shown, total]);
}

/** @param {string} view */
export function placeholderOf(view) {
  return view === "emoji" ? en("Search emoji: try “heart”, “fire”, “cat”") : en("Search clipboard");
}

/**
 * The empty state's icon, title and line (the stack view draws its own guide).
 * @param {string} view
 * @param {string} search
 * @returns {{icon: string, title: string, line: string}}
 */
export function emptyState(view, search) {
  const term = String(search ?? "").trim();
  if (view === "snippets" && !term) {
    return {
      icon: "sparkles",
      title: en("No snippets yet"),
      line: en("Save text you type often, then paste it from here. Ctrl+N makes one."),
    };
  }
  const searching = term !== "" && ["all", "snippets", "emoji"].includes(view);
  if (searching) {
    return {
      icon: "magnifier",
      title: fill(view === "emoji" ? en("No emoji match “%@”") : en("No results for “%@”"), [term]),
      line: en("Try a different term, or switch filters."),
    };
  }
  if (view === "frequent") {
    return {
      icon: "tray",
      title: en("No frequent clips yet"),
      line: en("A clip you copy three times or more shows here, the most copied first."),
    };
  }
  return { icon: "tray", title: en("Nothing here yet"), line: en("Clips you copy in this category appear here automatically.") };
}

/**
 * The words of a card's facts line.
 * @param {object} row
 * @param {{layout: string, view: string, kindName: string, now: number}} where
 */
export function factsText(row, { layout, view, kindName, now }) {
  if (view === "snippets") {
    const parts = [row.keyword ? row.keyword : en("No keyword")];
    if (row.copyCount > 0) parts.push(fill(en("used %@×"), [row.copyCount]));
    return parts.join("  ·  ");
  }
  const age = agoText(ago(row.ts, now));
  if (layout === "rows") return [kindName, age, amountText(row)].join(" · ");
  return [amountText(row), age].join("  ·  ");
}

/**
 * A file path's name and folder.
 * @param {string} path
 */
export function splitPath(path) {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return { name: path, folder: "" };
  return { name: path.slice(cut + 1), folder: path.slice(0, cut) };
}
