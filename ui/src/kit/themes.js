// The colour themes: the chosen theme, appearance, tint and (when asked) the desktop's accent turned
// into the colour variables the style sheet reads, with the accent moved until glyphs and text keep
// a readable contrast on the backdrop. Every page paints through applyTheme.

import { en } from "./l10n.js";

/** @typedef {[number, number, number]} Rgb channels 0..255 */
/**
 * @typedef {{id: string, name: string, group: string, accent: string,
 *   light: {bg: string, card: string}, dark: {bg: string, card: string}}} Theme
 */

/** Theme groups, in gallery order. */
export const GROUPS = Object.freeze([en("Paper"), en("Signature"), en("Warm"), en("Cool"), en("Rich"), en("Neutral")]);

const row = (id, name, group, accent, lightBg, lightCard, darkBg, darkCard) =>
  Object.freeze({ id, name, group, accent, light: { bg: lightBg, card: lightCard }, dark: { bg: darkBg, card: darkCard } });

/** The default theme, also taken for an unknown id. */
export const DEFAULT_THEME = "superBlack";

// superBlack, the default: pure black in dark (#000000, the dark card #1C1C1E at the dark card
// alpha), a cool near-white in light (#F2F2F4 with white cards), and the blue accent #2B6BEB: a
// glyph on both (4.4:1 on black, 4.3:1 on the light backdrop) that carries white ink on filled
// controls (4.8:1). It opens the Neutral group, so the default can be picked again from the gallery.
const SUPER_BLACK = row("superBlack", en("Super Black"), "Neutral", "#2B6BEB", "#F2F2F4", "#FFFFFF", "#000000", "#1C1C1E");

