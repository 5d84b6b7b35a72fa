// The custom separator keeps its first 64 characters, counted as characters, not UTF-16 units.
import assert from "node:assert/strict";
import { test } from "node:test";

import { separatorText } from "../../ui/src/drawer/settings/general.js";

test("separatorText keeps the first 64 characters", () => {
  const rows = [
    ["100 characters", "x".repeat(100), "x".repeat(64)],
    ["exactly 64", "y".repeat(64), "y".repeat(64)],
    ["short with escapes", " \\n ", " \\n "],
    ["emoji count once and are never split", "😀".repeat(70), "😀".repeat(64)],
    ["empty", "", ""],
  ];
  for (const [name, input, kept] of rows) assert.equal(separatorText(input), kept, name);
});
