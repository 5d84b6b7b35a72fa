// The panel kit: one modal panel at a time, which owns the page's keys while open, and the runs
// that end a panel by pasting or copying its clip. Panels and the action bar both build on it.
import { copyClip, pasteClip, rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";

const warn = (what) => warnFailure("drawer", what);

// A failed call is logged and the run ends quietly; FAILED tells the run it failed.
const FAILED = Symbol("failed");
const ask = (method, params) => rpc(method, params).catch((error) => {
  warn(method)(error);
  return FAILED;
});

let shade = null;
let keyHandler = null;
let panelChanged = () => {};

/**
 * Has the page told each time a panel opens or closes, for what must not show under a panel.
 * @param {() => void} watch
 */
export function watchPanels(watch) {
  panelChanged = watch;
}

// Takes the open panel and its key handler away; true when a panel was open.
function dropPanel() {
  const had = shade !== null;
  shade?.remove();
  shade = null;
  if (keyHandler) document.removeEventListener("keydown", keyHandler, true);
  keyHandler = null;
  return had;
}

/**
 * Closes any open panel and shows a new, empty one.
 * @param {string} title
 * @returns {{box: HTMLElement, body: HTMLElement}}
 */
export function frame(title) {
  dropPanel();
  const box = el("div", "panel");
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-label", title);
  const body = el("div", "panel-body");
  box.append(el("div", "panel-head", title), body);
  const mine = el("div", "panel-shade");
  mine.append(box);
  mine.addEventListener("mousedown", (event) => {
    if (event.target === mine && shade === mine) closePanel();
  });
  (document.querySelector(".drawer") ?? document.body).append(mine);
  shade = mine;
  panelChanged();
  return { box, body };
}

/**
 * Gives the open panel the page's keys: Esc closes it, every other key goes to the handler and no
 * further (a key's default action, like typing into a field, still happens unless the handler
 * prevents it). A later call replaces the earlier handler.
 * @param {(event: KeyboardEvent) => void} handler
 */
export function own(handler) {
  if (keyHandler) document.removeEventListener("keydown", keyHandler, true);
  keyHandler = (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closePanel();
      return;
    }
    handler(event);
    event.stopPropagation();
  };
  document.addEventListener("keydown", keyHandler, true);
}

/** Removes the open panel, if any, and its key handler. */
export function closePanel() {
  if (dropPanel()) panelChanged();
}

/** @returns {boolean} */
export function panelOpen() {
  return shade !== null;
}

/**
 * Closes the panel and pastes a clip; an edited text replaces the clip's for this one paste only.
 * @param {{id: string}} row
 * @param {string} [text]
 */
export async function pasteRow(row, text) {
  closePanel();
  const used = await ask("use", typeof text === "string" ? { id: row.id, text } : { id: row.id });
  if (used && used !== FAILED) await pasteClip(used).catch(warn("paste"));
}

/**
 * Closes the panel and copies a clip.
 * @param {{id: string}} row
 * @param {{changed: () => void}} [hooks] told when the copy went through
 */
export async function copyRow(row, hooks) {
  closePanel();
  const used = await ask("use", { id: row.id });
  if (!used || used === FAILED) return;
  await copyClip(used).catch(warn("copy"));
  hooks?.changed();
}

/**
 * A panel's filter field.
 * @param {string} placeholder
 * @param {string} name its accessible name
 */
export function filterField(placeholder, name) {
  const filter = el("input", "action-filter");
  filter.type = "text";
  filter.placeholder = placeholder;
  filter.setAttribute("aria-label", name);
  filter.spellcheck = false;
  filter.autocomplete = "off";
  return filter;
}
