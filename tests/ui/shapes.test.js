// Colour notations, JSON layouts and the cheap shape tests on a clip's preview.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { colourOf, cssOf, formatsOf, hexOf, inkOn, parseColour, rgbOf } from "../../ui/src/drawer/grid/color.js";
import { LAYOUT_DEPTH, jsonColours, jsonTokens, prettyJSON } from "../../ui/src/drawer/grid/jsonview.js";
import { TABLE_ROWS, looksLikeMarkdown, mightChart, mightTable, parseCSV } from "../../ui/src/drawer/picking/shapes.js";

const notations = (text) => Object.fromEntries(formatsOf(parseColour(text)).map(({ name, value }) => [name, value]));

describe("colour notations", () => {
  it("dodger blue in all nine, in order", () => {
    assert.deepEqual(formatsOf(parseColour("#1e90ff")), [
      { name: "HEX", value: "#1E90FF" },
      { name: "RGB", value: "rgb(30, 144, 255)" },
      { name: "HSL", value: "hsl(210, 100%, 56%)" },
      { name: "HSB", value: "hsb(210, 88%, 100%)" },
      { name: "CMYK", value: "cmyk(88%, 44%, 0%, 0%)" },
      { name: "SwiftUI", value: "Color(red: 0.118, green: 0.565, blue: 1.0)" },
      { name: "AppKit", value: "NSColor(srgbRed: 0.118, green: 0.565, blue: 1.0, alpha: 1.0)" },
      { name: "Android", value: "0xFF1E90FF" },
      { name: "Tailwind", value: "bg-[#1e90ff]" },
    ]);
  });

  it("translucent black carries its alpha everywhere it is written", () => {
    assert.deepEqual(notations("rgba(0,0,0,.5)"), {
      HEX: "#00000080", RGB: "rgba(0, 0, 0, 0.5)", HSL: "hsla(0, 0%, 0%, 0.5)", HSB: "hsb(0, 0%, 0%)",
      CMYK: "cmyk(0%, 0%, 0%, 100%)", SwiftUI: "Color(red: 0.0, green: 0.0, blue: 0.0, opacity: 0.5)",
      AppKit: "NSColor(srgbRed: 0.0, green: 0.0, blue: 0.0, alpha: 0.5)", Android: "0x80000000",
      Tailwind: "bg-[#00000080]",
    });
    assert.equal(cssOf(parseColour("rgba(0,0,0,.5)")), "rgba(0, 0, 0, 0.5)");
  });

  const cases = [
    ["black", "#000", "HEX", "#000000"],
    ["black is all key", "#000", "CMYK", "cmyk(0%, 0%, 0%, 100%)"],
    ["white has no hue or saturation", "#fff", "HSL", "hsl(0, 0%, 100%)"],
    ["red's hue is 0", "#ff0000", "HSB", "hsb(0, 100%, 100%)"],
    ["magenta's hue wraps below 0", "#ff00ff", "HSL", "hsl(300, 100%, 50%)"],
    ["green's hue", "#00ff00", "HSL", "hsl(120, 100%, 50%)"],
    ["four hex digits double into alpha", "#f008", "RGB", "rgba(255, 0, 0, 0.53)"],
    ["eight hex digits", "#1E90FF80", "HEX", "#1E90FF80"],
    ["nearly opaque counts as opaque", "rgba(30, 144, 255, 0.9995)", "HEX", "#1E90FF"],
    ["percent channels are shares of 255", "rgb(100%, 0%, 50%)", "RGB", "rgb(255, 0, 128)"],
    ["space syntax with a slash and percent alpha", "rgb(30 144 255 / 25%)", "RGB", "rgba(30, 144, 255, 0.25)"],
    ["hue taken modulo 360", "hsl(570, 100%, 56%)", "HEX", "#1F8FFF"],
    ["hsl in degrees with alpha", "hsla(210deg, 100%, 56%, 0.5)", "HSL", "hsla(210, 100%, 56%, 0.5)"],
    ["upper case and spaces around", "  RGB(30,144,255)  ", "HEX", "#1E90FF"],
    ["grey's cmyk", "rgb(128, 128, 128)", "CMYK", "cmyk(0%, 0%, 0%, 50%)"],
    ["three decimals at most", "rgb(95, 95, 95)", "SwiftUI", "Color(red: 0.373, green: 0.373, blue: 0.373)"],
  ];
  for (const [name, text, notation, want] of cases) it(name, () => assert.equal(notations(text)[notation], want));

  it("hexOf and rgbOf match their notations", () => {
    const c = parseColour("hsl(210, 100%, 56%)");
    assert.equal(hexOf(c), notations("hsl(210, 100%, 56%)").HEX);
    assert.equal(rgbOf(c), "rgb(31, 143, 255)");
  });
});

