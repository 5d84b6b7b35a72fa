// Pausing capture, as the drawer shows it. Filled in with its own feature, which also gives the page
// `hooks.pauseMenu` (the menu at the button): the Pause button shows from then on.

/** Re-reads the pause state. @returns {Promise<void>} */
export async function readPause() {}
