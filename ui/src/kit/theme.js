// Themes and the drawer's look. Filled in with its own feature.

/** Paints the look from the settings. @param {object} _settings */
export function paintLook(_settings) {}
