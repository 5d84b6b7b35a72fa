// Page translations. Pages write English; this module translates what they draw, watching the
// document. A text with values ("%@ of %@") is matched against the table's patterns, so callers
// never ask for translations themselves. Elements marked translate="no" (what a person wrote or
// copied) are left alone. With no table loaded every text stays English.

/**
 * Marks an English text a person will see that is drawn as it is (the module translates it on the
 * page) or handed on (a table entry, a pattern filled later). Returns the text unchanged; the
 * extractor (scripts/l10n-extract.mjs) finds the texts given to it.
 * @template {string} T
 * @param {T} text
 * @returns {T}
 */
export const en = (text) => text;

/** The choices of the Language menu, in order; "" is "System". */
export const LANGUAGES = [
  ["", en("System")], ["en", "English"], ["de", "Deutsch"], ["es", "Español"], ["fr", "Français"],
  ["it", "Italiano"], ["ja", "日本語"], ["ko", "한국어"], ["nl", "Nederlands"], ["pl", "Polski"],
  ["pt-BR", "Português (Brasil)"], ["ru", "Русский"], ["sv", "Svenska"], ["tr", "Türkçe"],
  ["uk", "Українська"], ["zh-Hans", "简体中文"], ["zh-Hant", "繁體中文"],
];
const SUPPORTED = new Set(LANGUAGES.map(([code]) => code).filter(Boolean));
const QUOTES = ["\u201C", '"', "'", "\u2018", "\u00AB", "\u201E"];
const LETTER = /\p{L}/u;
const ATTRIBUTES = ["title", "placeholder", "aria-label", "alt"];
// A <kbd> holds key caps, which stay as the keyboard names them.
const SKIPPED = new Set(["SCRIPT", "STYLE", "TEXTAREA", "CODE", "PRE", "KBD"]);
const SVG_NS = "http://www.w3.org/2000/svg";

/**
 * @typedef {object} Pattern
 * @property {RegExp} re
 * @property {string} translation
 * @property {boolean[]} quoted
 * @property {number} length the expression's, for the order
 * @property {string} head the fixed text before the first value
 * @property {string} tail the fixed text after the last value
 * @property {number} least the shortest text the pattern can match
 */

/**
 * A compiled table: the exact map and the patterns, longest expression first.
 * @typedef {{exact: Map<string, string>, patterns: Pattern[]}} Compiled
 */

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * Compiles a flat table of English text to translation.
 * @param {Record<string, string>} table
 * @returns {Compiled}
 */
export function compileTable(table) {
  const exact = new Map();
  const patterns = [];
  for (const [key, value] of Object.entries(table ?? {})) {
    if (typeof value !== "string") continue;
    exact.set(key, value);
    if (!key.includes("%@")) continue;
    const pieces = key.split("%@");
    const quoted = pieces.slice(0, -1).map((piece) => QUOTES.some((q) => piece.endsWith(q)));
    const source = "^" + pieces.map(escape).join("([^·]+?)") + "$";
    // The fixed start and end let most texts pass a pattern without running it.
    const head = pieces[0];
    const tail = pieces[pieces.length - 1];
    const least = head.length + tail.length + pieces.length - 1;
    patterns.push({ re: new RegExp(source, "u"), translation: value, quoted, length: source.length, head, tail, least });
  }
  // Stable sort: equal lengths keep table order.
  patterns.sort((a, b) => b.length - a.length);
  return { exact, patterns };
}

/**
 * Fills a template: each "%@" takes the next value (none left: nothing), "%N$@" takes value N
 * without moving the turn. A number that names no value ("%0$@", one above the values) is a fault of
 * the table and stays as written, as in the shell's fill_placeholders.
 * @param {string} template
 * @param {unknown[]} values
 */
export function fill(template, values) {
  let turn = 0;
  return template.replace(/%(\d+)\$@|%@/g, (whole, number) => {
    if (number !== undefined) {
      const n = Number(number);
      return n >= 1 && n <= values.length ? String(values[n - 1]) : whole;
    }
    const value = values[turn++];
    return value === undefined ? "" : String(value);
  });
}

