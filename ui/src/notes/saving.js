// Saving as one types: a 600 ms timer after each change, and a chain so saves never overlap and keep
// their order. What the host accepted is what was sent, not what the working copy holds by the time
// it answers: text typed while a save was out is still unsaved, and the next save sends it.
import { rpc } from "../bridge.js";
import { en } from "../kit/l10n.js";
import { state, warn } from "./state.js";
import { refuse } from "./toast.js";

export const SAVE_DELAY_MS = 600;

let timer = 0;
let chain = Promise.resolve();
let running = 0;
/** @type {(id: string) => void} */
let afterSave = () => {};

/** What runs after each save the host accepted for the note still open (its id). */
export function whenSaved(hook) {
  afterSave = hook;
}

function busy(on) {
  running += on ? 1 : -1;
  const pane = document.querySelector(".nb-note");
  if (running > 0) pane?.setAttribute("aria-busy", "true");
  else pane?.removeAttribute("aria-busy");
}

/** A change of the title or the text: restarts the timer. */
export function changed() {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = 0;
    save();
  }, SAVE_DELAY_MS);
}

/** True while a save waits on its timer or on the host. */
export function saveWaiting() {
  return timer !== 0 || running > 0;
}

/**
 * Saves the open note when it changed (always when forced).
 * @param {boolean} [force] keep a version now
 * @returns {Promise<boolean>} false when the save failed
 */
export function save(force = false) {
  clearTimeout(timer);
  timer = 0;
  const note = state.note;
  if (!note) return chain.then(() => true);
  const id = note.meta.id;
  const title = state.working.title;
  const content = state.working.content;
  const queued = chain.then(async () => {
    // Compared when its turn comes, so a save queued behind an equal one writes nothing.
    if (!force && state.note?.meta.id === id && title === state.saved.title && content === state.saved.content) return true;
    busy(true);
    try {
      await rpc("noteSave", { id, title, content, force });
    } catch (reason) {
      warn("noteSave")(reason);
      refuse(en("The note could not be saved"));
      return false;
    } finally {
      busy(false);
    }
    if (state.note?.meta.id === id) {
      state.saved = { title: title.trim() || state.saved.title, content };
      afterSave(id);
    }
    return true;
  });
  chain = queued;
  return queued;
}

/** Runs a waiting timer now and resolves once no save is left. @returns {Promise<void>} */
export async function flush() {
  if (timer !== 0) save();
  for (let seen; seen !== chain; ) {
    seen = chain;
    await seen;
  }
}

/** Takes a newly opened note as saved. */
export function takeSaved(title, content) {
  state.saved = { title, content };
}
