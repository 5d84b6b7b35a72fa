// Narrow windows (a tiling desktop gives any width): at 700 px and below the sidebar folds away, at
// 600 px and below the list too, and the note takes the room. Each comes back over the note from
// its button (the sidebar's in the list's header, the list's in the note's header) and folds again
// once a note is picked or a filter chosen, on Esc, or on a click beside it. With no note open the
// list stays in the note's place, so there is always something to pick from.
import { el } from "../kit/dom.js";
import { iconElement } from "../kit/icons.js";
import { en } from "../kit/l10n.js";

const SIDE_FOLDS = "(max-width: 700px)";
const LIST_FOLDS = "(max-width: 600px)";

const nb = () => document.querySelector(".nb");
const matches = (query) => globalThis.matchMedia?.(query).matches === true;

/** What shows over the note: "side" (the sidebar, and the list below it when that folds too), "list" or "". */
export function unfolded() {
  return nb()?.dataset.fold ?? "";
}

function show(part) {
  const box = nb();
  if (!box) return;
  if (part) box.dataset.fold = part;
  else delete box.dataset.fold;
  for (const [selector, on] of [[".nb-show-side", part === "side"], [".nb-show-list", part !== ""]]) {
    for (const button of document.querySelectorAll(selector)) button.setAttribute("aria-expanded", String(on));
  }
}

/** Folds away whatever shows over the note. */
export function foldAll() {
  if (unfolded()) show("");
}

/** Folds the sidebar; the list stays when it shows over the note. */
function foldSide() {
  if (unfolded() === "side") show(matches(LIST_FOLDS) ? "list" : "");
}

/** Shows the sidebar when it is folded away. @returns {boolean} whether it was */
export function unfoldSide() {
  if (!matches(SIDE_FOLDS)) return false;
  show("side");
  return true;
}

/** ↓ from the search steps into the list: it shows, the sidebar folds. */
export function unfoldList() {
  show(matches(LIST_FOLDS) ? "list" : "");
}

/** Esc: folds one step. @returns {boolean} whether anything was shown over the note */
export function foldStep() {
  const was = unfolded();
  if (was === "side") foldSide();
  else foldAll();
  return was !== "";
}

/** The buttons and the clicks that fold. */
export function wireFolds() {
  document.querySelector(".nb-show-side")?.addEventListener("click", () => {
    if (unfolded() === "side") foldSide();
    else if (unfoldSide()) document.querySelector(".nb-search input")?.focus();
  });
  // The list's button is drawn with the note's header, again at each drawing.
  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest(".nb-show-list")) {
      if (unfolded()) foldAll();
      else {
        show("list");
        document.querySelector(".nb-list")?.focus();
      }
    } else if (target?.closest(".nb-scrim")) foldAll();
    else if (target?.closest(".nb-side .nb-filter")) foldSide();
  });
}

/** The list's button, at the start of the note's header. */
export function showListButton() {
  const title = en("Show the list of notes");
  const button = el("button", "nb-show-list");
  button.type = "button";
  button.title = title;
  button.setAttribute("aria-label", title);
  button.setAttribute("aria-expanded", String(unfolded() !== ""));
  button.append(iconElement("rows") ?? "");
  return button;
}
