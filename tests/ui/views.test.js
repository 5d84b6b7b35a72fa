// The drawer's view rules: settings defaults, built rows, totals, openings and push reactions.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { filtersOnly } from "../../ui/src/drawer/controls/filters.js";
import {
  clipList, neighbourView, openingPlan, pickerViewPlan, readSettings, searchToRemember, snippetRows,
  stackRows, switchPlan, vaultRows, viewAfterLabels, viewOnTyping, viewOrder,
} from "../../ui/src/drawer/views.js";
import { pushReaction } from "../../ui/src/drawer/events.js";

describe("settings", () => {
  it("wrong kinds and unset keys take the key table's defaults, right ones what was answered", () => {
    const s = readSettings({ pinToTop: "yes", searchAutoSuggest: null, hiddenTabs: "x", imageFit: "Fill", density: null, layoutMode: "rows" });
    assert.equal(s.pinToTop, false);
    assert.equal(s.searchAutoSuggest, true);
    assert.deepEqual(s.hiddenTabs, []);
    assert.equal(s.imageFit, "fit");
    assert.equal(s.density, "relaxed");
    assert.equal(s.layoutMode, "rows");
    assert.equal(s.appTheme, "superBlack");
    assert.equal(s.pasteToFrontApp, true);
  });
  it("keeps the seven hover keys, so the hover look the host answers is the one painted", () => {
    const cases = [
      {
        name: "answered",
        answer: {
          hoverEffectStyle: "glow", hoverEffectIntensity: "strong", hoverEffectTone: "neutral", hoverEffectSpeed: "gentle",
          hoverAreaSurface: false, hoverAreaControl: true, hoverAreaMenu: false,
        },
        want: {
          hoverEffectStyle: "glow", hoverEffectIntensity: "strong", hoverEffectTone: "neutral", hoverEffectSpeed: "gentle",
          hoverAreaSurface: false, hoverAreaControl: true, hoverAreaMenu: false,
        },
      },
      {
        // Unset: the look keys stay unset for the painter's defaults; an area is on unless false.
        name: "unset or of the wrong kind",
        answer: { hoverEffectStyle: null, hoverEffectIntensity: 3, hoverAreaSurface: null, hoverAreaMenu: "no" },
        want: {
          hoverEffectStyle: null, hoverEffectIntensity: null, hoverEffectTone: null, hoverEffectSpeed: null,
          hoverAreaSurface: true, hoverAreaControl: true, hoverAreaMenu: true,
        },
      },
    ];
    for (const { name, answer, want } of cases) {
      const s = readSettings(answer);
      const kept = Object.fromEntries(Object.keys(want).map((key) => [key, s[key]]));
      assert.deepEqual(kept, want, name);
    }
  });
  it("a failed or odd answer gives every default", () => {
    assert.deepEqual(readSettings(null), readSettings({}));
    assert.equal(readSettings([]).layoutMode, "cards");
  });
});

describe("built rows", () => {
  it("stack items in order with their own type, cut to 400 characters", () => {
    const rows = stackRows({ items: [{ text: "x".repeat(500), type: "url" }, { text: "😀a", type: "text" }] }, "T");
    assert.deepEqual(rows.map((r) => r.id), ["stack-0", "stack-1"]);
    assert.equal(rows[0].preview.length, 400);
    assert.equal(rows[0].size, 500);
    assert.equal(rows[0].type, "url");
    assert.equal(rows[1].chars, 2);
  });
  it("a stack preview is its first 400 characters, never half of one", () => {
    const cases = [
      ["emoji across the cut", "x".repeat(399) + "😀y", "x".repeat(399) + "😀"],
      ["astral letters only", "𝒜".repeat(500), "𝒜".repeat(400)],
      ["emoji then plain letters", "😀".repeat(10) + "a".repeat(500), "😀".repeat(10) + "a".repeat(390)],
      ["short text stays whole", "ab😀", "ab😀"],
    ];
    for (const [name, text, want] of cases) {
      const [row] = stackRows({ items: [{ text, type: "text" }] }, "T");
      assert.equal(row.preview, want, name);
      assert.doesNotMatch(row.preview, /[\uD800-\uDFFF]/u, `${name}: a lone surrogate`);
    }
  });
  it("vault cards come before secrets", () => {
    const rows = vaultRows([
      { id: "s1", kind: "secret", title: "Token", ts: "t" },
      { id: "c1", kind: "card", title: "Visa", ts: "t" },
      { id: "s2", kind: "secret", title: "Key", ts: "t" },
    ]);
    assert.deepEqual(rows.map((r) => `${r.id}:${r.type}`), ["c1:card", "s1:vault", "s2:vault"]);
  });
  it("snippet sections flatten with their group", () => {
    const rows = snippetRows([{ group: "", rows: [{ id: "a", preview: "hi" }] }, { group: "Work", rows: [{ id: "b", preview: "yo" }] }]);
    assert.deepEqual(rows.map((r) => [r.id, r.group, r.type]), [["a", "", "snippet"], ["b", "Work", "snippet"]]);
  });
});