describe("what is a colour", () => {
  const forty8 = `rgb(30,${" ".repeat(32)}144, 255)`;
  const cases = [
    ["three hex digits", "#abc", { r: 0xaa / 255, g: 0xbb / 255, b: 0xcc / 255, a: 1 }],
    ["the same digits bare", "abc", null],
    ["six bare digits", "123456", null],
    ["five hex digits", "#12345", null],
    ["not hex", "#ggg", null],
    ["a channel of 300", "rgb(300, 0, 0)", null],
    ["a percentage past 100", "rgb(101%, 0%, 0%)", null],
    ["no number", "rgb(1.2.3, 0, 0)", null],
    ["alpha above 1", "rgba(0, 0, 0, 1.5)", null],
    ["a saturation of 120%", "hsl(120, 120%, 50%)", null],
    ["hsl without percent signs", "hsl(120, 50, 50)", null],
    ["a named colour", "red", null],
    ["48 characters", forty8, { r: 30 / 255, g: 144 / 255, b: 1, a: 1 }],
    ["49 characters", `${forty8.slice(0, 7)} ${forty8.slice(7)}`, null],
    ["a line end inside", "rgb(30,\n144, 255)", null],
    ["two colours on two lines", "#fff\n#000", null],
    ["empty", "   ", null],
  ];
  for (const [name, text, want] of cases) it(name, () => assert.deepEqual(parseColour(text), want));

  it("only short text clips are asked", () => {
    const blue = parseColour("#1e90ff");
    assert.deepEqual(colourOf("text", "#1e90ff"), blue);
    for (const kind of ["url", "json", "long", "file", "image"]) assert.equal(colourOf(kind, "#1e90ff"), null, kind);
    // The preview's own length counts, before trimming.
    assert.equal(colourOf("text", `#1e90ff${" ".repeat(42)}`), null);
    assert.deepEqual(colourOf("text", `#1e90ff${" ".repeat(41)}`), blue);
  });
});

describe("ink on a colour", () => {
  const cases = [
    ["dodger blue, light", "#1e90ff", false, "#000"],
    ["dodger blue, dark", "#1e90ff", true, "#000"],
    ["navy", "#000080", false, "#fff"],
    ["yellow", "#ffff00", true, "#000"],
    ["half black over white is grey", "rgba(0,0,0,.5)", false, "#000"],
    ["half black over black is black", "rgba(0,0,0,.5)", true, "#fff"],
    ["clear white over black", "rgba(255,255,255,0)", true, "#fff"],
  ];
  for (const [name, text, dark, want] of cases) it(name, () => assert.equal(inkOn(parseColour(text), dark), want));
});

describe("preview shapes", () => {
  const cases = [
    ["three commas", mightTable, "a,b,c,d", true],
    ["mixed delimiters count together", mightTable, "a,b;c\td", true],
    ["two commas", mightTable, "a, b, c", false],
    ["money and a share", mightChart, "$1,200 and 15%", true],
    ["one number", mightChart, "only 15% left", false],
    ["numbers inside words", mightChart, "v2 and x3", false],
    ["scaled and signed", mightChart, "revenue 3bn, loss -4.5k", true],
    ["no digits", mightChart, "no numbers here", false],
  ];
  for (const [name, test, preview, want] of cases) it(`${test.name}: ${name}`, () => assert.equal(test(preview), want));
});

describe("looks like Markdown", () => {
  const cases = [
    ["a heading under 12 characters", "# Heading 1", false],
    ["a heading start", "# Heading one", true],
    ["a heading needs a space", "#hashtag and more", false],
    ["a fence anywhere", "run this ```ls```", true],
    ["two list lines", "- apple\n- pear", true],
    ["one list line", "- apple and a pear", false],
    ["two numbered lines, indented", "  1. first\n  2. second", true],
    ["a table row and a quote", "| a | b |\n> said so", true],
    ["a later heading alone", "intro text\n## Part two", false],
    ["bold and code", "**bold** and `code`", true],
    ["a link and strike-through", "see [a](http://x) ~~no~~", true],
    ["bold alone", "**bold** and plain", false],
    ["bold broken by a line end", "**bo\nld** and `code`", false],
    ["brackets without an address", "[a] (b) and `c`", false],
  ];
  for (const [name, text, want] of cases) it(name, () => assert.equal(looksLikeMarkdown(text), want));
});

