// Header tips, the update notice and the welcome walkthrough. Filled in with their own feature.

/** Shows the next header tip, when one is due. */
export function showHeaderTip() {}

/** Re-reads the update status. @returns {Promise<void>} */
export async function readUpdateStatus() {}

/**
 * Opens the welcome walkthrough.
 * @param {{direct: boolean, wayland: boolean}} _options
 * @returns {Promise<void>} settles when it closes
 */
export async function openWalkthrough(_options) {}
