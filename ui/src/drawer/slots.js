// The slots tab's tiles. Filled in with its own feature.

/**
 * Draws the slot tiles into the grid.
 * @param {HTMLElement} _grid
 * @param {object} _slotView
 * @param {object} _hooks
 */
export function drawSlots(_grid, _slotView, _hooks) {}