describe("remembering a search", () => {
  const cases = [
    ["two letters", "  ab ", "ab"],
    ["one letter", "a", ""],
    ["one emoji alone", " 😀 ", ""],
    ["one astral letter alone", "𝒜", ""],
    ["two emoji", "😀😀", "😀😀"],
    ["an emoji and a letter", "😀a", "😀a"],
    ["blank", "   ", ""],
  ];
  for (const [name, text, want] of cases) it(name, () => assert.equal(searchToRemember(text), want));
});

describe("totals and the pending delete", () => {
  const answered = [{ id: "1" }, { id: "2" }, { id: "3" }];
  const labels = [{ id: "L", name: "Work", count: 7 }];
  const cases = [
    ["all counts the host's total less the pending delete", "all", "2", 99, 2],
    ["all with the pending clip not on this page still subtracts", "all", "9", 99, 3],
    ["frequent counts the rows", "frequent", null, 99, 3],
    ["frequent subtracts only a pending clip among the rows", "frequent", "2", 99, 2],
    ["label uses the label's count", "label:L", null, 99, 3, 7],
    ["label subtracts a pending clip among the rows", "label:L", "3", 99, 2, 6],
    ["a gone label counts 0", "label:Z", null, 99, 3, 0],
  ];
  for (const [name, view, pending, count, rowCount, total] of cases) {
    it(name, () => {
      const list = clipList({ view, answered, count, labels, pending });
      assert.equal(list.rows.length, rowCount);
      if (total !== undefined) assert.equal(list.total, total);
      else if (view === "all") assert.equal(list.total, count - 1);
      else assert.equal(list.total, rowCount);
      assert.ok(list.rows.every((r) => r.id !== pending));
    });
  }
  it("never below 0", () => {
    assert.equal(clipList({ view: "all", answered: [], count: 0, labels, pending: "1" }).total, 0);
  });
  it("a label no longer answered falls back to all", () => {
    assert.equal(viewAfterLabels("label:Z", labels), "all");
    assert.equal(viewAfterLabels("label:L", labels), "label:L");
  });
});

describe("openings", () => {
  const cases = [
    ["plain opening empties the search", { view: null, keep: false, search: "old", current: "stack" }, { search: "", view: "all" }],
    ["search view fills the field", { view: "search:red shoes", keep: false, search: "", current: "all" }, { search: "red shoes", view: "all" }],
    ["kept filters and label", { view: null, keep: true, search: 'invoice type:url app:Slack', current: "label:7" }, { search: "type:url app:Slack", view: "label:7" }],
    ["kept filters do not keep emoji", { view: null, keep: true, search: "type:url", current: "emoji" }, { search: "type:url", view: "all" }],
    ["a named view ignores keep", { view: "snippets", keep: true, search: "type:url x", current: "all" }, { search: "", view: "snippets" }],
    ["emoji empties the search", { view: "emoji", keep: true, search: "type:url", current: "all" }, { search: "", view: "emoji" }],
    ["welcome is all", { view: "welcome", keep: false, search: "", current: "all" }, { search: "", view: "all" }],
  ];
  for (const [name, input, want] of cases) {
    it(name, () => {
      const plan = openingPlan(input);
      assert.equal(plan.search, want.search);
      assert.equal(plan.view, want.view);
    });
  }
  it("settings views open the sheet on a page", () => {
    assert.equal(openingPlan({ view: "settings:about", keep: false, search: "", current: "all" }).settings, "about");
    assert.equal(openingPlan({ view: "settings:storage", keep: false, search: "", current: "all" }).settings, "");
    assert.equal(openingPlan({ view: null, keep: false, search: "", current: "all" }).settings, null);
    assert.deepEqual(pickerViewPlan("settings:shortcuts"), { settings: "shortcuts" });
    assert.deepEqual(pickerViewPlan("search:cat"), { search: "cat", view: "all", settings: null });
  });
  it("filters only keeps operator tokens, quoted ones whole", () => {
    assert.equal(filtersOnly('buy app:"Google Chrome" -type:url after:7d milk TYPE:json'), 'app:"Google Chrome" -type:url after:7d TYPE:json');
  });
  it("typing leaves slots and stack for all", () => {
    assert.deepEqual(["slots", "stack", "vault", "label:1", "all", "snippets", "emoji", "frequent"].map(viewOnTyping),
      ["all", "all", "all", "all", "all", "snippets", "emoji", "frequent"]);
  });
  it("view order follows the user's order and hides hidden views but the current", () => {
    const order = viewOrder([{ id: "a" }, { id: "b" }], ["label:b", "emoji"], ["vault", "stack", "label:a"], "stack");
    assert.deepEqual(order, ["all", "label:b", "emoji", "frequent", "stack", "slots"]);
  });
});

