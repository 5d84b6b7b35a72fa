// Search filters without the DOM: which tokens are filters, when a filter is on, turning one on
// and off (dates one at a time), reading the host's answers and placing the panel.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  FILTER_OPTIONS, appOperator, exclusiveWith, filterOn, filtersOnly, filtersPlace, readSearches, toggleFilter,
} from "../../ui/src/drawer/controls/filters.js";

const option = (title) => FILTER_OPTIONS.find((o) => o.title === title);
// A chip press on the panel: the option's operator, toggled with its exclusive partners.
const press = (query, title) => toggleFilter(query, option(title).operator, exclusiveWith(option(title)));

describe("filters only", () => {
  const cases = [
    { query: 'invoice type:url app:"Google Chrome" after:7d', want: 'type:url app:"Google Chrome" after:7d' },
    { query: "hello world", want: "" },
    { query: "-has:link TYPE:json  receipt", want: "-has:link TYPE:json" },
    { query: "", want: "" },
    { query: "notype:url before:today", want: "before:today" },
  ];
  for (const { query, want } of cases) it(`'${query}' → '${want}'`, () => assert.equal(filtersOnly(query), want));
});

describe("filter on", () => {
  const cases = [
    { query: "invoice TYPE:URL", operator: "type:url", want: true },
    { query: "after:yesterday before:today", operator: "after:yesterday before:today", want: true },
    { query: "after:yesterday", operator: "after:yesterday before:today", want: false },
    { query: "after:yesterday before:today", operator: "after:today", want: false },
    { query: 'app:"Google Chrome"', operator: appOperator("Google Chrome"), want: true },
    { query: "app:Google Chrome", operator: appOperator("Google Chrome"), want: false },
  ];
  for (const { query, operator, want } of cases) {
    it(`${operator} in '${query}': ${want}`, () => assert.equal(filterOn(query, operator), want));
  }
});

describe("toggle", () => {
  const cases = [
    { name: "Today then Yesterday leaves only Yesterday", steps: ["Today", "Yesterday"], want: "after:yesterday before:today" },
    { name: "Today twice removes it", steps: ["Today", "Today"], want: "" },
    { name: "Last week replaces This week", steps: ["This week", "Last week"], want: "after:14d before:7d" },
    { name: "types combine", steps: ["Links", "Images"], want: "type:url type:image" },
    { name: "a date keeps the words and other filters", start: "invoice has:email after:30d", steps: ["Today"], want: "invoice has:email after:today" },
    { name: "turning off keeps the rest and squeezes spaces", start: "a  type:url   b", steps: ["Links"], want: "a b" },
  ];
  for (const { name, start = "", steps, want } of cases) {
    it(name, () => assert.equal(steps.reduce(press, start), want));
  }
  it("an application with white space is written in double quotes", () => {
    assert.equal(toggleFilter("x", appOperator("Google Chrome")), 'x app:"Google Chrome"');
    assert.equal(toggleFilter('x app:"google chrome"', appOperator("Google Chrome")), "x");
  });
});

describe("reading searches", () => {
  const cases = [
    { answer: null, want: { recent: [], saved: [], sort: "newest" } },
    { answer: { recent: ["a", 3, "b"], saved: "x", sort: "mostCopied" }, want: { recent: ["a", "b"], saved: [], sort: "mostCopied" } },
    { answer: { recent: [], saved: ["s"], sort: "sideways" }, want: { recent: [], saved: ["s"], sort: "newest" } },
  ];
  for (const { answer, want } of cases) {
    it(JSON.stringify(answer), () => assert.deepEqual(readSearches(answer), want));
  }
});

describe("placing the panel", () => {
  const box = { width: 800, height: 500 };
  const cases = [
    { name: "right edge under the anchor's", anchor: { right: 700, bottom: 60 }, width: 560, want: { left: 140, top: 66, maxHeight: 426 } },
    { name: "kept 8 px from the left", anchor: { right: 300, bottom: 60 }, width: 560, want: { left: 8, top: 66, maxHeight: 426 } },
    { name: "kept 8 px from the right", anchor: { right: 799, bottom: 60 }, width: 560, want: { left: 232, top: 66, maxHeight: 426 } },
    { name: "at least 120 tall", anchor: { right: 700, bottom: 450 }, width: 300, want: { left: 400, top: 456, maxHeight: 120 } },
  ];
  for (const { name, anchor, width, want } of cases) it(name, () => assert.deepEqual(filtersPlace(anchor, width, box), want));
});
