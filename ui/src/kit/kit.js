// The page kit: the root element's platform, desktop and look marks, the clip kinds, the label
// icons and the few sounds. Every page calls markPlatform() first.
import { appInfo, platform, rpc, systemPrefs, warnFailure } from "../bridge.js";
import { en } from "./l10n.js";

/** @typedef {{name: string, light: string, dark: string, icon: string}} Kind */

/** @type {Record<string, Kind>} */
export const KINDS = {
  text: { name: en("Text"), light: "48, 176, 199", dark: "64, 200, 224", icon: "justify-left" },
  long: { name: en("Text"), light: "48, 176, 199", dark: "64, 200, 224", icon: "justify-left" },
  url: { name: en("Link"), light: "0, 122, 255", dark: "10, 132, 255", icon: "link" },
  image: { name: en("Image"), light: "175, 82, 222", dark: "191, 90, 242", icon: "photo" },
  json: { name: en("JSON"), light: "255, 149, 0", dark: "255, 159, 10", icon: "curly" },
  file: { name: en("File"), light: "52, 199, 89", dark: "48, 209, 88", icon: "doc" },
  snippet: { name: en("Snippet"), light: "255, 204, 0", dark: "255, 214, 10", icon: "curly" },
  note: { name: en("Note"), light: "88, 86, 214", dark: "94, 92, 230", icon: "note" },
  color: { name: en("Color"), light: "255, 45, 85", dark: "255, 55, 95", icon: "eyedropper" },
};

/**
 * The clip kind of a type; unknown types take the text kind.
 * @param {string} type
 * @returns {Kind}
 */
export function typeOf(type) {
  return Object.hasOwn(KINDS, type) ? KINDS[type] : KINDS.text;
}

/** Stored label symbols: [symbol, icon, title]. */
export const LABEL_ICONS = [
  ["tag.fill", "tag-fill", en("Tag")], ["star.fill", "star", en("Star")], ["heart.fill", "heart", en("Heart")],
  ["flag.fill", "flag", en("Flag")], ["bookmark.fill", "bookmark", en("Bookmark")], ["folder.fill", "folder", en("Folder")],
  ["bolt.fill", "bolt", en("Bolt")], ["paperclip", "paperclip", en("Paperclip")], ["cart.fill", "cart", en("Cart")],
  ["briefcase.fill", "briefcase", en("Briefcase")], ["doc.fill", "doc", en("Document")], ["link", "link", en("Link")],
  ["envelope.fill", "envelope", en("Envelope")], ["calendar", "calendar", en("Calendar")], ["pin.fill", "pin", en("Pin")],
  ["lightbulb.fill", "lightbulb", en("Light bulb")],
];

/**
 * The icon name of a label's stored symbol; tag-fill when unknown.
 * @param {string} symbol
 */
export function labelGlyph(symbol) {
  return LABEL_ICONS.find(([s]) => s === symbol)?.[1] ?? "tag-fill";
}

/**
 * The desktop rule over XDG_CURRENT_DESKTOP-style names.
 * @param {string} names colon-separated
 * @returns {"gnome" | "kde" | "other"}
 */
export function desktopOf(names) {
  const parts = String(names ?? "").toUpperCase().split(":");
  if (parts.includes("KDE") || parts.includes("LXQT")) return "kde";
  if (parts.includes("GNOME") || parts.includes("UNITY")) return "gnome";
  return "other";
}

const round1 = (v) => Math.round(v * 10) / 10;

/**
 * The five type sizes from the desktop's body size, in pixels, one decimal.
 * @param {number} body
 */
export function typeScale(body) {
  return {
    caption: round1(0.82 * body), small: round1(0.9 * body), body: round1(body),
    title: round1(1.18 * body), display: round1(1.36 * body),
  };
}

// --- the root element ------------------------------------------------------------------------

const LOOK_KEY = "quillmoor.look";
let desktopFont = null; // {family, size}
let prefs = { moreContrast: false, reducedMotion: false };
let prefsAsking = null;

const root = () => document.documentElement;
const query = () => new URLSearchParams(globalThis.location?.search ?? "");

function readDesktopFont() {
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;font:menu";
  probe.textContent = "x";
  document.body.append(probe);
  const style = getComputedStyle(probe);
  const family = style.fontFamily.trim();
  const size = parseFloat(style.fontSize);
  probe.remove();
  return family && size >= 9 && size <= 32 ? { family, size } : null;
}

function applyWishes() {
  const media = (q) => globalThis.matchMedia?.(q).matches ?? false;
  const contrast = query().get("contrast") === "more" || media("(prefers-contrast: more)") || prefs.moreContrast;
  const motion = query().get("motion") === "reduce" || media("(prefers-reduced-motion: reduce)") || prefs.reducedMotion;
  toggleAttr("data-contrast", contrast ? "more" : null);
  toggleAttr("data-motion", motion ? "reduce" : null);
}

function toggleAttr(name, value) {
  if (value === null) root().removeAttribute(name);
  else root().setAttribute(name, value);
}

