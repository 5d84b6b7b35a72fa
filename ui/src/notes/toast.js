// The page's toast: one at a time at the bottom, with at most one button.
import { el } from "../kit/dom.js";
import { play } from "../kit/kit.js";

const PLAIN_MS = 2400;
const ACTION_MS = 6000;
let current = null;

/**
 * @param {string} message
 * @param {{label: string, run: () => void}} [action]
 */
export function toast(message, action) {
  current?.remove();
  const box = el("div", "toast nb-toast");
  box.setAttribute("role", "status");
  box.append(el("span", "toast-text", message));
  if (action) {
    const button = el("button", "toast-action", action.label);
    button.type = "button";
    button.addEventListener("click", () => {
      box.remove();
      if (current === box) current = null;
      action.run();
    });
    box.append(button);
  }
  document.body.append(box);
  current = box;
  setTimeout(() => {
    box.remove();
    if (current === box) current = null;
  }, action ? ACTION_MS : PLAIN_MS);
}

/** The refusal sound, then the message. @param {string} message */
export function refuse(message) {
  play("beep");
  toast(message);
}
