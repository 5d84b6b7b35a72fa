// The suggestion list under the search field: while a word is typed it offers the filters that word
// could mean, and Tab turns the word into that filter's operator. Labels are put in as text nodes,
// never markup: an application's name is whatever the window said it was.
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill } from "../../kit/l10n.js";
import { wrapIndex } from "../../kit/menus.js";
import { FILTER_OPTIONS, appOperator, filterOn, tokens } from "./filters.js";

const OPERATOR_WORDS = ["type:", "has:", "app:", "after:", "before:"];
const NO_FILTERS = new Set(["emoji", "slots", "stack", "vault"]);
const MOST = 6;
const BELOW = 6;
const LEAST_WIDTH = 280;
const MOST_WIDTH = 460;
const SOURCES_FRESH_MS = 30_000;
const KINDS = { Type: en("Type"), Date: en("Date"), Contains: en("Contains"), App: en("App") };

/** @typedef {{label: string, operator: string, icon: string, kind: string}} Suggestion */

/**
 * True on the views whose search takes filters.
 * @param {string} view
 */
export function takesFilters(view) {
  return !NO_FILTERS.has(view);
}

/**
 * Everything the list can offer, in its order: types, dates, contents, then one entry per source.
 * @param {string[]} sources
 * @returns {Suggestion[]}
 */
export function vocabulary(sources) {
  const fixed = FILTER_OPTIONS.map((o) => ({
    // "Has Link" is drawn in English; the page translation looks the kind up as the value.
    label: o.section === "Contains" ? fill(en("Has %@"), [o.title]) : o.title,
    operator: o.operator,
    icon: o.icon,
    kind: KINDS[o.section],
  }));
  const apps = sources.map((name) => ({ label: name, operator: appOperator(name), icon: "grid", kind: KINDS.App }));
  return [...fixed, ...apps];
}

/**
 * The word being typed: the run of non-space characters at the very end ("" after white space).
 * @param {string} query
 */
export function typedWord(query) {
  return /\S+$/.exec(query)?.[0] ?? "";
}

const valueOf = (operator) => operator.slice(operator.indexOf(":") + 1).replaceAll('"', "").toLowerCase();
const wordsOf = (label) => label.toLowerCase().split(/\s+/);

function matches(entry, needle) {
  if (needle === "") return true;
  return entry.label.toLowerCase().startsWith(needle)
    || wordsOf(entry.label).some((w) => w.startsWith(needle))
    || valueOf(entry.operator).startsWith(needle);
}

/**
 * What the word at the end of the search could mean: at most six entries, those whose label starts
 * with the typed text first.
 * @param {string} query
 * @param {string[]} sources
 * @returns {Suggestion[]}
 */