/**
 * The English form for a count: `one` for exactly one, `other` for any other count (0 too). Both
 * forms are texts of the tables like any other, so the page translation finds "1 clip" under
 * "%@ clip" and "3 clips" under "%@ clips".
 * @param {number} count
 * @param {string} one as "%@ clip"
 * @param {string} other as "%@ clips"
 */
export function pluralForm(count, one, other) {
  return Number(count) === 1 ? one : other;
}

/**
 * A count with its word, in English: the form for the count with "%@" filled by the count as drawn.
 * @param {number} count
 * @param {string} one as "%@ clip"
 * @param {string} other as "%@ clips"
 * @param {string | number} [shown] the count as drawn (grouped, say); the count itself by default
 */
export function plural(count, one, other, shown = count) {
  return fill(pluralForm(count, one, other), [shown]);
}

/**
 * Told of lookups that found nothing (tests only, see `probe`).
 * @typedef {{miss: (text: string) => void, value: (value: string, text: string) => void}} Notes
 */

/**
 * The translation of a whole text, or null.
 * @param {Compiled} compiled
 * @param {string} text
 * @param {boolean | "quoted"} deep look the unquoted values up too (one level); "quoted": the
 *   quoted ones as well, where a quoted value is itself a text of ours (a rule's English name)
 * @param {Notes} [notes] told of each looked-up value with letters that has no translation
 * @returns {string | null}
 */
export function lookup(compiled, text, deep, notes) {
  const hit = compiled.exact.get(text);
  if (hit !== undefined) return hit;
  for (const pattern of compiled.patterns) {
    if (text.length < pattern.least || !text.startsWith(pattern.head) || !text.endsWith(pattern.tail)) continue;
    const match = pattern.re.exec(text);
    if (!match) continue;
    const values = match.slice(1).map((value, i) => {
      if (!deep || (pattern.quoted[i] && deep !== "quoted") || !LETTER.test(value)) return value;
      const said = lookup(compiled, value, false);
      if (said === null) notes?.value(value, text);
      return said ?? value;
    });
    return fill(pattern.translation, values);
  }
  return null;
}

/**
 * Translates a text, or a line of parts joined by "·", part by part.
 * @param {Compiled} compiled
 * @param {string} text
 * @param {boolean | "quoted"} [deep] look unquoted values up too; false where the values are names
 * @param {Notes} [notes] told of each text or part with letters that matched no key
 */
export function translate(compiled, text, deep = true, notes) {
  const whole = lookup(compiled, text, deep, notes);
  if (whole !== null) return whole;
  if (!text.includes("·")) {
    if (LETTER.test(text)) notes?.miss(text);
    return text;
  }
  return text
    .split(/(\s*·\s*)/)
    .map((part, i) => {
      if (i % 2 === 1 || part.trim() === "") return part;
      const trimmed = part.trim();
      const said = lookup(compiled, trimmed, deep, notes);
      if (said === null && LETTER.test(trimmed)) notes?.miss(trimmed);
      return said === null ? part : part.replace(trimmed, () => said);
    })
    .join("");
}

/**
 * The language for a choice: a supported code answers itself, else the browser's languages.
 * @param {string} choice
 * @param {readonly string[]} preferred the browser's languages, in order
 */
export function resolveLanguage(choice, preferred = browserLanguages()) {
  if (SUPPORTED.has(choice)) return choice;
  for (const raw of preferred) {
    const tag = String(raw).toLowerCase();
    if (tag.startsWith("zh")) return /hant|tw|hk|mo/.test(tag) ? "zh-Hant" : "zh-Hans";
    if (tag.startsWith("pt")) return "pt-BR";
    const base = tag.split("-")[0];
    if (SUPPORTED.has(base)) return base;
  }
  return "en";
}

function browserLanguages() {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (Array.isArray(nav.languages) && nav.languages.length) return nav.languages;
  return nav.language ? [nav.language] : [];
}

// --- module state and the document ---------------------------------------------------------

