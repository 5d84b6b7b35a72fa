// The figures the Stats and Sessions pages work out from the host's answers.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  barHeight, busiestCell, busiestDay, heatLevel, sittingTitle, sizeText, weekDelta,
} from "../../ui/src/drawer/settings/stats.js";

describe("weekDelta", () => {
  const cases = [
    // week, weekBefore, text, rising
    [30, 20, "Up 50% on the week before", true],
    [10, 20, "Down 50% on the week before", false],
    [30, 0, "Same as the week before", false],
    [0, 0, "Same as the week before", false],
    [20, 20, "Same as the week before", false],
    [1, 3, "Down 67% on the week before", false],
    [2500, 1, "Up 249,900% on the week before", true],
  ];
  for (const [week, weekBefore, text, rising] of cases) {
    it(`${week} after ${weekBefore}`, () => assert.deepEqual(weekDelta(week, weekBefore), { text, rising }));
  }
});

describe("busiestDay", () => {
  const days = (...counts) => counts.map((count, i) => ({ day: `2026-12-0${i + 1}`, count }));
  const cases = [
    ["the largest", days(1, 2, 7, 3), "Dec 3 (7)"],
    ["the first of equal days", days(0, 5, 2, 5), "Dec 2 (5)"],
    ["none without copies", days(0, 0, 0), null],
    ["grouped digits", [{ day: "2027-01-31", count: 1234 }], "Jan 31 (1,234)"],
  ];
  for (const [why, perDay, text] of cases) it(why, () => assert.equal(busiestDay(perDay), text));
});

describe("levels", () => {
  it("heat cells: none is 0, the rest from 0.15 to 1", () => {
    const cases = [[0, 10, 0], [10, 10, 1], [5, 10, 0.575], [1, 1000, 0.15085]];
    for (const [count, largest, level] of cases) assert.ok(Math.abs(heatLevel(count, largest) - level) < 1e-9, `${count}/${largest}`);
  });
  it("day bars: 1% for none, at least 4% for a day with copies", () => {
    const cases = [[0, 10, 1], [0, 0, 1], [1, 100, 4], [10, 10, 100], [6, 10, 60]];
    for (const [count, largest, height] of cases) assert.equal(barHeight(count, largest), height, `${count}/${largest}`);
  });
  it("the busiest cell is the first largest, day by day, hour by hour", () => {
    const heat = Array.from({ length: 7 }, () => Array(24).fill(0));
    assert.equal(busiestCell(heat), null);
    heat[3][14] = 4;
    heat[1][20] = 4;
    heat[1][9] = 2;
    assert.deepEqual(busiestCell(heat), { day: 1, hour: 20, count: 4 });
  });
});

describe("sittingTitle", () => {
  const now = new Date(2026, 11, 14, 18, 30);
  const at = (day, h, m) => new Date(2026, 11, day, h, m).toISOString();
  const cases = [
    [at(14, 9, 5), at(14, 10, 40), "Today 09:05 to 10:40"],
    [at(13, 23, 50), at(14, 0, 15), "Yesterday 23:50 to 00:15"],
    [at(3, 7, 0), at(3, 7, 9), "Thu, Dec 3 07:00 to 07:09"],
  ];
  for (const [start, end, title] of cases) it(title, () => assert.equal(sittingTitle(start, end, now), title));
});

describe("sizeText", () => {
  const cases = [[0, "0 bytes"], [1, "1 byte"], [2, "2 bytes"], [1023, "1,023 bytes"], [1536, "1.5 KB"], [12 * 1024 * 1024, "12 MB"],
    [10.4 * 1024, "10 KB"], [3.25 * 1024 ** 3, "3.3 GB"], [2048 * 1024 ** 3, "2,048 GB"]];
  for (const [bytes, text] of cases) it(text, () => assert.equal(sizeText(bytes), text));
});
