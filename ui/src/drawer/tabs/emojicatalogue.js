// The emoji catalogue and its search. Before the catalogue is built the page probes which Unicode
// versions the colour emoji font draws and leaves the others out whole, so the grid never shows
// empty boxes. Loaded the first time the emoji view is shown (emoji.js), with its tables.
import { BASE, FLAGS } from "./emoji-data.js";

/** @typedef {{char: string, name: string}} EmojiEntry */

export const SKIN_TONES = [
  ["\u{1F3FB}", "light skin tone"],
  ["\u{1F3FC}", "medium light skin tone"],
  ["\u{1F3FD}", "medium skin tone"],
  ["\u{1F3FE}", "medium dark skin tone"],
  ["\u{1F3FF}", "dark skin tone"],
];

const PRESENTATION = "\uFE0F";
const US_FLAG = "\u{1F1FA}\u{1F1F8}";
const PROBE_SIZE = 40;
const PROBE_FONT = '30px "Segoe UI Emoji", "Apple Color Emoji", "Noto Color Emoji", "Twemoji Mozilla", sans-serif';
// Versions before this one were drawn by every colour font still around.
const FIRST_PROBED_MAJOR = 12;

/**
 * The colour test of one glyph on a small canvas: true when some pixel is both opaque enough and
 * not black (a missing glyph or a plain-text fallback is drawn in black). Without a drawing
 * context every glyph counts as drawn.
 * @param {Document | undefined} doc
 * @returns {(text: string) => boolean}
 */
export function colourTest(doc = globalThis.document) {
  const canvas = doc?.createElement("canvas");
  if (canvas) canvas.width = canvas.height = PROBE_SIZE;
  const ctx = canvas?.getContext("2d", { willReadFrequently: true });
  if (!ctx) return () => true;
  ctx.font = PROBE_FONT;
  ctx.textBaseline = "middle";
  ctx.fillStyle = "#000";
  return (text) => {
    ctx.clearRect(0, 0, PROBE_SIZE, PROBE_SIZE);
    ctx.fillText(text, 2, 20);
    const { data } = ctx.getImageData(0, 0, PROBE_SIZE, PROBE_SIZE);
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 64 && data[i] + data[i + 1] + data[i + 2] > 90) return true;
    }
    return false;
  };
}

/** A region's flag: the regional indicator symbol of each letter. */
export function flagText(code) {
  return String.fromCodePoint(...[...code].map((letter) => 0x1f1e6 + letter.charCodeAt(0) - 65));
}

/**
 * The Unicode versions from 12.0 on that the font cannot draw: neither of a version's first two
 * entries without the presentation selector is drawn in colour.
 * @param {(text: string) => boolean} drawn
 */
function missingVersions(drawn) {
  const probes = new Map();
  for (const [char, , version] of BASE) {
    if (Number.parseInt(version, 10) < FIRST_PROBED_MAJOR || char.endsWith(PRESENTATION)) continue;
    const list = probes.get(version) ?? [];
    if (list.length < 2) probes.set(version, [...list, char]);
  }
  return new Set([...probes].filter(([, list]) => !list.some(drawn)).map(([version]) => version));
}

/**
 * The catalogue for a colour test: the base emoji of the versions drawn, then every flag when the
 * US flag is drawn, then the skin-tone forms (last, so the default grid shows plain emoji first).
 * @param {(text: string) => boolean} drawn
 * @returns {EmojiEntry[]}
 */
export function buildCatalogue(drawn) {
  const missing = missingVersions(drawn);
  const kept = BASE.filter(([, , version]) => !missing.has(version));
  const entries = kept.map(([char, name]) => ({ char, name }));
  if (drawn(US_FLAG)) {
    for (const [code, name] of FLAGS) entries.push({ char: flagText(code), name });
  }
  for (const [char, name, , tones] of kept) {
    if (!tones) continue;
    const base = String.fromCodePoint(char.codePointAt(0));
    for (const [modifier, tone] of SKIN_TONES) entries.push({ char: base + modifier, name: `${name} ${tone}` });
  }
  return entries;
}

let catalogue = null;

/**
 * The whole catalogue, built with the real colour test on the first call and kept for the page's life.
 * @returns {EmojiEntry[]}
 */
export function emojiCatalogue() {
  catalogue ??= buildCatalogue(colourTest());
  return catalogue;
}

/**
 * Emoji for the view: with a query the entries whose name contains it; otherwise the recents the
 * catalogue holds, most recent first, then the rest in catalogue order.
 * @param {string} query
 * @param {string[]} recents
 * @param {EmojiEntry[]} [entries] the catalogue
 * @returns {EmojiEntry[]}
 */
export function searchEmoji(query, recents, entries = emojiCatalogue()) {
  const term = String(query ?? "").trim().toLowerCase();
  if (term) return entries.filter((e) => e.name.includes(term));
  if (recents.length === 0) return entries;
  const byChar = new Map(entries.map((e) => [e.char, e]));
  const first = new Set(recents.map((char) => byChar.get(char)).filter(Boolean));
  return [...first, ...entries.filter((e) => !first.has(e))];
}
