// The note editor's text edits. Texts are written with the selection marked: « and » around a
// selection, ‸ for a caret with nothing selected.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  BLOCKS, FORMATS, blockInsert, carryOn, indentLine, linkPick, linkQuery, typeaheadPosition,
} from "../../ui/src/notes/editor.js";

function parse(marked) {
  if (marked.includes("‸")) {
    const at = marked.indexOf("‸");
    return { text: marked.replace("‸", ""), start: at, end: at };
  }
  const start = marked.indexOf("«");
  const end = marked.indexOf("»") - 1;
  assert.ok(start >= 0 && end >= start, `no selection in ${JSON.stringify(marked)}`);
  return { text: marked.replace("«", "").replace("»", ""), start, end };
}

function show(edit) {
  const { text, start, end } = edit;
  if (start === end) return text.slice(0, start) + "‸" + text.slice(start);
  return text.slice(0, start) + "«" + text.slice(start, end) + "»" + text.slice(end);
}

describe("Return carries a list on", () => {
  const cases = [
    ["a ticked task gives an open box", "  - [x] done‸", "  - [x] done\n  - [ ] ‸"],
    ["an upper-case tick too", "* [X] Big‸", "* [X] Big\n* [ ] ‸"],
    ["an open task", "- [ ] todo‸", "- [ ] todo\n- [ ] ‸"],
    ["a number with a bracket", "3) item‸", "3) item\n4) ‸"],
    ["a number with a dot, one digit more", "9. nine‸", "9. nine\n10. ‸"],
    ["a number past the safe integers", "9007199254740993. x‸", "9007199254740993. x\n9007199254740994. ‸"],
    ["each bullet keeps itself", "+ plus‸", "+ plus\n+ ‸"],
    ["a quote", "> said‸", "> said\n> ‸"],
    ["nested with a tab", "\t- deep‸", "\t- deep\n\t- ‸"],
    ["the rest of the line moves down", "- ab‸cd", "- ab\n- ‸cd"],
    ["between other lines", "top\n1. one‸\nend", "top\n1. one\n2. ‸\nend"],
    ["a bullet alone ends the list", "- ‸", "‸"],
    ["an empty task alone ends the list", "a\n  - [ ] ‸\nb", "a\n‸\nb"],
    ["a quote mark alone ends the quote", "> ‸", "‸"],
    ["a marker with only spaces after the caret ends it", "1. ‸   ", "‸"],
  ];
  for (const [name, before, after] of cases) {
    it(name, () => {
      const { text, start } = parse(before);
      assert.equal(show(carryOn(text, start)), after);
    });
  }

  const none = [
    ["plain text", "words‸"],
    ["a dash without its space", "-item‸"],
    ["a number without its space", "1.‸"],
    ["the caret inside the marker", "-‸ item"],
    ["a heading", "## head‸"],
  ];
  for (const [name, before] of none) {
    it(`does not apply: ${name}`, () => {
      const { text, start } = parse(before);
      assert.equal(carryOn(text, start), null);
    });
  }
});

describe("format bar edits, byte for byte", () => {
  const cases = [
    ["Heading 1", "«say hi»", "«# say hi»"],
    ["Heading 2", "- item‸", "«## item»"],
    ["Heading 2", "- [x] done‸", "«## done»"],
    ["Heading 3", "## old‸", "«### old»"],
    ["Bold", "say «hi»", "say **«hi»**"],
    ["Bold", "say ‸", "say **«bold»**"],
    ["Italic", "‸", "*«italic»*"],
    ["Strikethrough", "‸", "~~«struck»~~"],
    ["Strikethrough", "«x» y", "~~«x»~~ y"],
    ["Highlight", "‸", "==«marked»=="],
    ["Inline code", "run «ls»", "run `«ls»`"],
    ["Inline code", "‸", "`«code»`"],
    ["Bulleted list", "a\n«b\nc»", "a\n«- b\n- c»"],
    ["Numbered list", "«x\n- y\n3) z»", "«1. x\n2. y\n3. z»"],
    ["Numbered list", "a\nb‸\nc", "a\n«1. b»\nc"],
    ["Checklist", "> q‸", "«- [ ] q»"],
    ["Quote", "«1. a\n2. b»", "«> a\n> b»"],
    ["Quote", "«a\n»b", "«> a»\nb"],
    ["Quote", "«\n»", "«> »\n"],
    ["Code block", "‸", "```\n‸\n```\n"],
    ["Code block", "text‸", "text\n```\n‸\n```\n"],
    ["Code block", "a\n  ‸", "a\n```\n‸\n```\n  "],
    ["Link", "see «docs»", "see [«docs»](https://)"],
    ["Link", "‸", "[«link text»](https://)"],
    ["Link to a note", "‸", "[[‸]]"],
    ["Link to a note", "«Meet»", "[[«Meet»]]"],
    ["Table", "‸", "| ‸Column | Column |\n| --- | --- |\n|  |  |\n"],
    ["Table", "x\n‸\ny", "x\n| ‸Column | Column |\n| --- | --- |\n|  |  |\n\ny"],
    ["Divider", "ab‸cd", "ab\n---\n‸cd"],
    ["Divider", "«one»", "one\n---\n‸"],
  ];
  for (const [title, before, after] of cases) {
    it(`${title}: ${JSON.stringify(before)}`, () => {
      const format = FORMATS.find((f) => f.title === title);
      const { text, start, end } = parse(before);
      assert.equal(show(format.edit(text, start, end)), after);
    });
  }

  it("the bar holds every button in order, with keys in the titles' places", () => {
    assert.deepEqual(
      FORMATS.map((f) => f.tip ?? f.title),
      ["Heading 1", "Heading 2", "Heading 3", "Bold (Ctrl B)", "Italic (Ctrl I)", "Strikethrough", "Highlight",
        "Inline code", "Bulleted list", "Numbered list", "Checklist", "Quote", "Code block", "Link (Ctrl K)",
        "Link to a note", "Table", "Divider"],
    );
  });
});

