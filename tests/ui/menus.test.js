// Pop-up placement and moving through a ring of items.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { popupPosition, wrapIndex } from "../../ui/src/kit/menus.js";

describe("pop-up placement", () => {
  const box = { width: 1000, height: 600 };
  const size = { width: 200, height: 150 };
  const cases = [
    ["below the anchor, 4 apart", { left: 100, top: 100, bottom: 124 }, { left: 100, top: 128 }],
    ["pulled in from the right edge", { left: 900, top: 100, bottom: 124 }, { left: 792, top: 128 }],
    ["above the anchor near the bottom", { left: 100, top: 500, bottom: 524 }, { left: 100, top: 346 }],
    ["never closer than 8 to the top-left", { left: -50, top: 20, bottom: 560 }, { left: 8, top: 8 }],
    ["exactly fitting stays below", { left: 100, top: 400, bottom: 438 }, { left: 100, top: 442 }],
  ];
  for (const [name, anchor, want] of cases) it(name, () => assert.deepEqual(popupPosition(anchor, size, box), want));
});

describe("ring moves", () => {
  const cases = [[4, 1, 5, 0], [0, -1, 5, 4], [-1, 1, 5, 0], [2, 4, 9, 6], [1, -4, 3, 0], [0, 1, 0, 0]];
  for (const [index, step, n, want] of cases) {
    it(`${index}${step >= 0 ? "+" : ""}${step} of ${n} → ${want}`, () => assert.equal(wrapIndex(index, step, n), want));
  }
});
