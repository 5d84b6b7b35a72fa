// The quick actions by token. Each is registered by the module that carries it out; the action bar
// and the cards' footers list those a clip is offered, in the built-in order until the user's own.
import { ORDERABLE } from "./picking/actionorder.js";

/**
 * What the page was told that decides offers: the user's switches, whether typing and spelling work.
 * @typedef {{on: (key: string) => boolean, typing: boolean, spelling: boolean}} Told
 */

/**
 * @typedef {object} QuickAction
 * @property {string} token its place in the order (actionorder.js)
 * @property {string | ((row: object) => string)} glyph
 * @property {(row: object) => string} title
 * @property {boolean} footer a card's footer may show it
 * @property {(row: object, told: Told) => boolean} offered
 * @property {(row: object, hooks: import("./picking/actionbar.js").ActionHooks) => unknown} run
 */

/** @type {QuickAction[]} */
const actions = [];
const rank = (token) => {
  const at = ORDERABLE.indexOf(token);
  return at < 0 ? ORDERABLE.length : at;
};

/** @param {QuickAction} action */
export function registerQuickAction(action) {
  if (actions.some((a) => a.token === action.token)) throw new Error(`quick action "${action.token}" registered twice`);
  actions.push(action);
  actions.sort((a, b) => rank(a.token) - rank(b.token));
}

/** @returns {readonly QuickAction[]} every registered action, in built-in order */
export function quickActions() {
  return actions;
}
