// What draws each settings page, by page id. A page module registers its own on loading, so the
// sheet lists pages without importing any of them; a page nobody registered shows its head only.

/**
 * @typedef {(rerender: () => Promise<void>) => Promise<HTMLElement[]>} DrawPage
 * @typedef {{draw: DrawPage, leave?: () => void, formats?: boolean}} PageView `leave` drops the page's
 *   pending state; `formats`: the page writes numbers or dates as the language does, so a change of
 *   language draws it again (its texts alone would follow in place)
 */

/** @type {Map<string, PageView>} */
const views = new Map();

/**
 * @param {string} id the page's id in the sheet's list
 * @param {DrawPage | PageView} view
 */
export function registerPage(id, view) {
  views.set(id, typeof view === "function" ? { draw: view } : view);
}

/** @param {string} id @returns {PageView | null} */
export function pageView(id) {
  return views.get(id) ?? null;
}

/** @returns {PageView[]} every registered page's view */
export function pageViews() {
  return [...views.values()];
}