export function suggestions(query, sources) {
  const text = String(query ?? "");
  const word = typedWord(text);
  if (word === "") return [];
  const before = text.slice(0, text.length - word.length);
  const typed = word.toLowerCase();
  let candidates = vocabulary(sources);
  let needle = typed;
  const opWord = OPERATOR_WORDS.find((w) => typed.startsWith(w));
  if (opWord) {
    const whole = candidates.some((e) => tokens(e.operator).some((t) => t.toLowerCase() === typed));
    if (whole) return [];
    candidates = candidates.filter((e) => tokens(e.operator).some((t) => t.toLowerCase().startsWith(opWord)));
    needle = typed.slice(opWord.length).replace(/^"/, "");
  } else if (typed.includes(":")) {
    return [];
  }
  const kept = candidates.filter((e) => !filterOn(before, e.operator) && matches(e, needle));
  const first = kept.filter((e) => e.label.toLowerCase().startsWith(needle));
  return [...first, ...kept.filter((e) => !first.includes(e))].slice(0, MOST);
}

/**
 * The search with its last word replaced by the operator and a space.
 * @param {string} query
 * @param {string} operator
 */
export function applySuggestion(query, operator) {
  const text = String(query ?? "");
  return `${text.slice(0, text.length - typedWord(text).length)}${operator} `;
}

/**
 * A label cut for drawing: the typed part plain, the rest bold, when the label or one of its words
 * starts with what was typed; else the whole label plain.
 * @param {string} label
 * @param {string} needle
 * @returns {{text: string, bold: boolean}[]}
 */
export function labelParts(label, needle) {
  const low = label.toLowerCase();
  const n = needle.toLowerCase();
  let at = -1;
  if (n !== "") {
    const starts = [0, ...[...low.matchAll(/\s+/g)].map((m) => m.index + m[0].length)];
    at = starts.find((i) => low.startsWith(n, i)) ?? -1;
  }
  if (at < 0) return [{ text: label, bold: false }];
  return [
    { text: label.slice(0, at), bold: true },
    { text: label.slice(at, at + n.length), bold: false },
    { text: label.slice(at + n.length), bold: true },
  ].filter((p) => p.text !== "");
}

// The needle the label parts are cut by: the typed word without an operator word or opening quote.
function needleOf(query) {
  const word = typedWord(query).toLowerCase();
  const opWord = OPERATOR_WORDS.find((w) => word.startsWith(w));
  return opWord ? word.slice(opWord.length).replace(/^"/, "") : word;
}

// ---- the list ----

/**
 * Attaches the suggestion list to the search field. Its keys run before the drawer's own.
 * @param {HTMLInputElement} field
 * @param {object} options
 * @param {() => boolean} options.shown the list is switched on (`searchAutoSuggest`)
 * @param {() => boolean} options.filters the current view takes filters
 * @param {() => Promise<string[]>} options.sources reads the application names
 */
export function attachSuggestions(field, options) {
  /** @type {HTMLElement | null} */
  let list = null;
  /** @type {Suggestion[]} */
  let shown = [];
  let lit = 0;
  // Set once ↑ or ↓ moved the highlight: Return then means the highlighted row, not a paste.
  let steered = false;
  let sources = /** @type {string[]} */ ([]);
  let sourcesAt = -Infinity;
  let asking = false;
  // Whether the last word was typed on a view that takes filters (typing may switch the view).
  let typedOnFilters = false;
  // The last Tab: the text it produced, the text before the word and the candidates it chose from.
  let lastTab = null;

  const close = () => {
    list?.remove();
    list = null;
    shown = [];
  };

  function freshSources() {
    if (asking || Date.now() - sourcesAt < SOURCES_FRESH_MS) return;
    asking = true;
    options.sources().then((names) => {
      sources = names;
      sourcesAt = Date.now();
    }, () => {
      sourcesAt = Date.now();
    }).finally(() => {
      asking = false;
      recompute();
    });
  }

  function row(entry, index, needle) {
    const r = el("div", "suggest-row");
    r.setAttribute("role", "option");
    r.setAttribute("aria-selected", String(index === lit));
    r.classList.toggle("selected", index === lit);
    r.title = entry.kind;
    const glyph = el("span", "suggest-glyph");
    const svg = iconElement(entry.icon);
    if (svg) glyph.append(svg);
    const label = el("span", "suggest-label");
    if (entry.kind === KINDS.App) {
      label.setAttribute("translate", "no");
      for (const part of labelParts(entry.label, needle)) label.append(part.bold ? el("b", "", part.text) : document.createTextNode(part.text));
    } else {
      // A filter's words are one text: split around the typed letters no language could translate them.
      label.textContent = entry.label;
    }
    const op = el("span", "suggest-op", entry.operator);
    op.setAttribute("translate", "no");
    r.append(glyph, label, op);
    if (index === lit) r.append(el("span", "keycap", "Tab"));
    r.addEventListener("click", () => apply(entry, null));
    return r;
  }

  function draw() {
    if (!list) {
      list = el("div", "suggest");
      list.setAttribute("role", "listbox");
      list.setAttribute("aria-label", en("Filter suggestions"));
      // A press on the list keeps the focus in the field, so the click that follows still counts.
      list.addEventListener("mousedown", (event) => event.preventDefault());
      const host = document.querySelector("main.drawer") ?? document.body;
      host.append(list);
      const box = host.getBoundingClientRect();
      const f = field.getBoundingClientRect();
      list.style.left = `${f.left - box.left - host.clientLeft}px`;
      list.style.top = `${f.bottom - box.top - host.clientTop + BELOW}px`;
      list.style.minWidth = `${Math.min(MOST_WIDTH, Math.max(LEAST_WIDTH, f.width))}px`;
    }
    const needle = needleOf(field.value);
    list.replaceChildren(...shown.map((entry, i) => row(entry, i, needle)), el("div", "suggest-foot", en("↑↓ choose · Tab adds · esc closes")));
  }

  function recompute() {
    const found = options.shown() && typedOnFilters && document.activeElement === field ? suggestions(field.value, sources) : [];
    if (found.length === 0) {
      close();
      return;
    }
    shown = found;
    lit = 0;
    steered = false;
    draw();
  }

  // Replaces the last word with the entry's operator; `cycle` keeps what the next Tab swaps between.
  function apply(entry, cycle) {
    const before = field.value.slice(0, field.value.length - typedWord(field.value).length);
    field.value = `${before}${entry.operator} `;
    field.setSelectionRange(field.value.length, field.value.length);
    lastTab = cycle ? { ...cycle, before, text: field.value } : null;
    close();
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }

  function onTab(event) {
    if (lastTab && lastTab.text === field.value && lastTab.candidates.length > 1) {
      const index = wrapIndex(lastTab.index, event.shiftKey ? -1 : 1, lastTab.candidates.length);
      field.value = lastTab.before;
      apply(lastTab.candidates[index], { candidates: lastTab.candidates, index });
      return true;
    }
    const candidates = list ? shown : suggestions(field.value, sources);
    const end = field.value.length;
    if (candidates.length === 0 || field.selectionStart !== end || field.selectionEnd !== end) return false;
    const index = list ? lit : 0;
    apply(candidates[index], { candidates, index });
    return true;
  }

  field.addEventListener("input", () => {
    typedOnFilters = options.filters();
    freshSources();
    recompute();
  });
  field.addEventListener("blur", close);
  field.addEventListener("keydown", (event) => {
    const stop = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (list && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      stop();
      lit = wrapIndex(lit, event.key === "ArrowDown" ? 1 : -1, shown.length);
      steered = true;
      draw();
    } else if (list && event.key === "Escape") {
      stop();
      close();
    } else if (event.key === "Enter" && list && steered && !event.ctrlKey && !event.altKey && !event.metaKey) {
      // A chosen row goes into the search as Tab puts it; the drawer must not paste a clip instead.
      stop();
      apply(shown[lit], { candidates: shown, index: lit });
    } else if (event.key === "Enter") {
      close();
    } else if (event.key === "Tab" && !event.ctrlKey && !event.altKey && !event.metaKey && options.filters()) {
      if (onTab(event)) stop();
    }
  });
}
