// The drawer's views without the DOM: reading the settings, building the rows of the views that are
// not clip lists, the total shown after "of", the view an opening, a typed key or a switch leads to,
// and what each host push asks of the page.
import { HOVER_KEYS } from "../kit/hover.js";
import { filtersOnly } from "./controls/filters.js";
import { readSetting } from "./settings/setkeys.js";

export const PAGE_LIMIT = 200;
/** Views whose rows the page builds itself. */
export const SYNTHETIC = new Set(["stack", "slots", "emoji", "vault"]);

const isList = Array.isArray;
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const codePoints = (text) => [...String(text ?? "")].length;

/** The first n characters (code points, so an emoji is never cut in half). */
function firstCodePoints(text, n) {
  let end = 0;
  let count = 0;
  for (const character of text) {
    if (count++ === n) break;
    end += character.length;
  }
  return text.slice(0, end);
}

// The keys the drawer keeps a copy of, read through the one key table.
const DRAWER_KEYS = [
  "capturePaused", "pinToTop", "pickerRestoreLastFilters", "searchAutoSuggest", "useSystemAccent", "systemLook",
  "showToolbar", "numberBadges", "alwaysShowCardActions", "hiddenTabs", "chipOrder", "collectionIcons", "labelHotkeys",
  "imageFit", "appTheme", "appearance", "drawerBackgroundEffect", "drawerBackgroundTint", "layoutMode",
  "drawerColumns", "density", "cardCorners", "textSize", "appLanguage", "pasteToFrontApp", "onboardingShown",
  ...HOVER_KEYS,
];

/**
 * The drawer's copy of the settings it reads.
 * @param {Record<string, unknown>} answer the host's `settings`
 */
export function readSettings(answer) {
  const s = isObject(answer) ? answer : {};
  const read = (key) => readSetting(s, key);
  return {
    ...Object.fromEntries(DRAWER_KEYS.map((key) => [key, read(key)])),
    pausedUntil: s.pausedUntil ?? null,
    qaOrder: isList(s.qaOrder) ? s.qaOrder : null,
    qa: Object.fromEntries(Object.entries(s).filter(([k]) => k.startsWith("qa") && k !== "qaOrder")),
  };
}

/**
 * @param {{items?: {text: string, type: string}[]}} stack
 * @param {string} now ISO time
 */
export function stackRows(stack, now) {
  return (isList(stack?.items) ? stack.items : []).map((item, i) => ({
    id: `stack-${i}`, ts: now, preview: firstCodePoints(String(item.text ?? ""), 400), type: item.type ?? "text",
    size: String(item.text ?? "").length, chars: codePoints(item.text), copyCount: 1, source: "", labels: [],
  }));
}

/** @param {{slots?: {slot: number, preview: string|null, chars?: number}[]}} view */
export function slotRows(view) {
  return (isList(view?.slots) ? view.slots : []).map((s) => ({
    id: `slot:${s.slot}`, ts: "", preview: s.preview ?? "", type: "slot", size: s.chars ?? 0, chars: s.chars ?? 0,
    copyCount: 0, source: "", labels: [],
  }));
}

/** @param {{id: string, kind: string, ts: string, title: string, source?: string}[]} entries */
export function vaultRows(entries) {
  const list = isList(entries) ? entries : [];
  const of = (kind) => list.filter((e) => e.kind === kind);
  return [...of("card"), ...of("secret")].map((e) => ({
    id: e.id, ts: e.ts ?? "", preview: e.title ?? "", type: e.kind === "card" ? "card" : "vault",
    source: e.source ?? "", size: 0, chars: 0, copyCount: 0, labels: [],
  }));
}

/** @param {{char: string, name: string}[]} found catalogue entries */
export function emojiRows(found) {
  return found.map(({ char, name }) => ({
    id: `emoji:${char}`, ts: "", preview: char, source: name, chars: 1, size: char.length, type: "emoji",
    copyCount: 0, labels: [],
  }));
}

/** @param {{group: string, rows: object[]}[]} sections */
export function snippetRows(sections) {
  return (isList(sections) ? sections : []).flatMap((section) =>
    (isList(section.rows) ? section.rows : []).map((r) => ({
      id: r.id, preview: r.preview ?? "", copyCount: r.copyCount ?? 0, name: r.name ?? "", keyword: r.keyword ?? "",
      group: section.group ?? "", type: "snippet", chars: codePoints(r.preview), ts: "", source: "", labels: [],
    })),
  );
}

