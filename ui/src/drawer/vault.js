// The vault tab. Filled in with its own feature.

/**
 * Draws the vault tab into the grid.
 * @param {HTMLElement} _grid
 * @param {{status: object|null, items: object[]}} _vault
 * @param {object} _hooks
 */
export function drawVault(_grid, _vault, _hooks) {}
