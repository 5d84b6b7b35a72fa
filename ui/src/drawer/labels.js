// The labels row, the toolbar and the Paste Stack banner. Filled in with their own feature.

/** Redraws the labels row. @param {object} _state */
export function drawLabelsRow(_state) {}

/** Paints the toolbar. @param {object} _state */
export function paintToolbar(_state) {}

/** Re-reads the Paste Next keys. @returns {Promise<void>} */
export async function readPasteNextKeys() {}

/** Closes the customise panel. */
export function closeCustomize() {}