let current = "en";
let table = {};
let compiled = compileTable({});
let observer = null;
const textMemory = new WeakMap(); // node -> {english, written, language}
const attrMemory = new WeakMap(); // element -> Map(name -> {english, written, language})

// The translations found in this language, with what a probe was told on finding each: a redraw
// draws the same texts again ("12 chars", "Copy"), and a miss walks every pattern.
const MEMO_LIMIT = 5000;
const memo = new Map();

/** The current language code. */
export function language() {
  return current;
}

/** The loaded table (empty for English). */
export function languageTable() {
  return table;
}

/** @param {string} text */
export function L(text) {
  return translate(compiled, text);
}

/**
 * The pattern's translation (exact map only) filled with the values.
 * @param {string} pattern
 * @param {...unknown} values
 */
export function Lf(pattern, ...values) {
  return fill(compiled.exact.get(pattern) ?? pattern, values);
}

/**
 * Where a node sits, as far as translating goes: `personal` inside what a person wrote or copied
 * (the nearest translate="no"); `off` inside code, key caps and edited text; `names` inside an
 * element marked data-l10n="names" (its patterns' values are names: "Opens the label Settings."
 * keeps the label's name even though "Settings" is a key); `words` inside data-l10n="words" (its
 * quoted values are texts of ours: "Add “Clean links”").
 * @typedef {{off: boolean, personal: boolean, names: boolean, words: boolean}} Place
 */

const TOP = { off: false, personal: false, names: false, words: false };

function isSkipped(element) {
  return SKIPPED.has(element.tagName) || element.getAttribute?.("contenteditable") === "true";
}

/** The place of an element's content, from its parent's. @returns {Place} */
function placeIn(element, outer) {
  const marked = element.getAttribute("translate");
  const personal = marked === null ? outer.personal : marked === "no";
  const mark = element.getAttribute("data-l10n");
  const names = outer.names || mark === "names";
  const words = outer.words || mark === "words";
  const off = outer.off || isSkipped(element);
  if (personal === outer.personal && names === outer.names && words === outer.words && off === outer.off) return outer;
  return { off, personal, names, words };
}

/** The place of an element's content, from the document down. @returns {Place} */
function placeOf(element) {
  const line = [];
  for (let e = element; e && e.nodeType === 1; e = e.parentElement) line.push(e);
  let place = TOP;
  for (let i = line.length - 1; i >= 0; i--) place = placeIn(line[i], place);
  return place;
}

const depthAt = (place) => (place.names ? false : place.words ? "quoted" : true);

// A test's hook: a page whose test set `window.__l10nProbe = {misses: [], values: []}` before it ran
// gets each text (or "·" part) that matched no key pushed to `misses`, and each unquoted value with
// letters that a pattern matched but found no translation for to `values` as [value, text]; and, if
// it holds `looked: []`, each text looked up afresh as [text, depth]. Names and what people wrote
// are not looked up, so they are not told. Pages set nothing here.
function probe(place) {
  const found = globalThis.__l10nProbe;
  if (!found || current === "en" || place.names) return undefined;
  return {
    miss: (text) => found.misses?.push(text),
    value: (value, text) => found.values?.push([value, text]),
  };
}

function translateHere(text, place) {
  const deep = depthAt(place);
  const key = (deep === true ? "1" : deep ? "2" : "0") + text;
  let entry = memo.get(key);
  if (!entry) {
    const told = [];
    const notes = { miss: (miss) => told.push([miss]), value: (value, whole) => told.push([value, whole]) };
    entry = { said: translate(compiled, text, deep, notes), told };
    if (memo.size >= MEMO_LIMIT) memo.clear();
    memo.set(key, entry);
    globalThis.__l10nProbe?.looked?.push([text, deep]);
  }
  const notes = probe(place);
  if (notes) for (const [first, second] of entry.told) second === undefined ? notes.miss(first) : notes.value(first, second);
  return entry.said;
}

// Our own write coming back through the watcher, or a text already in this language.
function textIsCurrent(node) {
  const memory = textMemory.get(node);
  return memory !== undefined && node.data === memory.written && memory.language === current;
}