/** The 52 themes, in gallery order. @type {readonly Theme[]} */
export const THEMES = Object.freeze([
  row("paper", en("Paper"), "Paper", "#F26A0D", "#F4F2EE", "#FFFFFF", "#0B0A09", "#171512"),
  row("linen", en("Linen"), "Paper", "#B0602C", "#EDE6DA", "#FAF6EF", "#1A1714", "#24201C"),
  row("sage", en("Sage"), "Paper", "#4F8A63", "#E6ECE5", "#F5F8F3", "#141A16", "#1D2620"),
  row("lavender", en("Lavender"), "Paper", "#7C5CE0", "#ECE8F5", "#F8F6FC", "#16141E", "#201D2B"),
  row("peach", en("Peach"), "Paper", "#E8704F", "#F6E8E0", "#FFF6F1", "#1D1513", "#29201C"),
  row("glacier", en("Glacier"), "Paper", "#2E8DB8", "#E4EEF2", "#F4F9FB", "#0E161B", "#162229"),
  row("ink", en("Ink"), "Paper", "#4565F0", "#E7EAF0", "#F7F8FB", "#0D1015", "#161A21"),
  row("matcha", en("Matcha"), "Paper", "#6E9A2F", "#EBEFDF", "#F8FAF0", "#13180F", "#1C2317"),
  row("mocha", en("Mocha"), "Paper", "#9B6544", "#ECE3DB", "#F8F2ED", "#1A1411", "#251D19"),
  row("blush", en("Blush"), "Paper", "#CF5A82", "#F5E7EC", "#FDF5F8", "#1C1317", "#281B21"),
  row("nord", "Nord", "Signature", "#88C0D0", "#E5E9F0", "#ECEFF4", "#2E3440", "#3B4252"),
  row("dracula", "Dracula", "Signature", "#BD93F9", "#F4F3EE", "#FFFFFF", "#282A36", "#44475A"),
  row("catppuccin", "Catppuccin", "Signature", "#CBA6F7", "#E6E9EF", "#EFF1F5", "#1E1E2E", "#313244"),
  row("tokyoNight", "Tokyo Night", "Signature", "#7AA2F7", "#E1E2E7", "#F7F7F9", "#1A1B26", "#24283B"),
  row("rosePine", "Rosé Pine", "Signature", "#C4A7E7", "#F2E9E1", "#FFFAF3", "#191724", "#1F1D2E"),
  row("gruvbox", "Gruvbox", "Signature", "#FE8019", "#F2E5BC", "#FBF1C7", "#282828", "#3C3836"),
  row("solarized", "Solarized", "Signature", "#268BD2", "#EEE8D5", "#FDF6E3", "#002B36", "#073642"),
  row("oneDark", "One Dark", "Signature", "#61AFEF", "#EAEAEB", "#FAFAFA", "#282C34", "#2C313C"),
  row("github", "GitHub", "Signature", "#58A6FF", "#F6F8FA", "#FFFFFF", "#0D1117", "#161B22"),
  row("ayu", "Ayu", "Signature", "#E6B450", "#F3F4F5", "#FCFCFC", "#0F1419", "#1A1F29"),
  row("everforest", "Everforest", "Signature", "#A7C080", "#F4F0D9", "#FDF6E3", "#2D353B", "#343F44"),
  row("kanagawa", "Kanagawa", "Signature", "#7E9CD8", "#E5DDB0", "#F2ECBC", "#1F1F28", "#2A2A37"),
  row("nightOwl", "Night Owl", "Signature", "#82AAFF", "#F0F0F0", "#FBFBFB", "#011627", "#0B2942"),
  row("palenight", "Palenight", "Signature", "#C792EA", "#ECEFF1", "#FAFAFA", "#292D3E", "#34324A"),
  row("synthwave", "Synthwave '84", "Signature", "#FF7EDB", "#F3EEFA", "#FFFFFF", "#262335", "#34294F"),
  row("sunset", en("Sunset"), "Warm", "#EB4038", "#F0DCDB", "#FFFFFF", "#1F0E0E", "#331A0F"),
  row("amber", en("Amber"), "Warm", "#F59E0B", "#F1E7D5", "#FFFFFF", "#211809", "#2E1F08"),
  row("gold", en("Gold"), "Warm", "#EAB308", "#F0EAD5", "#FFFFFF", "#1F1A09", "#261F05"),
  row("crimson", en("Crimson"), "Warm", "#DC2626", "#EED9D9", "#FFFFFF", "#1E0C0C", "#2E0D0D"),
  row("rose", en("Rose"), "Warm", "#F43F5E", "#F1DCDF", "#FFFFFF", "#200E11", "#300F17"),
  row("clementine", en("Clementine"), "Warm", "#F97316", "#F2E2D7", "#FFFFFF", "#21140A", "#291708"),
  row("banana", en("Banana"), "Warm", "#FACC15", "#F2EDD7", "#FFFFFF", "#211C0A", "#262108"),
  row("sunrise", en("Sunrise"), "Warm", "#FB7185", "#F2E2E4", "#FFFFFF", "#211315", "#2E1217"),
  row("coffee", en("Coffee"), "Warm", "#A16207", "#E7E0D5", "#FFFFFF", "#181209", "#21170A"),
  row("ocean", en("Ocean"), "Cool", "#337AFF", "#DAE3F3", "#FFFFFF", "#0D1422", "#0D1A2E"),
  row("teal", en("Teal"), "Cool", "#14B8A6", "#D6EAE8", "#FFFFFF", "#0A1A19", "#08211F"),
  row("indigo", en("Indigo"), "Cool", "#6366F1", "#E0E0F1", "#FFFFFF", "#121220", "#141433"),
  row("mint", en("Mint"), "Cool", "#10B981", "#D6EAE4", "#FFFFFF", "#0A1B15", "#0A241A"),
  row("lagoon", en("Lagoon"), "Cool", "#0EA5E9", "#D6E8F0", "#FFFFFF", "#09191F", "#081C2B"),
  row("seaGlass", en("Sea Glass"), "Cool", "#2DD4BF", "#D9EDEB", "#FFFFFF", "#0D1D1B", "#08211F"),
  row("moodIndigo", en("Mood Indigo"), "Cool", "#4338CA", "#DCDBEC", "#FFFFFF", "#0F0E1C", "#12122E"),
  row("forest", en("Forest"), "Rich", "#33B85C", "#DAEADF", "#FFFFFF", "#0D1A11", "#0D2414"),
  row("grape", en("Grape"), "Rich", "#9459F2", "#E6DFF1", "#FFFFFF", "#171120", "#241233"),
  row("berry", en("Berry"), "Rich", "#F24C8C", "#F1DDE5", "#FFFFFF", "#201016", "#330F1F"),
  row("aubergine", en("Aubergine"), "Rich", "#7C3AED", "#E3DBF0", "#FFFFFF", "#140E20", "#1F0F2E"),
  row("jade", en("Jade"), "Rich", "#059669", "#D5E6E1", "#FFFFFF", "#091713", "#082117"),
  row("raspberry", en("Raspberry"), "Rich", "#BE185D", "#EBD7DF", "#FFFFFF", "#1B0A11", "#2B0D1A"),
  row("lemonLime", en("Lemon Lime"), "Rich", "#A3E635", "#E8F0DA", "#FFFFFF", "#181F0D", "#1A240A"),
  SUPER_BLACK,
  row("classic", en("Classic"), "Neutral", "#FF8529", "#F3E4D9", "#FFFFFF", "#22150C", "#292929"),
  row("slate", en("Slate"), "Neutral", "#94A3B8", "#E6E8EA", "#FFFFFF", "#17181A", "#14171C"),
  row("gray", en("Gray"), "Neutral", "#9CA3AF", "#E7E8E9", "#FFFFFF", "#18181A", "#17171A"),
]);