describe("delimited text", () => {
  const cases = [
    ["a quoted delimiter and a doubled quote", "name,\"Smith, J\",note\nAda,\"say \"\"hi\"\"\",x",
      [["name", "Smith, J", "note"], ["Ada", "say \"hi\"", "x"]]],
    ["quoted fields keep their spaces, others are trimmed", " a ,\" b \"\n1,2",
      [["a", " b "], ["1", "2"]]],
    ["a tie of comma and semicolon keeps the comma", "a;b,c\n1;2,3", [["a;b", "c"], ["1;2", "3"]]],
    ["a tie of tab and semicolon keeps the tab", "a\tb;c\n1\t2;3", [["a", "b;c"], ["1", "2;3"]]],
    ["the most frequent wins", "a;b;c,d\n1;2;3,4", [["a", "b", "c,d"], ["1", "2", "3,4"]]],
    ["CR LF and empty lines", "a,b\r\n\r\n1,2\r\n", [["a", "b"], ["1", "2"]]],
    ["half the later rows alike is enough", "a,b\n1,2\n3\n4", [["a", "b"], ["1", "2"], ["3"], ["4"]]],
    ["fewer alike rows", "a,b\n1\n2\n3", null],
    ["one line", "a,b,c", null],
    ["a first line without a delimiter", "abc\nd,e", null],
    ["a single field", "\"a,b\"\n\"c,d\"", null],
    ["nothing", "", null],
  ];
  for (const [name, text, want] of cases) it(name, () => assert.deepEqual(parseCSV(text), want));

  it(`of 600 lines only the first ${TABLE_ROWS} are read`, () => {
    const text = Array.from({ length: 600 }, (_, i) => `${i},row ${i}`).join("\n");
    const rows = parseCSV(text);
    assert.equal(rows.length, 500);
    assert.deepEqual(rows.at(-1), ["499", "row 499"]);
  });
});

describe("JSON layout", () => {
  const cases = [
    ["keys sorted, one member a line", "{\"b\":1,\"a\":[true,null,\"x\"],\"c\":{\"z\":-1.5}}",
      "{\n  \"a\" : [\n    true,\n    null,\n    \"x\"\n  ],\n  \"b\" : 1,\n  \"c\" : {\n    \"z\" : -1.5\n  }\n}"],
    ["empty array", " [ ] ", "[]"],
    ["empty object", "{}", "{}"],
    ["empty members", "{\"o\":{},\"a\":[]}", "{\n  \"a\" : [],\n  \"o\" : {}\n}"],
    ["escapes stay escaped", "[\"a\\\"b\\n\"]", "[\n  \"a\\\"b\\n\"\n]"],
    ["a preview cut inside a string", "{\"a\": [1, {\"b\": \"cut, here",
      "{\n  \"a\" : [\n    1,\n    {\n      \"b\" : \"cut, here"],
    ["a scalar as it is, white space dropped", "  42 ", "42"],
    ["more closes than opens never indent below 0", "1]]", "1\n]\n]"],
    ["words that are not JSON pass through", "{a: yes}", "{\n  a : yes\n}"],
  ];
  for (const [name, text, want] of cases) it(name, () => assert.equal(prettyJSON(text), want));

  it("nesting up to the depth cap is laid out, deeper comes back as it is", () => {
    const nested = (depth) => `${"[".repeat(depth)}1${"]".repeat(depth)}`;
    const atCap = prettyJSON(nested(LAYOUT_DEPTH));
    assert.ok(atCap.includes(`\n${"  ".repeat(LAYOUT_DEPTH)}1\n`));
    assert.equal(prettyJSON(nested(LAYOUT_DEPTH + 1)), nested(LAYOUT_DEPTH + 1));
  });

  it("100,000-deep arrays, whole or cut off, neither throw nor grow", () => {
    const deep = `${"[".repeat(100_000)}${"]".repeat(100_000)}`;
    for (const text of [deep, deep.slice(0, 150_000), `{"a":${deep.slice(0, 120_000)}`]) {
      assert.equal(prettyJSON(text), text);
      assert.equal(jsonColours(text).map((token) => token.text).join(""), text);
    }
  });
});

describe("JSON tokens and colours", () => {
  it("a string cut off, or with a trailing backslash, is still read", () => {
    assert.deepEqual(jsonTokens("[\"a\\\"b"), ["[", "\"a\\\"b"]);
    assert.deepEqual(jsonTokens("\"ab\\"), ["\"ab", "\\"]);
    assert.deepEqual(jsonTokens("\"one\nline\""), ["\"one", "\n", "line", "\""]);
  });

  it("keys, strings, numbers and keywords get their classes", () => {
    const text = "{\"a\" : -1.5e3, \"b\": [true, \"x\", null], \"c\": nullish, 7up: \"d\": \"cut";
    const coloured = jsonColours(text).filter(({ kind }) => kind).map(({ text: t, kind }) => [t, kind]);
    assert.deepEqual(coloured, [
      ["\"a\"", "tk-key"], ["-1.5e3", "tk-num"], ["\"b\"", "tk-key"], ["true", "tk-kw"], ["\"x\"", "tk-str"],
      ["null", "tk-kw"], ["\"c\"", "tk-key"], ["7", "tk-num"], ["\"d\"", "tk-key"], ["\"cut", "tk-str"],
    ]);
    assert.equal(jsonColours(text).map(({ text: t }) => t).join(""), text);
  });
});
