import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { readHudAddress } from "../../ui/src/hud.js";

describe("hud address", () => {
  const cases = [
    { name: "escaped ascii", hash: "#a%20b%26c", search: "", text: "a b&c", solid: false, shownMs: 1450 },
    {
      name: "utf-8 bytes, solid, with its time",
      hash: "#Clipboard%20%E2%86%90%20%C3%BC",
      search: "?solid&ms=5250",
      text: "Clipboard ← ü",
      solid: true,
      shownMs: 5250,
    },
    { name: "its time without solid", hash: "#a", search: "?ms=2500", text: "a", solid: false, shownMs: 2500 },
    { name: "no fragment", hash: "", search: "?solidx", text: "", solid: false, shownMs: 1450 },
    { name: "broken escape, bad time", hash: "#%E2%86", search: "?ms=soon", text: "", solid: false, shownMs: 1450 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.deepEqual(readHudAddress(c.hash, c.search), { text: c.text, solid: c.solid, shownMs: c.shownMs });
    });
  }
});
