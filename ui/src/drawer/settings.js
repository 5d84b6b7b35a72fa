// The settings sheet. Filled in with its own feature.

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
