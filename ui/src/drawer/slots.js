// The slots tab's tiles. Filled in with its own feature.
import { rpc } from "../bridge.js";
import { registerView } from "./registry.js";
import { slotRows } from "./views.js";

/**
 * Draws the slot tiles into the grid.
 * @param {HTMLElement} _grid
 * @param {object} _slotView
 * @param {object} _hooks
 */
export function drawSlots(_grid, _slotView, _hooks) {}

let shown = null;

registerView("slots", {
  async load() {
    const slots = await rpc("slots");
    return {
      rows: slotRows(slots),
      after: () => {
        shown = slots;
      },
    };
  },
  draw(grid, page) {
    grid.className = "grid slots";
    grid.style.gridTemplateColumns = "";
    grid.replaceChildren();
    drawSlots(grid, shown, page.hooks);
    const filled = (shown?.slots ?? []).filter((s) => s.preview != null).length;
    return filled === 0 ? "9 slots" : `${filled} of 9 filled`;
  },
});
