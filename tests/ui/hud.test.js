import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { readHudAddress } from "../../ui/src/hud.js";

describe("hud address", () => {
  const cases = [
    { name: "escaped ascii", hash: "#a%20b%26c", search: "", text: "a b&c", solid: false },
    { name: "utf-8 bytes", hash: "#Clipboard%20%E2%86%90%20%C3%BC", search: "?solid", text: "Clipboard ← ü", solid: true },
    { name: "no fragment", hash: "", search: "?solidx", text: "", solid: false },
    { name: "broken escape", hash: "#%E2%86", search: "", text: "", solid: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.deepEqual(readHudAddress(c.hash, c.search), { text: c.text, solid: c.solid });
    });
  }
});
