// The panel kit and the action bar with its quick actions. Filled in with its own feature.

/** @param {Record<string, unknown>} _switches @param {string[] | null} _order */
export function setQuickActions(_switches, _order) {}

/** @param {boolean} _on */
export function setTypingWorks(_on) {}

/** @param {boolean} _on */
export function setSpelling(_on) {}

/**
 * The quick actions a card shows.
 * @param {object} _row
 * @returns {{id: string, title: string, icon: string, run: () => void}[]}
 */
export function quickActionsFor(_row) {
  return [];
}

/** Opens the action bar for the selected card at an anchor. @param {Element} _anchor */
export function openActionBar(_anchor) {}

/** Closes any open panel. */
export function closePanel() {}

/** @returns {boolean} */
export function panelOpen() {
  return false;
}