/**
 * The total after "of" on the clip views, and the rows less the pending delete.
 * @param {{view: string, answered: object[], count: number, labels: {id: string, count: number}[], pending: string|null}} a
 */
export function clipList({ view, answered, count, labels, pending }) {
  const rows = answered.filter((r) => r.id !== pending);
  const hadPending = rows.length !== answered.length;
  let total;
  if (view === "frequent") total = answered.length;
  else if (view.startsWith("label:")) total = labels.find((l) => l.id === view.slice(6))?.count ?? 0;
  else total = Number(count) || 0;
  const counted = pending !== null && (view === "all" || hadPending);
  if (counted) total -= 1;
  return { rows, total: Math.max(0, total) };
}

/**
 * The view after a load: a label view whose label is gone becomes "all".
 * @param {string} view
 * @param {{id: string}[]} labels
 */
export function viewAfterLabels(view, labels) {
  if (!view.startsWith("label:")) return view;
  return labels.some((l) => l.id === view.slice(6)) ? view : "all";
}

const namedView = (view) =>
  view === "emoji" || view === "snippets" || (typeof view === "string" && view.startsWith("label:") && view.length > 6);

/**
 * Where an opening lands.
 * @param {{view: string|null, keep: boolean, search: string, current: string}} a
 * @returns {{search: string, view: string, settings: string|null}}
 */
export function openingPlan({ view, keep, search, current }) {
  const given = typeof view === "string" ? view : null;
  const restore = keep && given === null;
  let nextSearch = "";
  if (given?.startsWith("search:")) nextSearch = given.slice(7);
  else if (restore) nextSearch = filtersOnly(search);
  let nextView = "all";
  if (namedView(given)) nextView = given;
  else if (restore && current.startsWith("label:")) nextView = current;
  const settings = given?.startsWith("settings") ? settingsPage(given) : null;
  return { search: nextView === "emoji" ? "" : nextSearch, view: nextView, settings };
}

function settingsPage(view) {
  const page = view.split(":")[1];
  return page === "about" || page === "shortcuts" ? page : "";
}

/**
 * The search worth remembering: the trimmed text when it has at least 2 characters, else "".
 * @param {string} text
 */
export function searchToRemember(text) {
  const trimmed = String(text ?? "").trim();
  return codePoints(trimmed) >= 2 ? trimmed : "";
}

/**
 * What a `picker-view` asks: the settings sheet, or a view with a search.
 * @param {string} view
 */
export function pickerViewPlan(view) {
  if (view.startsWith("settings")) return { settings: settingsPage(view) };
  const search = view.startsWith("search:") ? view.slice(7) : "";
  return { search, view: namedView(view) ? view : "all", settings: null };
}

/**
 * The view after a key typed in the search field.
 * @param {string} view
 */
export function viewOnTyping(view) {
  return ["all", "snippets", "emoji", "frequent"].includes(view) ? view : "all";
}

/**
 * The order of views in the labels row.
 * @param {{id: string}[]} labels
 * @param {string[]} chipOrder the user's order of chips
 * @param {string[]} hidden views the user hid
 * @param {string} current
 */
export function viewOrder(labels, chipOrder, hidden, current) {
  const chips = ["frequent", "stack", "slots", "emoji", "vault", ...labels.map((l) => `label:${l.id}`)];
  const rank = (v) => {
    const i = chipOrder.indexOf(v);
    return i < 0 ? chipOrder.length + chips.indexOf(v) : i;
  };
  const ordered = [...chips].sort((a, b) => rank(a) - rank(b));
  return ["all", ...ordered.filter((v) => v === current || !hidden.includes(v))];
}

/**
 * Whether a switch to a view is taken, and whether it empties the search: going into or out of
 * emoji does (the emoji view searches names, not clips). A view outside the order is refused,
 * except snippets and any label view.
 * @param {string} view
 * @param {string[]} order the view order
 * @param {string} current
 * @returns {{view: string, emptySearch: boolean} | null}
 */
export function switchPlan(view, order, current) {
  const named = view === "snippets" || (view.startsWith("label:") && view.length > 6);
  if (!named && !order.includes(view)) return null;
  return { view, emptySearch: (view === "emoji") !== (current === "emoji") };
}

/**
 * The view before (step -1) or after (step 1) the current one in the order, wrapping around; from
 * a view outside the order (snippets), the first or the last.
 * @param {string[]} order
 * @param {string} current
 * @param {number} step
 */
export function neighbourView(order, current, step) {
  const at = order.indexOf(current);
  if (at < 0) return step > 0 ? order[0] : order[order.length - 1];
  return order[(at + step + order.length) % order.length];
}
