// A clip that is exactly one colour: reading it, writing it in nine notations, and its swatch.
import { en } from "../../kit/l10n.js";

/** @typedef {{r: number, g: number, b: number, a: number}} ColorValue sRGB and alpha, each 0 … 1 */

/** The longest text that can be a colour. */
export const COLOUR_TEXT_MAX = 48;

const HEX = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const RGB = /^rgba?\(\s*([\d.]+%?)\s*[,\s]\s*([\d.]+%?)\s*[,\s]\s*([\d.]+%?)\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/;
const HSL = /^hsla?\(\s*([\d.]+)(?:deg)?\s*[,\s]\s*([\d.]+)%\s*[,\s]\s*([\d.]+)%\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/;

// A number written with [\d.]+ may still be no number ("1.2.3").
const numberIn = (text, low, high) => {
  const n = Number(text);
  return Number.isFinite(n) && n >= low && n <= high ? n : null;
};

const channel = (text) => {
  const n = text.endsWith("%") ? numberIn(text.slice(0, -1), 0, 100) : numberIn(text, 0, 255);
  if (n === null) return null;
  return text.endsWith("%") ? n / 100 : n / 255;
};

const alphaOf = (text) => {
  if (text === undefined) return 1;
  if (text.endsWith("%")) {
    const n = numberIn(text.slice(0, -1), 0, 100);
    return n === null ? null : n / 100;
  }
  return numberIn(text, 0, 1);
};

function fromHex(digits) {
  const full = digits.length <= 4 ? [...digits].map((d) => d + d).join("") : digits;
  const part = (i) => parseInt(full.slice(2 * i, 2 * i + 2), 16) / 255;
  return { r: part(0), g: part(1), b: part(2), a: full.length === 8 ? part(3) : 1 };
}

function fromRgb(match) {
  const [r, g, b] = match.slice(1, 4).map(channel);
  const a = alphaOf(match[4]);
  return r === null || g === null || b === null || a === null ? null : { r, g, b, a };
}

function fromHsl(match) {
  const hue = numberIn(match[1], 0, Infinity);
  const s = numberIn(match[2], 0, 100);
  const l = numberIn(match[3], 0, 100);
  const a = alphaOf(match[4]);
  if (hue === null || s === null || l === null || a === null) return null;
  const h = hue % 360;
  const c = (1 - Math.abs(2 * (l / 100) - 1)) * (s / 100);
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l / 100 - c / 2;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x]
    : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  return { r: r + m, g: g + m, b: b + m, a };
}

/**
 * The colour a text is, when it is exactly one colour in hex, rgb or hsl; else null.
 * @param {string} text
 * @returns {ColorValue | null}
 */
export function parseColour(text) {
  const t = String(text ?? "").trim();
  if (!t || [...t].length > COLOUR_TEXT_MAX || /[\n\r\u2028\u2029]/.test(t)) return null;
  if (t.startsWith("#")) {
    const hex = HEX.exec(t);
    return hex ? fromHex(hex[1]) : null;
  }
  const lower = t.toLowerCase();
  if (lower.startsWith("rgb")) {
    const match = RGB.exec(lower);
    return match ? fromRgb(match) : null;
  }
  if (lower.startsWith("hsl")) {
    const match = HSL.exec(lower);
    return match ? fromHsl(match) : null;
  }
  return null;
}

/**
 * The colour of a clip's preview: only text clips with short previews are looked at.
 * @param {string} kind the clip's type
 * @param {string} preview
 * @returns {ColorValue | null}
 */
export function colourOf(kind, preview) {
  if (kind !== "text" || typeof preview !== "string" || [...preview].length > COLOUR_TEXT_MAX) return null;
  return parseColour(preview);
}

const byte = (v) => Math.round(v * 255);
const pair = (v) => byte(v).toString(16).toUpperCase().padStart(2, "0");
const translucent = (c) => c.a < 0.999;

// At most `places` decimals, trailing zeros dropped but one kept after the point: "1.0", "0.373".
function short(n, places = 3) {
  const scale = 10 ** places;
  const text = String(Math.round(n * scale) / scale);
  return text.includes(".") ? text : `${text}.0`;
}

// Hue in degrees, saturation and lightness / brightness as shares, before rounding.
function shape(c) {
  const max = Math.max(c.r, c.g, c.b);
  const min = Math.min(c.r, c.g, c.b);
  const d = max - min;
  let h = 0;
  if (d !== 0) {
    if (max === c.r) h = ((c.g - c.b) / d) % 6;
    else if (max === c.g) h = (c.b - c.r) / d + 2;
    else h = (c.r - c.g) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  const l = (max + min) / 2;
  return { h, max, min, d, l, sl: d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1)), sb: max === 0 ? 0 : d / max };
}