function attributesAreCurrent(element) {
  const memory = attrMemory.get(element);
  if (!memory) return false;
  for (const name of ATTRIBUTES) {
    const value = element.getAttribute(name);
    if (value === null || value.trim() === "") continue;
    const entry = memory.get(name);
    if (!entry || value !== entry.written || entry.language !== current) return false;
  }
  return true;
}

function translateText(node, place) {
  if (textIsCurrent(node)) return;
  const shown = node.data;
  let memory = textMemory.get(node);
  if (!memory || shown !== memory.written) {
    memory = { english: shown, written: null, language: current };
    textMemory.set(node, memory);
  }
  memory.language = current;
  memory.written = shown;
  const trimmed = memory.english.trim();
  if (!trimmed || !LETTER.test(trimmed)) return;
  const said = current === "en" ? trimmed : translateHere(trimmed, place);
  // A function, so "$&" and the like in what was typed are not read as replacement patterns.
  const next = memory.english.replace(trimmed, () => said);
  memory.written = next;
  if (next !== shown) node.data = next;
}

function translateAttributes(element, place) {
  if (place.personal) return;
  let memory = attrMemory.get(element);
  for (const name of ATTRIBUTES) {
    const value = element.getAttribute(name);
    if (value === null || value.trim() === "") continue;
    if (!memory) attrMemory.set(element, (memory = new Map()));
    let entry = memory.get(name);
    if (entry && value === entry.written && entry.language === current) continue;
    if (!entry || value !== entry.written) entry = { english: value, written: null, language: current };
    memory.set(name, entry);
    entry.language = current;
    entry.written = current === "en" ? entry.english : translateHere(entry.english, place);
    if (entry.written !== value) element.setAttribute(name, entry.written);
  }
}

// Drawing parts of an icon or a chart: no text, nothing a person reads in their attributes.
const SHAPES = new Set(["path", "circle", "line", "rect", "polyline", "polygon", "ellipse"]);
const WITH_WORDS = ATTRIBUTES.map((name) => `[${name}]`).join(",");
const WITH_MARKS = "[translate],[data-l10n],[contenteditable]";

/**
 * Translates a subtree whose root's parent's content has the place `outer`. The elements that carry
 * marks or words in attributes are found by the browser's selector matching up front: a drawer holds
 * thousands of elements, few with either.
 */
function translateTree(root, outer) {
  if (root.nodeType === 3) {
    if (!outer.off && !outer.personal) translateText(root, outer);
    return;
  }
  if (root.nodeType !== 1) return;
  const found = (selector) => {
    const set = new Set(root.querySelectorAll(selector));
    if (root.matches(selector)) set.add(root);
    return set;
  };
  walk(root, outer, found(WITH_MARKS), found(WITH_WORDS));
}

function walk(element, outer, marked, worded) {
  if (SHAPES.has(element.localName) && element.namespaceURI === SVG_NS) return;
  const here = marked.has(element) ? placeIn(element, outer) : SKIPPED.has(element.tagName) && !outer.off ? { ...outer, off: true } : outer;
  if (worded.has(element)) translateAttributes(element, here);
  if (here.off) return;
  for (let child = element.firstChild; child; child = child.nextSibling) {
    if (child.nodeType === 3) {
      if (!here.personal) translateText(child, here);
    } else if (child.nodeType === 1) {
      walk(child, here, marked, worded);
    }
  }
}

function watch(body) {
  observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "childList") {
        if (record.addedNodes.length === 0) continue;
        const place = placeOf(record.target);
        record.addedNodes.forEach((node) => {
          if (node.isConnected) translateTree(node, place);
        });
      } else if (record.type === "characterData") {
        // Placed only when it needs translating: most records are the module's own writes.
        if (textIsCurrent(record.target)) continue;
        const parent = record.target.parentElement;
        const place = parent && placeOf(parent);
        if (place && !place.off && !place.personal) translateText(record.target, place);
      } else if (record.type === "attributes") {
        if (!attributesAreCurrent(record.target)) translateAttributes(record.target, placeOf(record.target));
      }
    }
  });
  observer.observe(body, {
    childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ATTRIBUTES,
  });
}

