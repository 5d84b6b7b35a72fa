// The message window: the first text travels percent-encoded in the address fragment, later ones
// arrive as "hud-message" events, since the window and its page are kept between messages. The shell
// says how long each text stays ("ms"), which paces the fade, and asks the page how tall the window
// must be for its text (quillmoorHudHeight) before it shows the window.

import { onShellEvent } from "./bridge.js";

// The time the shell gives a message when it names none.
const DEFAULT_SHOWN_MS = 1450;
// The strip's margin in the window: 15 px above and below it.
const WINDOW_MARGIN = 30;
const STRIP_MIN_HEIGHT = 46;

/**
 * The message, the look and the time it stays, as the address gives them.
 * @param {string} hash location.hash, "#" included
 * @param {string} search location.search
 * @returns {{text: string, solid: boolean, shownMs: number}}
 */
export function readHudAddress(hash, search) {
  let text = "";
  try {
    text = decodeURIComponent(hash.replace(/^#/, ""));
  } catch {
    // A broken escape shows nothing rather than half a message.
  }
  const query = new URLSearchParams(search);
  return { text, solid: query.has("solid"), shownMs: shownMsOf(query.get("ms")) };
}

/**
 * @param {unknown} value
 * @returns {number}
 */
function shownMsOf(value) {
  const ms = Number(value ?? NaN);
  return Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_SHOWN_MS;
}

/**
 * Puts a new text in the strip and plays its slide-in and fade-out again from the start; the fade
 * ends just before the shell hides the window.
 * @param {HTMLElement} strip
 * @param {unknown} text
 * @param {unknown} [shownMs]
 */
export function showHudText(strip, text, shownMs) {
  strip.textContent = typeof text === "string" ? text : "";
  const ms = shownMsOf(shownMs);
  strip.style.setProperty("--hud-fade", `${Math.max(0, ms - 350)}ms`);
  strip.style.setProperty("--hud-gone", `${Math.max(0, ms - 200)}ms`);
  strip.style.animation = "none";
  void strip.offsetWidth;
  strip.style.animation = "";
}

/**
 * The window height (CSS pixels) the strip's text needs in a window `windowWidth` wide: the text's
 * lines, the strip's padding and border, then the margin around the strip. Measured on a hidden copy
 * laid out at that width, since a window not yet shown may have a page of another width.
 * @param {HTMLElement} strip
 * @param {number} windowWidth
 * @returns {number}
 */
export function neededWindowHeight(strip, windowWidth) {
  const copy = /** @type {HTMLElement} */ (strip.cloneNode(true));
  copy.removeAttribute("role");
  copy.removeAttribute("aria-live");
  copy.setAttribute("aria-hidden", "true");
  const solid = document.documentElement.classList.contains("solid");
  Object.assign(copy.style, {
    position: "absolute", left: "0", top: "0", visibility: "hidden", animation: "none", height: "auto",
    maxWidth: "none", width: `${solid ? windowWidth : windowWidth - 28}px`,
  });
  document.body.append(copy);
  const range = document.createRange();
  range.selectNodeContents(copy);
  const lines = copy.textContent ? range.getBoundingClientRect().height : 0;
  const style = getComputedStyle(copy);
  const edges = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"].reduce(
    (sum, key) => sum + (parseFloat(style[/** @type {any} */ (key)]) || 0),
    0,
  );
  copy.remove();
  return Math.ceil(Math.max(STRIP_MIN_HEIGHT, lines + edges) + WINDOW_MARGIN);
}

if (typeof document !== "undefined") {
  const { text, solid, shownMs } = readHudAddress(location.hash, location.search);
  const strip = /** @type {HTMLElement} */ (document.querySelector(".hud"));
  if (solid) document.documentElement.classList.add("solid");
  showHudText(strip, text, shownMs);
  /** @type {any} */ (globalThis).quillmoorHudHeight = (/** @type {number} */ windowWidth) =>
    neededWindowHeight(strip, windowWidth);
  onShellEvent("hud-message", (payload) => showHudText(strip, payload?.text, payload?.ms)).catch((reason) =>
    console.warn(`[hud] listen: ${reason}`),
  );
}
