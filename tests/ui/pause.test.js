// The pause words: time left, the menu's note and the button's title.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { pauseStatus, pauseTitle, timeLeft } from "../../ui/src/drawer/controls/pause.js";

const NOW = Date.parse("2026-03-02T10:00:00Z");
const at = (seconds) => new Date(NOW + seconds * 1000).toISOString();

describe("time left", () => {
  const cases = [
    [14 * 60 + 10, "in 15m"],
    [5, "in 1m"],
    [-30, "in 1m"],
    [3600, "in 1h"],
    [2 * 3600 + 30 * 60 + 20, "in 2h 30m"],
    [3 * 3600 + 59, "in 3h"],
  ];
  for (const [seconds, words] of cases) {
    it(`${seconds} s → ${words}`, () => assert.equal(timeLeft(at(seconds), NOW), words));
  }
});

describe("pause status and title", () => {
  const cases = [
    { name: "not paused", paused: false, until: null, status: "Capture paused", title: "Pause capturing new copies" },
    { name: "until resumed", paused: true, until: null, status: "Capture paused", title: "Capture paused. Click to resume" },
    {
      name: "30 min left", paused: true, until: at(30 * 60),
      status: "Paused · resumes in 30m", title: "Capture paused · resumes in 30m · click to resume",
    },
  ];
  for (const { name, paused, until, status, title } of cases) {
    it(name, () => {
      assert.equal(pauseStatus(until, NOW), status);
      assert.equal(pauseTitle(paused, until, NOW), title);
    });
  }
});
