// The generated emoji tables, checked against Debian's Unicode data (the unicode-data package) rather
// than node's own tables, which follow whichever ICU the runner was built with.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";

import { BASE, FLAGS } from "../../ui/src/drawer/tabs/emoji-data.js";

const BLOCKS = [
  [0x1f600, 0x1f64f], [0x1f90c, 0x1f9ff], [0x1fa70, 0x1faf8], [0x1f300, 0x1f5ff], [0x1f680, 0x1f6fc],
  [0x1f004, 0x1f004], [0x1f0cf, 0x1f0cf], [0x1f170, 0x1f19a], [0x1f1e6, 0x1f251], [0x1f7e0, 0x1f7f0],
  [0x2600, 0x27bf], [0x2b05, 0x2b55], [0x231a, 0x2328], [0x23cf, 0x23fa], [0x203c, 0x2049],
  [0x2122, 0x2139], [0x2194, 0x21aa], [0x24c2, 0x24c2], [0x25aa, 0x25fe],
];
const blockOf = (cp) => BLOCKS.findIndex(([first, last]) => cp >= first && cp <= last);

// Property name -> set of code points, from a UCD property file ("1F600..1F64F ; Emoji_Presentation").
const readProperties = (path) => {
  const table = new Map();
  for (const line of readFileSync(path, "utf8").split("\n")) {
    const data = line.split("#")[0].trim();
    if (!data) continue;
    const [span, property] = data.split(";").map((part) => part.trim());
    const [first, last = first] = span.split("..").map((hex) => parseInt(hex, 16));
    if (!table.has(property)) table.set(property, new Set());
    for (let cp = first; cp <= last; cp++) table.get(property).add(cp);
  }
  return table;
};
const EMOJI_DATA = "/usr/share/unicode/emoji/emoji-data.txt";
// The single-code-point emoji of those blocks that came after Debian's data (15.0): all take the
// emoji presentation and none takes skin tones.
const LATER = new Map([
  [0x1fa89, "16.0"], [0x1fa8f, "16.0"], [0x1fabe, "16.0"], [0x1fac6, "16.0"], [0x1fadc, "16.0"],
  [0x1fadf, "16.0"], [0x1fae9, "16.0"], [0x1f6d8, "17.0"], [0x1fa8a, "17.0"], [0x1fa8e, "17.0"],
  [0x1fac8, "17.0"], [0x1facd, "17.0"], [0x1faea, "17.0"], [0x1faef, "17.0"],
]);
const ucd = readProperties(EMOJI_DATA);
const newer = (cp) => LATER.has(cp) && !ucd.get("Emoji").has(cp);
const has = (property, cp) =>
  newer(cp) ? property === "Emoji" || property === "Emoji_Presentation" : ucd.get(property).has(cp);
const versionKey = (v) => v.split(".").map(Number).reduce((major, minor) => major * 100 + minor);

describe("base table", () => {
  it("has 1418 entries, 134 taking skin tones, 199 with the presentation selector", () => {
    assert.equal(BASE.length, 1418);
    assert.equal(BASE.filter((e) => e[3]).length, 134);
    assert.equal(BASE.filter((e) => e[0].endsWith("\uFE0F")).length, 199);
  });

  it("runs block by block in the grid's order, code points ascending inside each", () => {
    let at = { block: 0, cp: -1 };
    for (const [char] of BASE) {
      const cp = char.codePointAt(0);
      const block = blockOf(cp);
      assert.ok(block >= at.block, `U+${cp.toString(16)} is out of block order`);
      if (block === at.block) assert.ok(cp > at.cp, `U+${cp.toString(16)} is out of code point order`);
      at = { block, cp };
    }
  });

  it("holds every single-code-point emoji of those blocks and agrees with the Unicode properties", () => {
    const listed = new Map(BASE.map((e) => [e[0].codePointAt(0), e]));
    for (const [first, last] of BLOCKS) {
      for (let cp = first; cp <= last; cp++) {
        assert.equal(listed.has(cp), has("Emoji", cp), `U+${cp.toString(16)}`);
      }
    }
    for (const [char, name, version, tones] of BASE) {
      const cp = char.codePointAt(0);
      if (newer(cp)) assert.equal(version, LATER.get(cp), name);
      const selector = has("Emoji_Presentation", cp) ? "" : "\uFE0F";
      assert.equal(char, String.fromCodePoint(cp) + selector, name);
      assert.equal(tones, has("Emoji_Modifier_Base", cp), name);
    }
  });

  it("dates entries from 1.1 to 17.0", () => {
    const versions = [...new Set(BASE.map((e) => e[2]))].sort((a, b) => versionKey(a) - versionKey(b));
    for (const v of versions) assert.match(v, /^\d+\.\d$/);
    assert.equal(versions[0], "1.1");
    assert.equal(versions.at(-1), "17.0");
    assert.ok(versions.includes("16.0"));
    const dated = Object.fromEntries(BASE.map(([char, name, version]) => [name, [char, version]]));
    assert.deepEqual(dated["grinning face"], ["😀", "6.1"]);
    assert.deepEqual(dated["white smiling face"], ["☺\uFE0F", "1.1"]);
    assert.deepEqual(dated["face with bags under eyes"], ["\u{1FAE9}", "16.0"]);
    assert.deepEqual(dated["fight cloud"], ["\u{1FAEF}", "17.0"]);
  });

  it("names are the character names in lower case, hyphens as spaces", () => {
    const names = new Set(BASE.map((e) => e[1]));
    assert.equal(names.size, BASE.length);
    for (const name of names) assert.match(name, /^[a-z0-9]+( [a-z0-9]+)*$/);
    for (const name of ["grinning face", "face savouring delicious food", "smiling face with heart shaped eyes",
      "grinning cat face with smiling eyes"]) {
      assert.ok(names.has(name), name);
    }
  });
});

describe("flag table", () => {
  it("holds the ISO 3166 regions plus EU and UN, by code, with lower-case names", () => {
    assert.equal(FLAGS.length, 251);
    const codes = FLAGS.map(([code]) => code);
    for (const code of codes) assert.match(code, /^[A-Z]{2}$/);
    assert.deepEqual(codes, [...new Set(codes)].sort());
    const named = Object.fromEntries(FLAGS);
    for (const [code, name] of [["AR", "flag argentina"], ["EU", "flag eurozone"], ["UN", "flag united nations"],
      ["US", "flag united states"], ["BO", "flag bolivia"], ["TW", "flag taiwan"]]) {
      assert.equal(named[code], name);
    }
    for (const [, name] of FLAGS) assert.equal(name, name.toLowerCase());
  });
});
