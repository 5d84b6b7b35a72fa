// The Rules page's words: a rule's chips, lifetimes, what the tester says of an outcome, and number
// fields.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { blankRule, describeOutcome, expiryTitle, ruleChips, wholeValue } from "../../ui/src/drawer/settings/rules.js";

const rule = (fields) => ({ ...blankRule(), id: "r1", ...fields });
const texts = (chips) => chips.map((chip) => chip.text);

describe("ruleChips", () => {
  const cases = [
    // name, fields, view, when, then
    ["alternatives and a not-word", { sourceContains: "Chat | Mail -draft" }, {}, ["Chat or Mail, not draft"], ["No action yet"]],
    ["only not-words", { textContains: "-draft -old" }, {}, ["not draft, old"], ["No action yet"]],
    ["a quoted phrase is one word", { textContains: '"due date" | invoice' }, {}, ["due date or invoice"], ["No action yet"]],
    ["no condition", {}, {}, ["Every copy"], ["No action yet"]],
    ["skip hides every other action", { skip: true, pin: true, addToLabel: "Work" }, {}, ["Every copy"], ["Don't save"]],
    ["type, named pattern, both lengths", { type: "url", pattern: "^x$", minLen: 1000, maxLen: 20000 },
      { patternNames: { r1: "Ticket number" } }, ["Link", "Ticket number", "1,000 to 20,000 characters"], ["No action yet"]],
    ["an unnamed pattern shows its start", { pattern: "^[A-Z]+-\\d+$ and much more text", minLen: 5 }, {},
      ["/^[A-Z]+-\\d+$ and much /", "at least 5 characters"], ["No action yet"]],
    ["only a maximum", { maxLen: 80 }, {}, ["up to 80 characters"], ["No action yet"]],
    ["every action in order",
      { stripTrackers: true, transform: "Upper case", extract: "email", addToLabel: " Work , ,Clients", pin: true, burn: true, expireMinutes: 1440, stopAfterMatch: true },
      {}, ["Every copy"],
      ["Clean link", "Upper case", "Keep the email address", "Work", "Clients", "Pin", "Burn after paste", "Delete after 1 day", "Stop here"]],
  ];
  for (const [name, fields, view, when, then] of cases) {
    it(name, () => {
      const chips = ruleChips(rule(fields), view);
      assert.deepEqual(texts(chips.when), when);
      assert.deepEqual(texts(chips.then), then);
    });
  }
  it("keeps the person's words apart from the words it adds", () => {
    const parts = (fields) => ruleChips(rule(fields)).when[0].parts.map(({ text, kind }) => [text, kind]);
    assert.deepEqual(parts({ sourceContains: "Settings | Mail -draft -old" }),
      [["Settings", "word"], [" or ", "separator"], ["Mail", "word"], [", not draft, old", "names"]]);
    assert.deepEqual(parts({ textContains: "-Settings" }), [["not Settings", "names"]]);
  });
  it("gives each chip its glyph", () => {
    const chips = ruleChips(rule({ sourceContains: "Slack", skip: true }));
    assert.deepEqual(chips.when.map((c) => c.glyph), ["grid"]);
    assert.deepEqual(chips.then.map((c) => c.glyph), ["xmark-circle"]);
  });
});

describe("expiryTitle", () => {
  const cases = [[1440, "1 day"], [2880, "2 days"], [90, "90 minutes"], [120, "2 hours"], [60, "1 hour"], [1, "1 minute"], [43200, "30 days"]];
  for (const [minutes, title] of cases) it(`${minutes} minutes`, () => assert.equal(expiryTitle(minutes), title));
});

describe("describeOutcome", () => {
  const rules = [rule({ id: "a", name: "Work" }), rule({ id: "b", name: "" })];
  const none = { skip: false, rewritten: null, transform: null, pin: false, burn: false, labels: [], expireMinutes: 0 };
  const cases = [
    ["nothing matched", { ...none, matched: [] }, "No rule matches this."],
    ["skip", { ...none, skip: true, matched: ["a", "b"] }, "Matches “Work”, “Rule”: this copy would not be saved."],
    ["matched without actions", { ...none, matched: ["a"] }, "Matches “Work”."],
    ["every action", { ...none, rewritten: "x".repeat(70), transform: "Upper case", labels: ["A", "B"], pin: true, burn: true, expireMinutes: 90, matched: ["a"] },
      `Matches “Work”: saved as “${"x".repeat(60)}”, Upper case, label “A”, “B”, pin, burn after paste, delete after 90 minutes.`],
    ["a rule gone since", { ...none, pin: true, matched: ["zz"] }, "Matches “Rule”: pin."],
  ];
  for (const [name, outcome, text] of cases) it(name, () => assert.equal(describeOutcome(outcome, rules), text));
});

describe("wholeValue", () => {
  const cases = [["12", 12], ["12.9", 12], ["-4", 0], ["", 0], ["abc", 0], ["1e3", 1000]];
  for (const [text, value] of cases) it(JSON.stringify(text), () => assert.equal(wholeValue(text), value));
});