describe("view order and switching", () => {
  const labels = [{ id: "a" }, { id: "b" }];
  const orders = [
    ["no saved order: the natural one", [], [], "all", ["all", "frequent", "stack", "slots", "emoji", "vault", "label:a", "label:b"]],
    ["a deleted label's key is ignored, a new label comes last", ["label:gone", "vault", "label:a"], [], "all",
      ["all", "vault", "label:a", "frequent", "stack", "slots", "emoji", "label:b"]],
    ["a key saved twice counts once, at its first place", ["emoji", "frequent", "emoji"], [], "all",
      ["all", "emoji", "frequent", "stack", "slots", "vault", "label:a", "label:b"]],
    ["hidden views leave, the current one stays", ["slots"], ["slots", "emoji", "label:b"], "slots",
      ["all", "slots", "frequent", "stack", "vault", "label:a"]],
    ["a hidden current label stays", [], ["label:b"], "label:b", ["all", "frequent", "stack", "slots", "emoji", "vault", "label:a", "label:b"]],
  ];
  for (const [name, chipOrder, hidden, current, want] of orders) {
    it(name, () => assert.deepEqual(viewOrder(labels, chipOrder, hidden, current), want));
  }
  it("Ctrl [ ] step through the order, wrapping; from snippets to an end", () => {
    const order = ["all", "frequent", "emoji", "label:a"];
    const cases = [["all", -1, "label:a"], ["label:a", 1, "all"], ["frequent", 1, "emoji"], ["snippets", 1, "all"], ["snippets", -1, "label:a"]];
    for (const [current, step, want] of cases) assert.equal(neighbourView(order, current, step), want, `${current} ${step}`);
  });
  it("a switch outside the order is refused but snippets and labels; emoji in or out empties the search", () => {
    const order = ["all", "frequent", "emoji"];
    const cases = [
      ["vault", "all", null],
      ["frequent", "all", { view: "frequent", emptySearch: false }],
      ["emoji", "all", { view: "emoji", emptySearch: true }],
      ["all", "emoji", { view: "all", emptySearch: true }],
      ["snippets", "emoji", { view: "snippets", emptySearch: true }],
      ["label:zz", "all", { view: "label:zz", emptySearch: false }],
      ["label:", "all", null],
    ];
    for (const [view, current, want] of cases) assert.deepEqual(switchPlan(view, order, current), want, `${current} → ${view}`);
  });
});

describe("push reactions", () => {
  const cases = [
    ["languageChanged", "language"], ["updateAvailable", "update"], ["hotkeysReported", "hotkeys"],
    ["hotkeysChanged", "hotkeys"], ["screenShareChanged", "none"], ["expansionChanged", "none"],
    ["keywordsChanged", "none"], ["codeArmed", "none"], ["nudge", "nudge"], ["pauseChanged", "pause"],
    ["slotsChanged", "slots"], ["slotKeysChanged", "slots"], ["stackChanged", "stack"],
    ["clipsChanged", "reload"], ["lookChanged", "reload"], ["picturesAdded", "reload"], ["constructor", "reload"],
  ];
  for (const [name, want] of cases) it(`${name} → ${want}`, () => assert.equal(pushReaction(name), want));
});