describe("Insert a block", () => {
  it("offers the fixed blocks with their exact texts", () => {
    assert.deepEqual(Object.fromEntries(BLOCKS), {
      "Callout": "> [!note] Title\n> Text",
      "Toggle": "<details>\n<summary>Title</summary>\n\nHidden text\n</details>",
      "Table of contents": "[TOC]",
      "Chart": "```chart\ntype: bar\ntitle: Chart\n| Label | Value |\n| --- | --- |\n| A | 3 |\n| B | 5 |\n```",
      "Flowchart (Mermaid)": "```mermaid\nflowchart LR\n  A[Start] --> B[Next step]\n```",
    });
  });

  const cases = [
    ["on an empty text", "‸", "[TOC]\n‸"],
    ["on a blank line at the text's end", "a\n‸", "a\n[TOC]\n‸"],
    ["after words: on a line of its own", "a‸", "a\n[TOC]\n‸"],
    ["with text after the caret", "a‸b", "a\n[TOC]\n‸b"],
    ["blank up to a caret that is not at the line's end", "  ‸x", "  \n[TOC]\n‸x"],
  ];
  for (const [name, before, after] of cases) {
    it(name, () => {
      const { text, start } = parse(before);
      assert.equal(show(blockInsert(text, start, "[TOC]\n")), after);
    });
  }
});

describe("Tab and Shift Tab", () => {
  const cases = [
    ["Tab indents the caret's line", "a‸b", false, "  a‸b"],
    ["Tab on a later line", "x\n- it‸em", false, "x\n  - it‸em"],
    ["Tab on an empty first line", "‸\na", false, "  ‸\na"],
    ["Shift Tab takes two spaces", "x\n    a‸", true, "x\n  a‸"],
    ["Shift Tab takes one tab", "\ta‸", true, "a‸"],
    ["Shift Tab prefers two spaces' rule, then a tab", "\t  a‸", true, "  a‸"],
    ["Shift Tab leaves one space", " a‸", true, " a‸"],
    ["the caret stays on its line", "  ‸a", true, "‸a"],
    ["the caret in the indentation", " ‸ a", true, "‸a"],
  ];
  for (const [name, before, out, after] of cases) {
    it(name, () => {
      const { text, start } = parse(before);
      assert.equal(show(indentLine(text, start, out)), after);
    });
  }
});

describe("the [[ link list", () => {
  const sixty = "x".repeat(60);
  const cases = [
    ["a query after [[", "see [[Meet‸", "Meet"],
    ["nothing typed yet", "[[‸", ""],
    ["spaces count as typed", "[[ a ‸", " a "],
    ["the caret inside a word", "[[ab‸ cd", "ab"],
    ["60 characters", `[[${sixty}‸`, sixty],
    ["61 characters: none", `[[${sixty}y‸`, null],
    ["60 characters outside the basic plane", `[[${"😀".repeat(60)}‸`, "😀".repeat(60)],
    ["61 of them: none", `[[${"😀".repeat(61)}‸`, null],
    ["a closed link", "[[a]]‸", null],
    ["a bracket in between", "[[a[b‸", null],
    ["a line end in between", "[[a\nb‸", null],
    ["a single bracket", "[a‸", null],
    ["the last [[ counts", "[[a]] [[b‸", "b"],
  ];
  for (const [name, before, want] of cases) {
    it(name, () => {
      const { text, start } = parse(before);
      assert.equal(linkQuery(text, start), want);
    });
  }

  const picks = [
    ["writes the link and closes it", "see [[Me‸", "Me", "see [[Meeting]]‸"],
    ["a following ]] is not doubled", "see [[Me‸]] more", "Me", "see [[Meeting]]‸ more"],
    ["a single following ] stays", "[[Me‸]", "Me", "[[Meeting]]‸]"],
    ["an empty query", "a [[‸", "", "a [[Meeting]]‸"],
  ];
  for (const [name, before, query, after] of picks) {
    it(`picking ${name}`, () => {
      const { text, start } = parse(before);
      assert.equal(show(linkPick(text, start, query, "Meeting")), after);
    });
  }

  const view = { width: 800, height: 600 };
  const size = { width: 240, height: 120 };
  const places = [
    ["12 left of the caret, 22 below it", { left: 300, top: 100, bottom: 118 }, { left: 288, top: 122 }],
    ["never closer than 8 to the left", { left: 10, top: 100, bottom: 118 }, { left: 8, top: 122 }],
    ["never closer than 8 to the right", { left: 790, top: 100, bottom: 118 }, { left: 552, top: 122 }],
    ["above the caret, 6 clear, near the bottom", { left: 300, top: 500, bottom: 518 }, { left: 288, top: 374 }],
    ["exactly 8 above the bottom stays below", { left: 300, top: 450, bottom: 468 }, { left: 288, top: 472 }],
  ];
  for (const [name, caret, want] of places) it(`placed ${name}`, () => assert.deepEqual(typeaheadPosition(caret, size, view), want));
});