async function loadTable(code) {
  try {
    const response = await fetch(`l10n/${code}.json`);
    if (!response.ok) return {};
    const data = await response.json();
    return data && typeof data === "object" && !Array.isArray(data) ? data : {};
  } catch {
    return {};
  }
}

// Tables loaded and compiled, by language: a switch back costs no load. One that failed to load is
// not kept, so the next switch tries again.
const tables = new Map();

const ENGLISH = { table: {}, compiled: compileTable({}) };

/** @returns {Promise<{table: Record<string, string>, compiled: Compiled}>} */
function tableFor(code) {
  if (code === "en") return Promise.resolve(ENGLISH);
  let loading = tables.get(code);
  if (!loading) {
    loading = loadTable(code).then((loaded) => {
      if (Object.keys(loaded).length === 0) tables.delete(code);
      return { table: loaded, compiled: compileTable(loaded) };
    });
    tables.set(code, loading);
  }
  return loading;
}

/**
 * Starts loading a language's table before the change is asked for (the menu that picks it), so
 * the change itself finds it loaded.
 * @param {string} choice a language code, or "" for the system's
 */
export function preloadLanguage(choice) {
  void tableFor(resolveLanguage(choice));
}

// Formatters for the current language, by their options.
const formatters = new Map();
const languageListeners = new Set();

function formatter(kind, options) {
  const key = `${current} ${kind} ${JSON.stringify(options)}`;
  let made = formatters.get(key);
  if (!made) {
    made = kind === "number" ? new Intl.NumberFormat(current, options) : new Intl.DateTimeFormat(current, options);
    formatters.set(key, made);
  }
  return made;
}

/**
 * A number as the current language writes it ("1,204", "1.204", "1 204"). Text drawn with it does not
 * follow a later change of language by itself: its view draws again (`onLanguage`).
 * @param {number} n
 * @param {Intl.NumberFormatOptions} [options]
 */
export function formatNumber(n, options = {}) {
  return formatter("number", options).format(Number(n ?? 0) || 0);
}

/**
 * A date or time as the current language writes it ("Dec 3", "3. Dez.", "12月3日"); like numbers, its
 * view draws again on a change of language.
 * @param {Date | number} when
 * @param {Intl.DateTimeFormatOptions} options
 */
export function formatDate(when, options) {
  return formatter("date", options).format(when instanceof Date ? when : new Date(Number(when) || 0));
}

/**
 * Words a subtree just put in the page at once, not after the task that put it there: a pop-up is
 * measured to be placed, and its size is its translated words'. (Translating again later changes
 * nothing.)
 * @param {Node} node
 */
export function translateNow(node) {
  if (!observer || !node.isConnected || !node.parentElement) return;
  translateTree(node, placeOf(node.parentElement));
}

/**
 * Calls `listener` after each change of language has been applied to the page, for views that draw
 * numbers or dates formatted for it. @param {(code: string) => void} listener @returns {() => void}
 */
export function onLanguage(listener) {
  languageListeners.add(listener);
  return () => languageListeners.delete(listener);
}

let asked = 0;

/**
 * Sets the language, loads its table and translates the page; watches the body from then on. Of
 * changes asked for close together, the last one asked wins, whichever table loads first.
 * @param {string} choice a language code, or "" for the system's
 * @returns {Promise<string>} the code in effect
 */
export async function startL10n(choice) {
  const code = resolveLanguage(choice);
  const turn = ++asked;
  const loaded = await tableFor(code);
  if (turn !== asked) return current;
  const changed = code !== current;
  current = code;
  table = loaded.table;
  compiled = loaded.compiled;
  memo.clear();
  document.documentElement.lang = code;
  translateTree(document.body, placeOf(document.documentElement));
  if (!observer) watch(document.body);
  if (changed) for (const listener of languageListeners) listener(code);
  return code;
}
