// The vault tab. Filled in with its own feature; until the host has a vault, nothing here asks it.

/**
 * Draws the vault tab into the grid.
 * @param {HTMLElement} _grid
 * @param {{status: object|null, items: object[]}} _vault
 * @param {object} _hooks
 */
export function drawVault(_grid, _vault, _hooks) {}

/**
 * The vault's status and items for the tab.
 * @returns {Promise<{status: object|null, items: object[]}>}
 */
export async function readVault() {
  return { status: null, items: [] };
}

/** Locks the vault (each opening of the drawer and when it loses the focus). */
export function lockVault() {}