/** Tints: id, name, dark colour, light colour; "theme" has none (the theme's accent). */
export const TINTS = Object.freeze([
  Object.freeze({ id: "theme", name: en("Match theme"), dark: null, light: null }),
  Object.freeze({ id: "violet", name: en("Cosmic Violet"), dark: "#A78BFA", light: "#7C3AED" }),
  Object.freeze({ id: "emerald", name: en("Cyber Emerald"), dark: "#34D399", light: "#059669" }),
  Object.freeze({ id: "cyan", name: en("Electric Cyan"), dark: "#22D3EE", light: "#0891B2" }),
  Object.freeze({ id: "amber", name: en("Solar Amber"), dark: "#FBBF24", light: "#D97706" }),
  Object.freeze({ id: "rose", name: en("Crimson Rose"), dark: "#FB7185", light: "#E11D48" }),
  Object.freeze({ id: "slate", name: en("Nordic Slate"), dark: "#94A3B8", light: "#475569" }),
]);

/** In dark, cards are the palette's card colour at this alpha. */
export const DARK_CARD_ALPHA = 0.46;

/**
 * The theme of an id; superBlack for an unknown one.
 * @param {unknown} id
 * @returns {Theme}
 */
export function themeOf(id) {
  return THEMES.find((theme) => theme.id === id) ?? SUPER_BLACK;
}

// --- colour arithmetic ---------------------------------------------------------------------------

const HEX = /^#[0-9a-f]{6}$/i;
const WHITE = [255, 255, 255];
const BLACK = [0, 0, 0];

/** @param {string | Rgb} colour "#rrggbb" or channels @returns {Rgb} */
function rgbOf(colour) {
  if (Array.isArray(colour)) return colour;
  return [1, 3, 5].map((i) => Number.parseInt(String(colour).slice(i, i + 2), 16));
}

const channel = (v) => Math.min(255, Math.max(0, Math.round(v)));

/** @param {string | Rgb} colour @returns {string} "#rrggbb", lower case */
export function hexOf(colour) {
  return `#${rgbOf(colour).map((v) => channel(v).toString(16).padStart(2, "0")).join("")}`;
}

const rgbText = (colour) => `rgb(${rgbOf(colour).map(channel).join(", ")})`;
const channels = (colour) => rgbOf(colour).map(channel).join(", ");
const rgba = (colour, alpha) => `rgba(${channels(colour)}, ${alpha})`;

