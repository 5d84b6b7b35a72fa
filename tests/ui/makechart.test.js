// When the drawer offers "Make a chart": the clip's kind, the qaChart switch and the preview's numbers.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import "../../ui/src/drawer/panels/quick.js";
import { quickActions } from "../../ui/src/drawer/quickactions.js";

const told = (settings = {}) => ({ on: (key) => settings[key] !== false, typing: true, spelling: true });

describe("Make a chart is offered", () => {
  const chart = quickActions().find((action) => action.token === "chart");

  it("sits between View as table and Type instead of paste, off the card footer", () => {
    const tokens = quickActions().map((action) => action.token);
    assert.equal(tokens.indexOf("chart"), tokens.indexOf("csvTable") + 1);
    assert.equal(tokens.indexOf("typeOut"), tokens.indexOf("chart") + 1);
    assert.equal(chart.title({}), "Make a chart");
    assert.equal(chart.glyph, "chart");
    assert.equal(chart.footer, false);
  });

  const numbers = "Q1 120, Q2 340";
  const cases = [
    ["a text clip with numbers", { type: "text", preview: numbers }, {}, true],
    ["a long clip", { type: "long", preview: numbers }, {}, true],
    ["a JSON clip", { type: "json", preview: '{"a": 1, "b": 2}' }, {}, true],
    ["qaChart absent or not exactly false counts as on", { type: "text", preview: numbers }, { qaChart: 0 }, true],
    ["qaChart off", { type: "text", preview: numbers }, { qaChart: false }, false],
    ["a snippet, though prose", { type: "snippet", preview: numbers }, {}, false],
    ["a link", { type: "url", preview: "https://x.org/1 2" }, {}, false],
    ["a file", { type: "file", preview: "/tmp/1 2.csv" }, {}, false],
    ["an image", { type: "image", preview: "Image 120 × 340" }, {}, false],
    ["no numbers", { type: "text", preview: "hello" }, {}, false],
    ["one number", { type: "text", preview: "only 15% left" }, {}, false],
    ["numbers inside words", { type: "text", preview: "Q1 and Q2" }, {}, false],
    ["no preview", { type: "text" }, {}, false],
  ];
  for (const [name, row, settings, want] of cases) {
    it(name, () => assert.equal(chart.offered({ id: "c", ...row }, told(settings)), want));
  }
});
