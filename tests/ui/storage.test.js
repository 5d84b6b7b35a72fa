// What the Storage, Quick actions and About pages work out from the host's and the shell's answers.
// (Sizes share the Stats page's sizeText, tested there.)
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { feedbackLink, systemName } from "../../ui/src/drawer/settings/about.js";
import { confirmText, customValue, insight, nearCap, percent, segments, wholeNumberText } from "../../ui/src/drawer/settings/storage.js";

const MB = 1_048_576;

describe("the storage warning", () => {
  const cases = [
    // disk bytes, cap MB, warning
    [460 * MB, 500, true],
    [440 * MB, 500, false],
    [450 * MB, 500, true],
    [600 * MB, 500, true],
    [460 * MB, 0, false],
  ];
  for (const [disk, cap, warn] of cases) it(`${disk / MB} MB of ${cap}`, () => assert.equal(nearCap(disk, cap), warn));
  it("percent is whole and a share above 1 counts as 100", () => {
    assert.equal(percent(460 * MB, 500 * MB), 92);
    assert.equal(percent(700, 500), 100);
    assert.equal(percent(5, 0), 0);
  });
});

describe("a custom limit", () => {
  const cases = [
    ["30", [1, 3650], 30],
    [" 3650 ", [1, 3650], 3650],
    ["2.5", [1, 3650], null],
    ["0", [1, 3650], null],
    ["3651", [1, 3650], null],
    ["-4", [1, 3650], null],
    ["1e3", [10, 1000000], null],
    ["", [1, 1], null],
  ];
  for (const [text, range, value] of cases) it(JSON.stringify(text), () => assert.equal(customValue(text, range), value));
  it("a refused value names the range with digit grouping", () => {
    assert.equal(wholeNumberText(10, 1000000), "Type a whole number from 10 to 1,000,000.");
  });
});

describe("the confirmation", () => {
  it("counts clips", () => {
    assert.equal(confirmText("1 week", 120), "1 week deletes 120 clips now. This can't be undone.");
    assert.equal(confirmText("1,000", 1), "1,000 deletes 1 clip now. This can't be undone.");
    assert.equal(confirmText("10 MB", 1200), "10 MB deletes 1,200 clips now. This can't be undone.");
  });
});

describe("the breakdown line", () => {
  const line = (storage) => {
    const { bold, rest } = insight(segments(storage), storage.otherBytes ?? 0);
    return bold + rest;
  };
  const cases = [
    ["nothing stored", { buckets: [], otherBytes: 0 }, "Nothing stored yet."],
    ["the index outweighs the clips",
      { buckets: [{ type: "text", count: 3, bytes: 100, size: "100 bytes" }], otherBytes: 4096, other: "4.0 KB" },
      "Most of the space is the search index and database, not the clips themselves."],
    ["one kind holds most",
      { buckets: [{ type: "image", count: 2, bytes: 700, size: "700 bytes" }, { type: "url", count: 9, bytes: 200, size: "200 bytes" }], otherBytes: 100 },
      "Image clips take up 70% of the space.  Clearing some of them frees the most room."],
    ["no kind holds half",
      { buckets: [{ type: "text", count: 2, bytes: 400, size: "400 bytes" }, { type: "long", count: 1, bytes: 350, size: "350 bytes" }], otherBytes: 250 },
      "Text clips take up 40% of the space."],
  ];
  for (const [name, storage, text] of cases) it(name, () => assert.equal(line(storage), text));
  it("Other is a grey segment without a count", () => {
    const list = segments({ buckets: [{ type: "json", count: 1, bytes: 5, size: "5 bytes" }], otherBytes: 9, other: "9 bytes" });
    assert.deepEqual(list.map((s) => [s.name, s.count]), [["JSON", 1], ["Other", null]]);
    assert.equal(list[1].light, "142, 142, 147");
  });
});

describe("feedback mail", () => {
  it("a bug report carries the version and the system", () => {
    const link = feedbackLink("bug", { version: "1.0.2", os: "linux" });
    const url = new URL(link);
    assert.equal(url.protocol, "mailto:");
    assert.equal(url.searchParams.get("subject"), "Quillmoor: Bug Report");
    assert.equal(url.searchParams.get("body"), "What happened, and what did you expect?\n\n\nQuillmoor v1.0.2 on Linux\n");
  });
  it("a feature request without a version", () => {
    const body = new URL(feedbackLink("feature", null)).searchParams.get("body");
    assert.equal(body, "What would you like Quillmoor to do?\n");
  });
  const systems = [[{ os: "windows" }, "Windows"], [{ os: "Linux" }, "Linux"], [{ os: "FreeBSD" }, "FreeBSD"], [null, "system"]];
  for (const [info, name] of systems) it(`system ${name}`, () => assert.equal(systemName(info), name));
});
