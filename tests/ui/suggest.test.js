// The suggestion list's choices without the DOM: what a typed word suggests, in what order, what
// applying one writes, and how a label is cut into its plain and bold parts.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { applySuggestion, labelParts, suggestions, takesFilters } from "../../ui/src/drawer/controls/suggest.js";

const SOURCES = ["Slack", "Google Chrome", "Terminal"];
const TYPES = ["type:url", "type:image", "type:file", "type:text", "type:json", "type:long"];

describe("suggestions", () => {
  const cases = [
    { typed: "li", want: ["type:url", "has:link"] },
    { typed: "ch", want: ['app:"Google Chrome"'] },
    { typed: "to", want: ["after:today"] },
    { typed: "e", want: ["has:email"] },
    { typed: "t", want: ["type:text", "after:today", "after:7d", "app:Terminal"] },
    { typed: "type:", want: TYPES },
    { typed: "app:sl", want: ["app:Slack"] },
    { typed: 'app:"goo', want: ['app:"Google Chrome"'] },
    { typed: "has:ph", want: ["has:phone"] },
    { typed: "type:url", want: [] },
    { typed: "APP:slack", want: [] },
    { typed: "nope:x", want: [] },
    { typed: "li ", want: [] },
    { typed: "", want: [] },
    { typed: "type:url li", want: ["has:link"] },
    { typed: "after:today to", want: [] },
  ];
  for (const { typed, want } of cases) {
    it(`'${typed}' → ${want.join(", ") || "none"}`, () => {
      assert.deepEqual(suggestions(typed, SOURCES).map((s) => s.operator), want);
    });
  }

  it("gives at most six, label matches first, and labels 'Has' with the title", () => {
    const found = suggestions("a", [...SOURCES, "Alacritty", "Anki", "Atom", "Audacity", "Ardour", "Arc"]);
    assert.equal(found.length, 6);
    const labels = found.map((s) => s.label);
    assert.ok(labels.every((l) => l.toLowerCase().startsWith("a")), labels.join(", "));
    assert.deepEqual(suggestions("ema", SOURCES).map((s) => [s.label, s.kind]), [["Has Email", "Contains"]]);
  });

  it("no source list still suggests the fixed filters", () => {
    assert.deepEqual(suggestions("ch", []), []);
    assert.deepEqual(suggestions("im", []).map((s) => s.operator), ["type:image"]);
  });
});

describe("applying a suggestion", () => {
  const cases = [
    { query: "invoice li", operator: "type:url", want: "invoice type:url " },
    { query: "li", operator: "has:link", want: "has:link " },
    { query: "receipt  app:go", operator: 'app:"Google Chrome"', want: 'receipt  app:"Google Chrome" ' },
  ];
  for (const { query, operator, want } of cases) {
    it(`${operator} on '${query}' → '${want}'`, () => assert.equal(applySuggestion(query, operator), want));
  }
});

describe("label parts", () => {
  const cases = [
    { label: "Links", needle: "li", want: [["Li", false], ["nks", true]] },
    { label: "Google Chrome", needle: "ch", want: [["Google ", true], ["Ch", false], ["rome", true]] },
    { label: "Has Link", needle: "has link", want: [["Has Link", false]] },
    { label: "Slack", needle: "", want: [["Slack", false]] },
    { label: "Terminal", needle: "min", want: [["Terminal", false]] },
    { label: "<b>x</b>", needle: "<b", want: [["<b", false], [">x</b>", true]] },
  ];
  for (const { label, needle, want } of cases) {
    it(`'${label}' by '${needle}'`, () => {
      assert.deepEqual(labelParts(label, needle).map((p) => [p.text, p.bold]), want);
    });
  }
});

describe("views that take filters", () => {
  for (const [view, want] of [["all", true], ["frequent", true], ["snippets", true], ["label:7", true],
    ["emoji", false], ["slots", false], ["stack", false], ["vault", false]]) {
    it(`${view}: ${want}`, () => assert.equal(takesFilters(view), want));
  }
});
