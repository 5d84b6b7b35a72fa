// The emoji catalogue under an injected colour test, and the emoji search.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { BASE, FLAGS } from "../../ui/src/drawer/tabs/emoji-data.js";
import { buildCatalogue, colourTest, flagText, searchEmoji } from "../../ui/src/drawer/tabs/emojicatalogue.js";

const US = "\u{1F1FA}\u{1F1F8}";
const versionOf = new Map(BASE.map(([char, , version]) => [char, version]));
const flagChars = new Set(FLAGS.map(([code]) => flagText(code)));
const isTone = (e) => /[\u{1F3FB}-\u{1F3FF}]$/u.test(e.char) && e.char.length > 2;
const drawnExcept = (versions) => (text) => !versions.includes(versionOf.get(text));
const all = buildCatalogue(() => true);

describe("catalogue", () => {
  it("with every glyph drawn: the base table, then the flags, then five tones per toning emoji", () => {
    assert.equal(all.length, 1418 + 251 + 134 * 5);
    assert.deepEqual(all.slice(0, 2), [{ char: "😀", name: "grinning face" }, { char: "😁", name: "grinning face with smiling eyes" }]);
    assert.deepEqual(all[1418], { char: flagText("AD"), name: "flag andorra" });
    const lastFlag = all.findLastIndex((e) => flagChars.has(e.char));
    const firstTone = all.findIndex(isTone);
    assert.equal(lastFlag, 1418 + 250);
    assert.equal(firstTone, lastFlag + 1);
    assert.deepEqual(all.slice(firstTone, firstTone + 2), [
      { char: "\u{1F645}\u{1F3FB}", name: "face with no good gesture light skin tone" },
      { char: "\u{1F645}\u{1F3FC}", name: "face with no good gesture medium light skin tone" },
    ]);
    // A tone goes on the bare code point, never after the presentation selector.
    const raised = all.find((e) => e.name === "white up pointing index dark skin tone");
    assert.equal(raised.char, "\u261D\u{1F3FF}");
  });

  it("a font without the newest emoji loses whole versions, with their tones", () => {
    const cases = [
      { missing: ["16.0", "17.0"], left: 1418 - 14 },
      { missing: ["15.0", "16.0", "17.0"], left: 1418 - 14 - 20 },
    ];
    for (const { missing, left } of cases) {
      const made = buildCatalogue(drawnExcept(missing));
      const base = made.filter((e) => versionOf.has(e.char));
      assert.equal(base.length, left, missing.join());
      assert.ok(base.every((e) => !missing.includes(versionOf.get(e.char))), missing.join());
      const tones = made.filter(isTone);
      const toning = base.filter((e) => BASE.find((b) => b[0] === e.char)[3]).length;
      assert.equal(tones.length, toning * 5, missing.join());
    }
    // 15.0's pushing hands take tones: they go with their version.
    assert.ok(!buildCatalogue(drawnExcept(["15.0"])).some((e) => e.name.startsWith("rightwards pushing hand")));
  });

  it("keeps a version when one of its two probes is drawn, and probes little", () => {
    const asked = [];
    const firstOf16 = BASE.find((e) => e[2] === "16.0")[0];
    const made = buildCatalogue((text) => {
      asked.push(text);
      return text === firstOf16 || !/^1[2-7]\./.test(versionOf.get(text) ?? "");
    });
    assert.ok(made.some((e) => e.name === "splatter"), "16.0 kept by its first probe");
    assert.ok(!made.some((e) => versionOf.get(e.char) === "17.0"), "17.0 left out");
    assert.ok(!made.some((e) => versionOf.get(e.char) === "12.0"), "12.0 left out");
    assert.ok(made.some((e) => e.name === "grinning face"), "versions before 12 are never tested");
    assert.ok(asked.length <= 2 * 6 + 1, `${asked.length} glyphs probed`);
    assert.ok(asked.every((t) => t === US || Number.parseInt(versionOf.get(t), 10) >= 12), "probed an old version");
    assert.ok(asked.every((t) => !t.endsWith("\uFE0F")), "probed a glyph with the selector");
  });

  it("no colour US flag, no flags at all; tones then follow the base entries", () => {
    const made = buildCatalogue((text) => text !== US);
    assert.equal(made.filter((e) => flagChars.has(e.char)).length, 0);
    assert.equal(made.findIndex(isTone), 1418);
  });

  it("a canvas without a drawing context counts every glyph as drawn", () => {
    const doc = { createElement: () => ({ getContext: () => null }) };
    assert.equal(colourTest(doc)(US), true);
    assert.equal(colourTest(undefined)("\u{1FAEF}"), true);
  });
});

describe("search", () => {
  const names = (found) => found.map((e) => e.name);

  it("finds the query anywhere in a name, trimmed and in lower case, in catalogue order", () => {
    for (const query of ["cat", "  CAT "]) {
      const found = names(searchEmoji(query, ["😀"], all));
      assert.ok(found.includes("grinning cat face with smiling eyes"), query);
      assert.ok(found.includes("identification card"), query);
      assert.ok(found.every((n) => n.includes("cat")), query);
      assert.deepEqual(found, names(all).filter((n) => n.includes("cat")), query);
    }
    assert.deepEqual(searchEmoji("no such emoji", [], all), []);
  });

  it("an empty query puts the recents the catalogue holds first, skipping unknown ones", () => {
    const noFlags = buildCatalogue((text) => text !== US);
    const cases = [
      { recents: [], first: ["😀", "😁"] },
      { recents: ["🐱", US, "not an emoji", "😀", "🐱"], first: ["🐱", "😀", "😁"] },
      { recents: ["\u{1FAEF}", "☺\uFE0F"], first: ["\u{1FAEF}", "☺\uFE0F", "😀"] },
    ];
    for (const { recents, first } of cases) {
      const found = searchEmoji("", recents, noFlags);
      assert.deepEqual(found.slice(0, first.length).map((e) => e.char), first, recents.join());
      assert.equal(found.length, noFlags.length, recents.join());
      assert.equal(new Set(found).size, found.length, recents.join());
    }
    const found = searchEmoji(" ", ["\u{1FAEF}"], buildCatalogue(drawnExcept(["17.0"])));
    assert.equal(found[0].char, "😀", "a recent of a version the font cannot draw is skipped");
  });
});
