// The regex tester's matcher: ranges in UTF-16 units, empty matches stepped past, the first match's
// groups without the ones that took no part, a pattern that does not compile.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { matchAll } from "../../ui/src/drawer/panels/regexworker.js";

describe("the regex matcher", () => {
  const cases = [
    { name: "an empty match at every place", pattern: "x*", sample: "abc", want: { ranges: [[0, 0], [1, 1], [2, 2], [3, 3]], groups: [] } },
    { name: "groups of the first match only, missing ones skipped", pattern: "(a)(z)?(b)", sample: "ab ab", want: { ranges: [[0, 2], [3, 5]], groups: ["$1=a", "$3=b"] } },
    { name: "case ignored when asked", pattern: "B", sample: "abB", ignoreCase: true, want: { ranges: [[1, 2], [2, 3]], groups: [] } },
    { name: "case kept otherwise", pattern: "B", sample: "abc", want: { ranges: [], groups: [] } },
    { name: "offsets in UTF-16 units", pattern: "b", sample: "😀b", want: { ranges: [[2, 3]], groups: [] } },
    { name: "an empty group is still a group", pattern: "a()", sample: "a", want: { ranges: [[0, 1]], groups: ["$1="] } },
  ];
  for (const { name, pattern, sample, ignoreCase = false, want } of cases) {
    it(name, () => {
      assert.deepEqual(matchAll({ generation: 3, pattern, ignoreCase, sample }), { generation: 3, invalid: false, ...want });
    });
  }

  it("answers invalid for a pattern that does not compile", () => {
    for (const pattern of ["(", "[a-", "a{2,1}"]) {
      assert.deepEqual(matchAll({ generation: 9, pattern, ignoreCase: false, sample: "abc" }), { generation: 9, invalid: true });
    }
  });
});
