// Key combinations as the pages show and record them. The Shortcuts page of the settings sheet
// comes with its own feature; these two are what the drawer needs of it now.
import { platform } from "../bridge.js";

const NAMES = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", space: "Space" };

/**
 * The key-cap labels of a combination: "ctrl+alt+v" gives Ctrl, Alt, V.
 * @param {string} combo
 * @returns {string[]}
 */
export function keycaps(combo) {
  return String(combo ?? "").split("+").map((piece) => {
    if (piece === "super") return platform() === "windows" ? "Win" : "Super";
    return NAMES[piece] ?? piece.toUpperCase();
  });
}

/**
 * The combination of a key press, from its physical key; null for a key that cannot be one.
 * @param {{code: string, ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean}} event
 * @returns {string | null}
 */
export function comboOf(event) {
  const code = String(event.code ?? "");
  let key = null;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3).toLowerCase();
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F[0-9]{1,2}$/.test(code)) key = code.toLowerCase();
  else if (code === "Space") key = "space";
  if (key === null) return null;
  const held = [["ctrl", event.ctrlKey], ["alt", event.altKey], ["shift", event.shiftKey], ["super", event.metaKey]];
  return [...held.filter(([, on]) => on).map(([name]) => name), key].join("+");
}
