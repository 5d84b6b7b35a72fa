// Pausing capture, as the drawer shows it. Filled in with its own feature.

/** Re-reads the pause state. @returns {Promise<void>} */
export async function readPause() {}
