// The drawer's views by name. Each view registers itself from its own module; the page asks here
// which view loads and draws a name, so adding a view never edits the page.

/**
 * What a view hands the page after a load; `after` runs only when no newer load began meanwhile.
 * @typedef {{rows: object[], total?: number, after?: () => void}} Loaded
 */

/**
 * The page as a view sees it while drawing.
 * @typedef {{state: object, reload: () => Promise<void>}} PageContext
 */

/**
 * @typedef {object} View
 * @property {(ask: {view: string, search: string}) => Promise<Loaded>} load
 * @property {(grid: HTMLElement, page: PageContext) => string} draw draws the view; answers its count line
 * @property {(grid: HTMLElement, page: PageContext) => void} [layout] lays the drawn view out again for a new size
 * @property {() => void} [dispose] the page left the view
 */

const views = [];
let fallback = null;

/**
 * Registers a view for a name, or for every name a test accepts.
 * @param {string | ((name: string) => boolean)} names
 * @param {View} view
 * @param {{fallback?: boolean}} [options] the view of a name no view claims
 */
export function registerView(names, view, { fallback: isFallback = false } = {}) {
  const claims = typeof names === "string" ? (name) => name === names : names;
  views.push({ claims, view });
  if (isFallback) fallback = view;
}

/**
 * The view that draws a name: the first registered that claims it, else the fallback.
 * @param {string} name
 * @returns {View | null}
 */
export function viewFor(name) {
  return views.find((v) => v.claims(name))?.view ?? fallback;
}