const percent = (v) => `${Math.round(v * 100)}%`;

/**
 * "#" and upper-case hex pairs, with alpha only when translucent.
 * @param {ColorValue} c
 */
export function hexOf(c) {
  return `#${pair(c.r)}${pair(c.g)}${pair(c.b)}${translucent(c) ? pair(c.a) : ""}`;
}

/**
 * "rgb(…)" of the bytes, or "rgba(…)" when translucent.
 * @param {ColorValue} c
 */
export function rgbOf(c) {
  const bytes = [byte(c.r), byte(c.g), byte(c.b)];
  return translucent(c) ? `rgba(${[...bytes, short(c.a, 2)].join(", ")})` : `rgb(${bytes.join(", ")})`;
}

function hslOf(c) {
  const { h, l, sl } = shape(c);
  const parts = [Math.round(h), percent(sl), percent(l)];
  return translucent(c) ? `hsla(${[...parts, short(c.a, 2)].join(", ")})` : `hsl(${parts.join(", ")})`;
}

function hsbOf(c) {
  const { h, max, sb } = shape(c);
  return `hsb(${[Math.round(h), percent(sb), percent(max)].join(", ")})`;
}

function cmykOf(c) {
  const k = 1 - Math.max(c.r, c.g, c.b);
  if (k >= 1) return "cmyk(0%, 0%, 0%, 100%)";
  const ink = (v) => percent((1 - v - k) / (1 - k));
  return `cmyk(${[ink(c.r), ink(c.g), ink(c.b), percent(k)].join(", ")})`;
}

/**
 * Every notation of a colour, in order.
 * @param {ColorValue} c
 * @returns {{name: string, value: string}[]}
 */
export function formatsOf(c) {
  const hex = hexOf(c);
  const opacity = translucent(c) ? `, opacity: ${short(c.a)}` : "";
  return [
    { name: "HEX", value: hex },
    { name: "RGB", value: rgbOf(c) },
    { name: "HSL", value: hslOf(c) },
    { name: "HSB", value: hsbOf(c) },
    { name: "CMYK", value: cmykOf(c) },
    { name: "SwiftUI", value: `Color(red: ${short(c.r)}, green: ${short(c.g)}, blue: ${short(c.b)}${opacity})` },
    { name: "AppKit", value: `NSColor(srgbRed: ${short(c.r)}, green: ${short(c.g)}, blue: ${short(c.b)}, alpha: ${short(c.a)})` },
    { name: "Android", value: `0x${pair(c.a)}${pair(c.r)}${pair(c.g)}${pair(c.b)}` },
    { name: "Tailwind", value: `bg-[${hex.toLowerCase()}]` },
  ];
}

/**
 * The colour as a CSS value, alpha included.
 * @param {ColorValue} c
 */
export function cssOf(c) {
  return `rgba(${[byte(c.r), byte(c.g), byte(c.b), short(c.a)].join(", ")})`;
}

const linear = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);

/**
 * The ink that reads on the colour laid over the page's background.
 * @param {ColorValue} c
 * @param {boolean} dark whether the page looks dark (the colour lies over black)
 * @returns {"#000" | "#fff"}
 */
export function inkOn(c, dark) {
  const under = dark ? 0 : 1;
  const over = (v) => v * c.a + under * (1 - c.a);
  const luminance = 0.2126 * linear(over(c.r)) + 0.7152 * linear(over(c.g)) + 0.0722 * linear(over(c.b));
  return luminance > 0.179 ? "#000" : "#fff";
}

/**
 * A swatch of the colour: its CSS value in the style variable --swatch.
 * @param {ColorValue} c
 * @param {string} [className]
 * @returns {HTMLSpanElement}
 */
export function swatch(c, className = "swatch") {
  const span = document.createElement("span");
  span.className = className;
  if (translucent(c)) span.classList.add("see-through");
  span.setAttribute("role", "img");
  span.setAttribute("aria-label", en("Color swatch"));
  span.style.setProperty("--swatch", cssOf(c));
  return span;
}