/** WCAG relative luminance. @param {string | Rgb} colour */
export function luminance(colour) {
  const [r, g, b] = rgbOf(colour).map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** @param {string | Rgb} a @param {string | Rgb} b */
export function contrast(a, b) {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/**
 * `top` at `alpha` over `bottom`.
 * @param {string | Rgb} top @param {number} alpha @param {string | Rgb} bottom
 * @returns {Rgb}
 */
export function over(top, alpha, bottom) {
  const t = rgbOf(top);
  return /** @type {Rgb} */ (rgbOf(bottom).map((b, i) => Math.round(b * (1 - alpha) + t[i] * alpha)));
}

/**
 * The accent, or the accent moved toward black or white until it reaches `target` contrast on the
 * backdrop. An unchanged accent keeps its hex form; a moved one is written rgb(r, g, b).
 * @param {string | Rgb} accent
 * @param {string | Rgb} backdrop
 * @param {number} target 3 for glyphs and borders, 4.5 for text, 6.3 for a hovered label's name
 * @returns {string}
 */
export function accentFor(accent, backdrop, target) {
  if (contrast(accent, backdrop) >= target) return typeof accent === "string" ? accent : hexOf(accent);
  const end = luminance(backdrop) > 0.18 ? BLACK : WHITE;
  if (contrast(end, backdrop) < target) return rgbText(end);
  const from = rgbOf(accent);
  const at = (t) => from.map((c, i) => Math.round(c * (1 - t) + end[i] * t));
  let lo = 0;
  let hi = 1;
  for (let step = 0; step < 12; step++) {
    const mid = (lo + hi) / 2;
    if (contrast(at(mid), backdrop) >= target) hi = mid;
    else lo = mid;
  }
  return rgbText(at(hi));
}

const worst = (ink, stops) => Math.min(...stops.map((stop) => contrast(ink, stop)));
const ramp = (base) => [over(WHITE, 0.14, base), base, over(BLACK, 0.18, base)];

/**
 * The selected chip: a three-stop ramp of the accent and the ink that reads on all of it. The ink
 * is chosen once; the base then moves away from it, 6 % a step, until the ink reaches 4.8:1.
 * @param {string | Rgb} accent
 * @returns {{top: string, mid: string, foot: string, ink: "#fff" | "#000"}}
 */
export function selectedChip(accent) {
  let base = rgbOf(accent);
  let stops = ramp(base);
  const white = worst(WHITE, stops) >= worst(BLACK, stops);
  const ink = white ? WHITE : BLACK;
  const away = white ? BLACK : WHITE;
  for (let step = 0; step < 16 && worst(ink, stops) < 4.8; step++) {
    base = over(away, 0.06, base);
    stops = ramp(base);
  }
  return { top: hexOf(stops[0]), mid: hexOf(stops[1]), foot: hexOf(stops[2]), ink: white ? "#fff" : "#000" };
}

// --- the system accent and the appearance ----------------------------------------------------------

let systemAccentColour = null;

/**
 * The desktop's accent that applyTheme uses next; anything but "#" and six hex digits counts as none.
 * @param {unknown} hex
 */
export function setSystemAccent(hex) {
  systemAccentColour = typeof hex === "string" && HEX.test(hex) ? hex : null;
}

/**
 * "dark", or "system" (any other value) while the desktop prefers dark.
 * @param {unknown} appearance
 */
export function isDark(appearance) {
  if (appearance === "dark") return true;
  if (appearance === "light") return false;
  return globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches === true;
}

// --- painting ------------------------------------------------------------------------------------

// Channels as fractions: a + (b - a) t.
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const fractions = (colour) => rgbOf(colour).map((v) => v / 255);
const grey = (v) => [v, v, v];

/**
 * The variables and root marks of a look, without touching the page.
 * @param {unknown} themeId
 * @param {unknown} appearance
 * @param {{effect?: unknown, tint?: unknown}} [options]
 */
export function themeLook(themeId, appearance, { effect = "plain", tint = "theme" } = {}) {
  const theme = themeOf(themeId);
  const dark = isDark(appearance);
  const palette = dark ? theme.dark : theme.light;
  const tinted = TINTS.find((t) => t.id === tint && t.id !== "theme") ?? null;
  const accent = systemAccentColour ?? theme.accent;
  const tintColour = tinted ? (dark ? tinted.dark : tinted.light) : accent;
  const superBlack = theme.id === DEFAULT_THEME;

  let backdrop = palette.bg;
  if (tinted) {
    const t = fractions(tintColour);
    const mixed = dark ? (superBlack ? mix(BLACK, t, 0.04) : mix(grey(0.035), t, 0.16)) : mix(t, grey(0.945), 0.88);
    backdrop = hexOf(mixed.map((v) => v * 255));
  }
  const pureBlack = dark && superBlack && !tinted;
  const plain = effect === "plain" || effect === undefined || effect === null;
  let washAlpha = 0;
  if (!pureBlack) {
    if (plain) washAlpha = dark ? (tinted ? 0.18 : 0.12) : (tinted ? 0.12 : 0.08);
    else washAlpha = dark ? (tinted ? 0.08 : 0.05) : (tinted ? 0.08 : 0.04);
  }
  const ink = dark ? WHITE : BLACK;
  const surface = dark ? over(palette.card, DARK_CARD_ALPHA, backdrop) : palette.card;
  const chip = selectedChip(accent);
  const onAccent = contrast(WHITE, accent) >= contrast(BLACK, accent) ? "#fff" : "#000";

  const vars = {
    "--accent": accent,
    "--accent-rgb": channels(accent),
    "--accent-ui": accentFor(accent, backdrop, 3),
    "--accent-text": accentFor(accent, backdrop, 4.5),
    "--on-accent": onAccent,
    "--bg": backdrop,
    "--wash": washAlpha === 0 ? "transparent" : rgba(tintColour, washAlpha),
    "--glass-tint": rgba(tintColour, tinted ? 0.14 : 0.08),
    "--card": dark ? rgba(palette.card, DARK_CARD_ALPHA) : palette.card,
    "--ink-rgb": channels(ink),
    "--text": rgba(ink, 0.85),
    "--text-2": rgba(ink, dark ? 0.78 : 0.72),
    "--hairline": dark ? rgba(WHITE, 0.12) : rgba(BLACK, 0.08),
    "--card-shadow": rgba(BLACK, dark ? 0.45 : 0.1),
    "--outline": rgba(accent, dark ? 0.45 : 0.32),
    "--field": dark ? "rgba(26, 26, 26, 0.55)" : "#FFFFFF",
    "--hover-fill": dark ? rgba(accent, 0.14) : "rgba(249, 249, 249, 1)",
    "--link": accentFor(accent, backdrop, 4.5),
    "--drawer-edge": accentFor(over(accent, dark ? 0.45 : 0.32, backdrop), backdrop, 3),
    "--search-edge": rgba(accent, dark ? 0.32 : 0.22),
    "--chip-idle": dark ? "rgba(31, 31, 31, 0.55)" : "#ffffff",
    "--chip-edge": dark ? "rgba(255, 255, 255, 0.12)" : "rgba(0, 0, 0, 0.1)",
    "--accent-cue": accentFor(accent, surface, 3),
    "--accent-strong": accentFor(accent, over(accent, 0.12, backdrop), 6.3),
    "--chip-top": chip.top,
    "--chip-mid": chip.mid,
    "--chip-foot": chip.foot,
    "--chip-ink": chip.ink,
    "--chip-sheen": rgba(WHITE, dark ? 0.22 : 0.34),
  };
  return {
    vars, dark, pureBlack, neutral: superBlack && !tinted,
    backdropLook: { effect: plain ? "plain" : String(effect), color: hexOf(tintColour), dark, pureBlack, themeTint: !tinted, backdrop },
  };
}

/** The theme's variables, in the order applyTheme sets them. */
export const THEME_VARIABLES = Object.freeze(Object.keys(themeLook(DEFAULT_THEME, "dark").vars));

let backgrounds = null;

// The background effects are the drawer's alone: their module loads only where a backdrop exists.
function drawEffect(canvas, look) {
  backgrounds ??= import("./backgrounds.js").catch(() => null);
  backgrounds.then((module) => module?.drawBackdrop?.(canvas, look));
}

/**
 * Sets the theme's variables and marks on the document element and redraws the background effect
 * (the drawer passes its effect; other pages "plain").
 * @param {unknown} themeId
 * @param {unknown} appearance "system", "light" or "dark"
 * @param {{effect?: unknown, tint?: unknown}} [options]
 */
export function applyTheme(themeId, appearance, options = {}) {
  const look = themeLook(themeId, appearance, options);
  const root = document.documentElement;
  for (const [name, value] of Object.entries(look.vars)) root.style.setProperty(name, value);
  root.dataset.appearance = look.dark ? "dark" : "light";
  if (look.neutral) root.dataset.neutral = "";
  else delete root.dataset.neutral;
  const canvas = document.getElementById?.("backdrop");
  if (canvas) drawEffect(canvas, look.backdropLook);
}
