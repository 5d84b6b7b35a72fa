// The page's look and language: the theme painted from the settings and the desktop's accent, the
// glass the shell reports, the user's language handed to the shell, and repainting when any of
// them changes.
import { glassState, onShellEvent, shellLanguage, systemAccent, warnFailure } from "../../bridge.js";
import { setLook } from "../../kit/kit.js";
import { languageTable, startL10n } from "../../kit/l10n.js";
import { setSystemAccent } from "../../kit/themes.js";
import { on } from "../events.js";
import { changeSettings, relayout, render, state } from "../page.js";
import { paintLook, paintToolbar } from "./labels.js";
import { paintPause } from "./pause.js";
import { recheckHeaderTip } from "./tips.js";

const warn = (what) => warnFailure("drawer", what);
let accentAsking = null;

function readAccent() {
  accentAsking ??= systemAccent().then(setSystemAccent).finally(() => {
    accentAsking = null;
  });
  return accentAsking;
}

// The desktop's accent while the user asks for it; the theme's own otherwise.
function accentRead() {
  if (state.settings.useSystemAccent) return readAccent();
  setSystemAccent(null);
  return Promise.resolve();
}

/** The root and drawer marks the style sheet keys on that follow the drawer's own settings. */
export function markSettings() {
  paintToolbar(state);
  paintPause();
}

function applyGlass({ on: glass, rounded }) {
  document.documentElement.classList.toggle("glass", glass === true);
  document.documentElement.dataset.corners = rounded ? "round" : "square";
}

/** The language the user picked, read and handed to the shell for its own texts. @param {string} language */
async function useLanguage(language) {
  await startL10n(language);
  shellLanguage(languageTable());
}

/**
 * At start-up, once the settings are read: the desktop's light or dark wish, the accent and the
 * language. @returns {Promise<void>}
 */
export async function startLook() {
  setLook(state.settings.systemLook);
  await accentRead();
  await useLanguage(state.settings.appLanguage);
}

/** At start-up: the glass the shell has now, and each change of it. @returns {Promise<void>} */
export async function startGlass() {
  applyGlass(await glassState());
  onShellEvent("glass", applyGlass);
}

/** Repaints on the page's own focus, resize and the desktop's dark wish; once, at page start. */
export function wireLook() {
  globalThis.addEventListener("focus", () => {
    accentRead().then(() => paintLook(state.settings));
  });
  // Resize events come many to a frame: lay out once in the next frame, without drawing cards anew.
  let resizing = 0;
  globalThis.addEventListener("resize", () => {
    resizing ||= requestAnimationFrame(() => {
      resizing = 0;
      paintLook(state.settings);
      relayout();
    });
  });
  // The whole look: the hover looks follow the desktop's dark wish too.
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => paintToolbar(state));
}

on("look-changed", (look) => {
  changeSettings(look);
  const ready = "useSystemAccent" in look ? accentRead() : Promise.resolve();
  if ("systemLook" in look) setLook(look.systemLook === true);
  if ("appTheme" in look) recheckHeaderTip();
  markSettings();
  ready.then(() => {
    paintLook(state.settings);
    paintToolbar(state);
    render();
  });
});
on("language", (event) => void useLanguage(String(event.language ?? "")).catch(warn("language")));
