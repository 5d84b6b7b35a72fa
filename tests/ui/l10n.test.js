// Translation patterns, filling and the language choice, with small tables.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";

import { compileTable, fill, lookup, plural, pluralForm, resolveLanguage, translate } from "../../ui/src/kit/l10n.js";

const GERMAN = compileTable({
  "Resume Capture": "Aufnahme fortsetzen",
  "in %@h %@m": "in %1$@h %2$@m",
  "%@ of %@": "%@ von %@",
  "%@ of %@ filled": "%@ von %@ belegt",
  "Delete “%@”": "„%@“ löschen",
  "Work": "Arbeit",
  "%@ chars": "%@ Zeichen",
  "%@ char": "%@ Zeichen",
  "Exported %@ snippet to %@": "%@ Schnipsel nach %@ exportiert",
  "just now": "gerade eben",
  "Label %@": "Etikett %@",
  "Swap %@ and %@": "%2$@ und %1$@ tauschen",
  "No results for “%@”": "Keine Ergebnisse für „%@“",
});

describe("lookup and patterns", () => {
  const cases = [
    ["exact", "Resume Capture", "Aufnahme fortsetzen"],
    ["longest pattern first", "3 of 9 filled", "3 von 9 belegt"],
    ["shorter pattern", "3 of 9", "3 von 9"],
    ["numbered placeholders reorder", "Swap a1 and b2", "b2 und a1 tauschen"],
    ["quoted value is never translated", "Delete “Work”", "„Work“ löschen"],
    ["unquoted value with letters is looked up", "Label Work", "Etikett Arbeit"],
    ["parts joined by a middle dot", "27 chars · just now", "27 Zeichen · gerade eben"],
    ["nothing matches", "Unknown words", "Unknown words"],
  ];
  for (const [name, text, want] of cases) it(name, () => assert.equal(translate(GERMAN, text), want));

  it("dollar signs in a value are kept as typed", () => {
    for (const typed of ["zz$&", "a$'b", "$`x", "$$", "$1"]) {
      assert.equal(translate(GERMAN, `No results for “${typed}”`), `Keine Ergebnisse für „${typed}“`, typed);
      assert.equal(translate(GERMAN, `No results for “${typed}” · just now`), `Keine Ergebnisse für „${typed}“ · gerade eben`, typed);
      assert.equal(translate(GERMAN, `Label ${typed}`), `Etikett ${typed}`, typed);
    }
  });
  it("a quoted value is looked up only where the quotes hold a text of ours", () => {
    assert.equal(translate(GERMAN, "Delete “Work”", "quoted"), "„Arbeit“ löschen");
    assert.equal(translate(GERMAN, "Delete “Work”", false), "„Work“ löschen");
  });
  it("a placeholder never swallows a middle dot", () => {
    assert.equal(lookup(GERMAN, "a · b of c", true), null);
  });
  it("an empty table translates nothing", () => {
    const none = compileTable({});
    assert.equal(translate(none, "Resume Capture"), "Resume Capture");
    assert.equal(translate(none, "3 of 9"), "3 of 9");
  });
});

// The same cases as the shell's fill_placeholders (tests/unit/l10n_test.cpp): page and shell fill alike.
describe("fill", () => {
  const cases = JSON.parse(readFileSync(new URL("../fixtures/l10n_fill.json", import.meta.url), "utf8"));
  for (const { name, pattern, values, want } of cases) it(name, () => assert.equal(fill(pattern, values), want));
});

describe("plural", () => {
  const cases = [
    { name: "none takes the plural", count: 0, want: "0 clips" },
    { name: "one takes the singular", count: 1, want: "1 clip" },
    { name: "two take the plural", count: 2, want: "2 clips" },
    { name: "a count read from text", count: "1", want: "1 clip" },
    { name: "drawn grouped", count: 1000, shown: "1,000", want: "1,000 clips" },
  ];
  for (const c of cases) it(c.name, () => assert.equal(plural(c.count, "%@ clip", "%@ clips", c.shown), c.want));

  it("each form is a text of the tables", () => {
    assert.equal(translate(GERMAN, plural(1, "%@ char", "%@ chars")), "1 Zeichen");
    assert.equal(translate(GERMAN, `${plural(1, "%@ char", "%@ chars")}  ·  just now`), "1 Zeichen  ·  gerade eben");
    const form = pluralForm(1, "Exported %@ snippet to %@", "Exported %@ snippets to %@");
    assert.equal(fill(GERMAN.exact.get(form), [1, "/tmp/a.json"]), "1 Schnipsel nach /tmp/a.json exportiert");
  });
});

describe("resolveLanguage", () => {
  const cases = [
    ["fr", ["de"], "fr"],
    ["", ["zh-TW"], "zh-Hant"],
    ["", ["zh-CN"], "zh-Hans"],
    ["", ["zh-HK"], "zh-Hant"],
    ["", ["pt-PT"], "pt-BR"],
    ["", ["de-AT"], "de"],
    ["", ["xx"], "en"],
    ["", ["xx", "sv-SE"], "sv"],
    ["klingon", [], "en"],
    ["en", ["de"], "en"],
  ];
  for (const [choice, browser, want] of cases) {
    it(`${choice || "system"} with ${browser.join(",") || "none"} → ${want}`, () =>
      assert.equal(resolveLanguage(choice, browser), want));
  }
});
