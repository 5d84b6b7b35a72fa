// The message window: the first text travels percent-encoded in the address fragment, later ones
// arrive as "hud-message" events, since the window and its page are kept between messages.

import { onShellEvent } from "./bridge.js";

/**
 * The message and the look chosen by the address.
 * @param {string} hash location.hash, "#" included
 * @param {string} search location.search
 * @returns {{text: string, solid: boolean}}
 */
export function readHudAddress(hash, search) {
  let text = "";
  try {
    text = decodeURIComponent(hash.replace(/^#/, ""));
  } catch {
    // A broken escape shows nothing rather than half a message.
  }
  return { text, solid: search === "?solid" };
}

/**
 * Puts a new text in the strip and plays its slide-in and fade-out again from the start.
 * @param {HTMLElement} strip
 * @param {unknown} text
 */
export function showHudText(strip, text) {
  strip.textContent = typeof text === "string" ? text : "";
  strip.style.animation = "none";
  void strip.offsetWidth;
  strip.style.animation = "";
}

if (typeof document !== "undefined") {
  const { text, solid } = readHudAddress(location.hash, location.search);
  const strip = /** @type {HTMLElement} */ (document.querySelector(".hud"));
  strip.textContent = text;
  if (solid) document.documentElement.classList.add("solid");
  onShellEvent("hud-message", (payload) => showHudText(strip, payload?.text)).catch((reason) =>
    console.warn(`[hud] listen: ${reason}`),
  );
}