function askPrefs() {
  prefsAsking ??= systemPrefs()
    .then((answer) => {
      prefs = answer;
      applyWishes();
    })
    .finally(() => {
      prefsAsking = null;
    });
  return prefsAsking;
}

function keepWebviewMenuAway(event) {
  if (event.defaultPrevented) return;
  const target = event.target;
  if (String(globalThis.getSelection?.() ?? "") !== "") return;
  if (target?.closest?.("input, textarea, [contenteditable=''], [contenteditable='true']")) return;
  event.preventDefault();
}

/**
 * Applies the system look or the app's own.
 * @param {boolean} system
 */
export function applyLook(system) {
  toggleAttr("data-look", system ? "system" : null);
  const style = root().style;
  for (const name of ["--desktop-font", "--fs-caption", "--fs-small", "--fs-body", "--fs-title", "--fs-display"]) {
    style.removeProperty(name);
  }
  toggleAttr("data-font", null);
  if (!system || root().dataset.platform !== "linux") return;
  if (desktopFont) {
    style.setProperty("--desktop-font", desktopFont.family);
    for (const [name, size] of Object.entries(typeScale(desktopFont.size))) style.setProperty(`--fs-${name}`, `${size}px`);
  } else {
    toggleAttr("data-font", "inter");
  }
}

/**
 * Remembers the look choice for the next window and applies it.
 * @param {boolean} system
 */
export function setLook(system) {
  try {
    if (system) globalThis.localStorage.setItem(LOOK_KEY, "system");
    else globalThis.localStorage.removeItem(LOOK_KEY);
  } catch {
    // No storage: the look still changes; the next window waits for the host.
  }
  applyLook(system);
}

function rememberedLook() {
  const asked = query().get("look");
  if (asked) return asked === "system";
  try {
    return globalThis.localStorage.getItem(LOOK_KEY) === "system";
  } catch {
    return false;
  }
}

/**
 * Marks the root element with the platform, desktop and look. Called first by every page.
 * @param {string} tag the page's log tag, e.g. "drawer"
 */
export function markPlatform(tag) {
  const q = query();
  root().dataset.platform = q.get("platform") ?? platform();
  applyWishes();
  for (const wish of ["(prefers-contrast: more)", "(prefers-reduced-motion: reduce)"]) {
    globalThis.matchMedia?.(wish).addEventListener?.("change", applyWishes);
  }
  askPrefs();
  globalThis.addEventListener("focus", () => {
    askPrefs();
    refreshSounds();
  });
  document.addEventListener("contextmenu", keepWebviewMenuAway);
  desktopFont = readDesktopFont();
  applyLook(rememberedLook());
  root().dataset.desktop = q.get("desktop") ?? "gnome";
  if (q.get("compositor") === "none") root().dataset.compositor = "none";
  appInfo()
    .then((info) => {
      if (!info || q.get("desktop")) return;
      root().dataset.desktop = desktopOf(info.desktop ?? "");
      if (info.composited === false) root().dataset.compositor = "none";
    })
    .catch(warnFailure(tag, "app_info"));
}

// --- sounds ----------------------------------------------------------------------------------

const SOUNDS = {
  pop: [[0, 0.09, 720, 360, 0.18, "sine"]],
  glass: [[0, 0.5, 1568, 1568, 0.12, "sine"], [0.01, 0.42, 2349, 2349, 0.06, "sine"]],
  beep: [[0, 0.16, 220, 196, 0.12, "triangle"]],
};
let soundsOn = true;
let audio = null;

/** Re-reads `soundEffectsEnabled` (on unless false; an error counts as on). */
export async function refreshSounds() {
  try {
    const settings = await rpc("settings");
    soundsOn = settings?.soundEffectsEnabled !== false;
  } catch {
    soundsOn = true;
  }
}

/** @param {boolean} on */
export function setSoundsEnabled(on) {
  soundsOn = Boolean(on);
}

/**
 * Plays a sound unless sounds are off (always when `always`). Silent on any failure.
 * @param {"pop" | "glass" | "beep"} name
 * @param {boolean} [always]
 */
export function play(name, always = false) {
  if ((!soundsOn && !always) || !SOUNDS[name]) return;
  try {
    audio ??= new AudioContext();
    const now = audio.currentTime;
    for (const [start, length, from, to, peak, wave] of SOUNDS[name]) {
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.type = wave;
      osc.frequency.setValueAtTime(from, now + start);
      osc.frequency.exponentialRampToValueAtTime(to, now + start + length);
      gain.gain.setValueAtTime(0.0001, now + start);
      gain.gain.exponentialRampToValueAtTime(peak, now + start + 0.008);
      gain.gain.exponentialRampToValueAtTime(0.0001, now + start + length);
      osc.connect(gain).connect(audio.destination);
      osc.start(now + start);
      osc.stop(now + start + length + 0.02);
    }
  } catch {
    // No audio device: silence.
  }
}
