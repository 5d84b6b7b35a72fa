// The settings sheet without the DOM: which pages the sidebar search lists, the row badges, and how
// readers take a key through the one key table.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { compileTable, translate } from "../../ui/src/kit/l10n.js";
import { KEYS, readSetting } from "../../ui/src/drawer/settings/setkeys.js";
import { PAGES, pagesMatching, popoverPlace, rowGlyph } from "../../ui/src/drawer/settings/sheet.js";

const ids = (pages) => pages.map((page) => page.id);

describe("sidebar search", () => {
  const english = (text) => text;
  const cases = [
    // query, the pages listed
    ["glass", ["look"]],
    ["  GLASS ", ["look"]],
    ["zzz", []],
    ["", PAGES.map((page) => page.id)],
    ["passphrase", ["backups"]],
    // a subtitle word only
    ["pointer", ["hover"]],
    ["hotkeys", ["shortcuts"]],
  ];
  for (const [query, want] of cases) {
    it(`"${query}" lists ${want.length === PAGES.length ? "every page" : want.join(", ") || "no page"}`, () => {
      assert.deepEqual(ids(pagesMatching(query, english)), want);
    });
  }

  it("also finds a page by its translated title and subtitle", () => {
    const table = compileTable({
      Appearance: "Erscheinungsbild",
      "Version and links.": "Version und Verweise.",
    });
    const german = (text) => translate(table, text);
    assert.deepEqual(ids(pagesMatching("erscheinung", german)), ["look"]);
    assert.deepEqual(ids(pagesMatching("verweise", german)), ["about"]);
    // English still matches with a table loaded.
    assert.deepEqual(ids(pagesMatching("appearance", german)), ["look"]);
  });

  it("keeps the sidebar order and groups", () => {
    assert.deepEqual(ids(PAGES), [
      "sessions", "stats", "general", "shortcuts", "actions", "look", "hover", "rules", "privacy", "history", "backups", "about",
    ]);
    assert.deepEqual([...new Set(PAGES.map((page) => page.group))], ["Library", "Picker", "Automation", "Data & safety", "Quillmoor"]);
  });
});

describe("row badges", () => {
  const cases = [
    // label, glyph (page glyph "sliders")
    ["Launch at login", "power"],
    ["Paste to the front app", "paste"],
    ["Join marked clips with", "merge"],
    ["Expand snippet keywords", "keyboard"],
    ["Quick Palette", "grid"],
    ["Remember filters", "funnel"],
    ["Pin to top", "pin"],
    ["Search inside clips", "magnifier"],
    ["Pause capture", "pause"],
    ["Glass mode", "circle-half"],
    ["Layout", "rows"],
    ["Background tint", "sparkles"],
    ["Mask sensitive clips", "lock-fill"],
    ["Clean tracking links", "link"],
    ["Hide while screen sharing", "eye"],
    ["Maximum clips", "tray"],
    ["Restore previous clipboard", "undo"],
    ["Save a backup", "tray-down-fill"],
    ["Export history", "doc"],
    ["Open the drawer", "keyboard"],
    ["Slot keys", "keyboard"],
    ["Clipboard slots", "grid-3x3-fill"],
    ["Emoji picker", "face-smiling"],
    ["Snippets", "sparkles"],
    ["Run my rules", "merge"],
    ["Sounds", "sliders"],
    ["", "sliders"],
  ];
  for (const [label, glyph] of cases) {
    it(`"${label}" gets ${glyph}`, () => assert.equal(rowGlyph(label, "sliders"), glyph));
  }
  it("matches without case", () => assert.equal(rowGlyph("LAUNCH AT LOGIN", "x"), "power"));
});

describe("readSetting", () => {
  const cases = [
    // key, stored, read
    // only true: unset gives the fallback, any other value counts only when exactly true
    ["soundEffectsEnabled", undefined, true],
    ["soundEffectsEnabled", null, true],
    ["soundEffectsEnabled", true, true],
    ["soundEffectsEnabled", false, false],
    ["soundEffectsEnabled", "yes", false],
    ["soundEffectsEnabled", 1, false],
    ["pinToTop", undefined, false],
    ["pinToTop", true, true],
    ["pinToTop", "true", false],
    ["useSystemAccent", null, false],
    ["captureRulesEnabled", undefined, true],
    // unless false: only false turns it off
    ["qaRedact", undefined, true],
    ["qaRedact", false, false],
    ["qaRedact", 0, true],
    ["showToolbar", null, true],
    ["showToolbar", false, false],
    ["hoverAreaMenu", "no", true],
    // values: unset or a wrong kind or choice gives the default
    ["mergeSeparator", undefined, "newline"],
    ["mergeSeparator", "tab", "tab"],
    ["mergeSeparator", "pipe", "newline"],
    ["cardCorners", 14, "14"],
    ["cardCorners", "18", "18"],
    ["drawerHeightFraction", "0.5", 0.62],
    ["drawerHeightFraction", 0.5, 0.5],
    ["appTheme", "midnight", "midnight"],
    ["appLanguage", null, ""],
    ["hiddenTabs", { a: 1 }, []],
    ["limits", null, { retentionDays: 0, maxItems: 0, storageCapMB: 0 }],
    // outside the table: as stored, null while unset
    ["vaultRule.awsKey", false, false],
    ["vaultRule.awsKey", undefined, null],
  ];
  for (const [key, stored, want] of cases) {
    it(`${key} = ${JSON.stringify(stored)} reads ${JSON.stringify(want)}`, () => {
      const settings = stored === undefined ? {} : { [key]: stored };
      assert.deepEqual(readSetting(settings, key), want);
    });
  }
  it("a missing answer reads every default", () => {
    for (const [key, rule] of Object.entries(KEYS)) assert.deepEqual(readSetting(null, key), rule.unset, key);
  });
});

describe("an info popover's place in its sheet card", () => {
  // A card 860 × 444 (the sheet on a 1366 × 768 screen); the popover keeps 12 from its edges, 8 from
  // its button, and starts 14 left of the button.
  const card = { width: 860, height: 444 };
  const cases = [
    { name: "below, where it fits", button: { left: 300, top: 100, bottom: 118 }, pop: { width: 300, height: 120 },
      want: { left: 286, top: 126, above: false, maxHeight: null } },
    { name: "above, where only there it fits", button: { left: 300, top: 380, bottom: 398 }, pop: { width: 300, height: 120 },
      want: { left: 286, top: 252, above: true, maxHeight: null } },
    { name: "taller than either side: above, the roomier, cut to it", button: { left: 300, top: 260, bottom: 278 }, pop: { width: 300, height: 316 },
      want: { left: 286, top: 12, above: true, maxHeight: 240 } },
    { name: "taller than either side: below, the roomier, cut to it", button: { left: 300, top: 150, bottom: 168 }, pop: { width: 300, height: 316 },
      want: { left: 286, top: 176, above: false, maxHeight: 256 } },
    { name: "a button at the right end: kept inside", button: { left: 830, top: 100, bottom: 118 }, pop: { width: 300, height: 80 },
      want: { left: 548, top: 126, above: false, maxHeight: null } },
    { name: "a button at the left end: kept inside", button: { left: 4, top: 100, bottom: 118 }, pop: { width: 300, height: 80 },
      want: { left: 12, top: 126, above: false, maxHeight: null } },
  ];
  for (const { name, button, pop, want } of cases) {
    it(name, () => {
      const spot = popoverPlace(button, pop, card);
      assert.deepEqual(spot, want);
      const height = spot.maxHeight ?? pop.height;
      assert.ok(spot.top >= 12 && spot.top + height <= card.height - 12, "inside the card");
    });
  }
});
