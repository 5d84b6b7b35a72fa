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

/**
 * @typedef {object} Pattern
 * @property {RegExp} re
 * @property {string} translation
 * @property {boolean[]} quoted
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
    patterns.push({ re: new RegExp(source, "u"), translation: value, quoted, length: source.length });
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
const textMemory = new WeakMap(); // node -> {english, written}
const attrMemory = new WeakMap(); // element -> Map(name -> {english, written})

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

function isPersonal(element) {
  const marked = element?.closest?.("[translate]");
  return marked != null && marked.getAttribute("translate") === "no";
}

// An element marked data-l10n="names" (and what is inside it) holds names in its patterns' values:
// "Opens the label Settings." keeps the label's name even though "Settings" is a key.
function holdsNames(element) {
  return element?.closest?.('[data-l10n="names"]') != null;
}

// An element marked data-l10n="words" quotes texts of ours ("Add “Clean links”"): its quoted values
// are looked up too.
function depth(element) {
  if (holdsNames(element)) return false;
  return element?.closest?.('[data-l10n="words"]') != null ? "quoted" : true;
}

// A test's hook: a page whose test set `window.__l10nProbe = {misses: [], values: []}` before it ran
// gets each text (or "·" part) that matched no key pushed to `misses`, and each unquoted value with
// letters that a pattern matched but found no translation for to `values` as [value, text]. Names and
// what people wrote are not looked up, so they are not told. Pages set nothing here.
function probe(element) {
  const found = globalThis.__l10nProbe;
  if (!found || current === "en" || holdsNames(element)) return undefined;
  return {
    miss: (text) => found.misses?.push(text),
    value: (value, text) => found.values?.push([value, text]),
  };
}

function isSkipped(element) {
  return SKIPPED.has(element.tagName) || element.getAttribute?.("contenteditable") === "true";
}

function inSkippedRegion(element) {
  for (let e = element; e; e = e.parentElement) if (isSkipped(e)) return true;
  return false;
}

function translateText(node) {
  const parent = node.parentElement;
  if (!parent || isPersonal(parent) || inSkippedRegion(parent)) return;
  const shown = node.data;
  let memory = textMemory.get(node);
  if (!memory || shown !== memory.written) {
    memory = { english: shown, written: null };
    textMemory.set(node, memory);
  }
  const trimmed = memory.english.trim();
  if (!trimmed || !LETTER.test(trimmed)) return;
  const said = current === "en" ? trimmed : translate(compiled, trimmed, depth(parent), probe(parent));
  // A function, so "$&" and the like in what was typed are not read as replacement patterns.
  const next = memory.english.replace(trimmed, () => said);
  memory.written = next;
  if (next !== shown) node.data = next;
}

function translateAttributes(element) {
  if (isPersonal(element)) return;
  let memory = attrMemory.get(element);
  for (const name of ATTRIBUTES) {
    const value = element.getAttribute(name);
    if (value === null || value.trim() === "") continue;
    if (!memory) attrMemory.set(element, (memory = new Map()));
    let entry = memory.get(name);
    if (!entry || value !== entry.written) entry = { english: value, written: null };
    memory.set(name, entry);
    entry.written = current === "en" ? entry.english : translate(compiled, entry.english, depth(element), probe(element));
    if (entry.written !== value) element.setAttribute(name, entry.written);
  }
}

function translateTree(root) {
  if (root.nodeType === 3) return translateText(root);
  if (root.nodeType !== 1) return;
  translateAttributes(root);
  if (isSkipped(root)) return;
  const personal = isPersonal(root);
  for (const child of root.childNodes) {
    if (child.nodeType === 3) {
      if (!personal) translateText(child);
    } else if (child.nodeType === 1) {
      translateTree(child);
    }
  }
}

function watch(body) {
  observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "childList") record.addedNodes.forEach(translateTree);
      else if (record.type === "characterData") translateText(record.target);
      else if (record.type === "attributes") translateAttributes(record.target);
    }
  });
  observer.observe(body, {
    childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ATTRIBUTES,
  });
}

async function loadTable(code) {
  if (code === "en") return {};
  try {
    const response = await fetch(`l10n/${code}.json`);
    if (!response.ok) return {};
    const data = await response.json();
    return data && typeof data === "object" && !Array.isArray(data) ? data : {};
  } catch {
    return {};
  }
}

/**
 * Sets the language, loads its table and translates the page; watches the body from then on.
 * @param {string} choice a language code, or "" for the system's
 * @returns {Promise<string>} the code in effect
 */
export async function startL10n(choice) {
  const code = resolveLanguage(choice);
  const loaded = await loadTable(code);
  current = code;
  table = loaded;
  compiled = compileTable(loaded);
  document.documentElement.lang = code;
  translateTree(document.body);
  if (!observer) watch(document.body);
  return code;
}
