// The settings sheet. Filled in with its own feature, which also gives the page `hooks.settings`
// (the sheet on its last page): the Settings button and the action bar's row show from then on.

/** Opens the sheet on a page ("" for the page it was last left on). @param {string} _page */
export function openSettings(_page) {}

/** Closes the sheet. */
export function closeSettings() {}

/** @returns {boolean} */
export function settingsOpen() {
  return false;
}

/** Draws the open sheet again. */
export function rerenderSettings() {}
