// The text-result panel: a text the page made (a fixed spelling, a transform) to copy or paste. The
// text is always put in as text.
import { copyText, pasteText, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { closePanel, frame, own } from "./panel.js";
import { en } from "../../kit/l10n.js";

const COPIED_MS = 800;
const sayings = new WeakMap();

/**
 * Copies `text`, then the button reads "Copied ✓" for a moment and `label` again.
 * @param {HTMLElement} button
 * @param {string} text
 * @param {string} label
 */
export async function copyAndSay(button, text, label) {
  try {
    await copyText(text);
  } catch (error) {
    warn("copy")(error);
    return;
  }
  button.textContent = en("Copied ✓");
  clearTimeout(sayings.get(button));
  sayings.set(button, setTimeout(() => {
    button.textContent = label;
  }, COPIED_MS));
}
const MAX_ROWS = 6;

const warn = (what) => warnFailure("drawer", what);

/**
 * Opens the panel: the text read-only, "Copy" and the primary "Paste" (focused); Ctrl+Return copies.
 * @param {string} title
 * @param {string} text
 */
export function showTextResult(title, text) {
  const { box, body } = frame(title);
  box.classList.add("result-panel");
  const area = el("textarea", "ocr-text result-text");
  area.readOnly = true;
  area.spellcheck = false;
  area.setAttribute("translate", "no");
  area.setAttribute("aria-label", title);
  area.rows = Math.min(MAX_ROWS, text.split("\n").length + 1);
  area.value = text;

  const copy = el("button", "sheet-button", en("Copy"));
  copy.type = "button";
  copy.addEventListener("click", () => copyAndSay(copy, text, en("Copy")));
  const paste = el("button", "sheet-button primary", en("Paste"));
  paste.type = "button";
  paste.addEventListener("click", () => {
    closePanel();
    pasteText(text).catch(warn("paste"));
  });

  const foot = el("div", "panel-foot");
  foot.append(el("span", "panel-hint", en("Ctrl Return copies · Esc closes")), copy, paste);
  body.append(area, foot);
  own((event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      copy.click();
    }
  });
  paste.focus();
}
