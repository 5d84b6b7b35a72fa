// The drawer's card words and grid arithmetic.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  ago, agoText, amountText, columns, countText, emptyState, factsText, highlightParts, sourceInitial, splitPath,
  whiteSpaceMarks,
} from "../../ui/src/drawer/grid/cardtext.js";

describe("columns and density", () => {
  const cases = [
    { name: "1000 wide relaxed fits 3", width: 1000, look: { layout: "cards", density: "relaxed", columns: "auto" }, want: 3 },
    { name: "a wish above the fit is cut to it", width: 1000, look: { layout: "cards", density: "relaxed", columns: "5" }, want: 3 },
    { name: "a smaller wish wins", width: 1000, look: { layout: "cards", density: "relaxed", columns: "2" }, want: 2 },
    { name: "compact fits more", width: 1000, look: { layout: "cards", density: "compact", columns: "auto" }, want: 4 },
    { name: "comfortable", width: 1000, look: { layout: "cards", density: "comfortable", columns: "auto" }, want: 4 },
    { name: "unknown density is relaxed", width: 1000, look: { layout: "cards", density: "airy", columns: "auto" }, want: 3 },
    { name: "never above 6", width: 4000, look: { layout: "cards", density: "compact", columns: "auto" }, want: 6 },
    { name: "never below 1", width: 100, look: { layout: "cards", density: "relaxed", columns: "auto" }, want: 1 },
    { name: "zero is no wish", width: 1000, look: { layout: "cards", density: "relaxed", columns: "0" }, want: 3 },
    { name: "rows are one column", width: 1000, look: { layout: "rows", density: "relaxed", columns: "5" }, want: 1 },
  ];
  for (const c of cases) it(c.name, () => assert.equal(columns(c.width, c.look), c.want));

  it("the edge where one more card fits", () => {
    const look = { layout: "cards", density: "relaxed", columns: "auto" };
    // 3 × 240 + 2 × 14 = 748 must fit inside width − 28.
    assert.equal(columns(775, look), 2);
    assert.equal(columns(776, look), 3);
  });
});

describe("age words", () => {
  const now = Date.parse("2026-12-14T12:00:00Z");
  const cases = [
    ["59 s", "2026-12-14T11:59:01Z", "just now"],
    ["unreadable", "yesterday-ish", "just now"],
    ["60 s", "2026-12-14T11:59:00Z", "1m ago"],
    ["59 min 59 s", "2026-12-14T11:00:01Z", "59m ago"],
    ["one hour", "2026-12-14T11:00:00Z", "1h ago"],
    ["23 h", "2026-12-13T12:00:01Z", "23h ago"],
    ["one day", "2026-12-13T12:00:00Z", "1d ago"],
  ];
  for (const [name, ts, want] of cases) it(name, () => assert.equal(agoText(ago(ts, now)), want));
});

describe("highlighting", () => {
  const marked = (text, query) =>
    highlightParts(text, query).map((p) => (p.mark ? `[${p.text}]` : p.text)).join("");
  const cases = [
    ["operators, negations and single letters are skipped", "ab type:url x", "type:url -draft ab x", "[ab] type:url x"],
    ["case-insensitive, every match", "Abc abc", "ABC", "[Abc] [abc]"],
    ["words are literal, not patterns", "a.b axb", "a.b", "[a.b] axb"],
    ["no kept words leaves the text plain", "plain", "x -y z:1", "plain"],
    ["two words", "red shoes", "red shoes", "[red] [shoes]"],
    // Length is in characters: one emoji or other astral character is a single letter.
    ["one emoji alone is skipped", "I 😀 it", "😀", "I 😀 it"],
    ["one astral letter alone is skipped", "𝒜 and 𝒜", "𝒜 x", "𝒜 and 𝒜"],
    ["two emoji are a word", "go 😀😀 now", "😀😀", "go [😀😀] now"],
    ["an astral letter and a letter are a word", "𝒜b", "𝒜B", "[𝒜b]"],
  ];
  for (const [name, text, query, want] of cases) it(name, () => assert.equal(marked(text, query), want));

  it("markup in a preview stays text", () => {
    const parts = highlightParts("<img src=x onerror=alert(1)>", "img");
    assert.deepEqual(parts.map((p) => p.text).join(""), "<img src=x onerror=alert(1)>");
  });
});

describe("amounts, sources and paths", () => {
  it("picture sizes and their fallback", () => {
    assert.equal(amountText({ type: "image", preview: "[Image] 1920x1080" }), "1920 × 1080");
    assert.equal(amountText({ type: "image", preview: "[Image]" }), "Picture");
  });
  it("files and characters", () => {
    assert.equal(amountText({ type: "file", preview: "/a", files: ["/a"] }), "1 file");
    assert.equal(amountText({ type: "file", preview: "/a", files: ["/a", "/b"] }), "2 files");
    assert.equal(amountText({ type: "file", preview: "/a" }), "1 file");
    assert.equal(amountText({ type: "text", preview: "hey", chars: 3 }), "3 chars");
    assert.equal(amountText({ type: "text", preview: "x", chars: 1 }), "1 char");
    assert.equal(amountText({ type: "text", preview: "", chars: 0 }), "0 chars");
  });
  it("source initials", () => {
    for (const [source, want] of [["org.gnome.TextEditor", "T"], ["firefox", "F"], ["Code.EXE", "C"], ["", ""], ["élan", "É"]]) {
      assert.equal(sourceInitial(source), want, source);
    }
  });
  it("paths split at the last separator", () => {
    assert.deepEqual(splitPath("/home/a/b.txt"), { name: "b.txt", folder: "/home/a" });
    assert.deepEqual(splitPath("C:\\x\\y.doc"), { name: "y.doc", folder: "C:\\x" });
    assert.deepEqual(splitPath("bare"), { name: "bare", folder: "" });
  });
  it("facts line by layout and view", () => {
    const row = { type: "text", chars: 27, ts: "2026-12-14T12:00:00Z", copyCount: 3 };
    const now = Date.parse("2026-12-14T12:00:10Z");
    assert.equal(factsText(row, { layout: "cards", view: "all", kindName: "Text", now }), "27 chars  ·  just now");
    assert.equal(factsText(row, { layout: "rows", view: "all", kindName: "Text", now }), "Text · just now · 27 chars");
    assert.equal(factsText({ keyword: "", copyCount: 0 }, { layout: "cards", view: "snippets", now }), "No keyword");
    assert.equal(factsText({ keyword: ";sig", copyCount: 4 }, { layout: "cards", view: "snippets", now }), ";sig  ·  used 4×");
  });
});

describe("white space made visible", () => {
  const cases = [
    { name: "spaces, a tab and a line end", preview: "  \t\n", want: "··→↵\n" },
    { name: "Windows line ends count once each", preview: "\r\n\r\n", want: "↵\n↵\n" },
    { name: "other spaces are dots", preview: "\u00a0\u3000", want: "··" },
    { name: "text with spaces stays as written", preview: " a ", want: null },
    { name: "an empty preview is not white space", preview: "", want: null },
  ];
  for (const c of cases) it(c.name, () => assert.equal(whiteSpaceMarks(c.preview), c.want));
});

describe("counts and empty states", () => {
  const cases = [
    [{ view: "emoji", shown: 1234, total: 0 }, "1,234 emoji"],
    [{ view: "stack", shown: 3, total: 3 }, "3 items"],
    [{ view: "stack", shown: 1, total: 1 }, "1 item"],
    [{ view: "snippets", shown: 1, total: 1 }, "1 snippet"],
    [{ view: "snippets", shown: 2, total: 2 }, "2 snippets"],
    [{ view: "all", shown: 0, total: 0 }, "0 items"],
    [{ view: "all", shown: 30, total: 412 }, "30 of 412"],
  ];
  for (const [input, want] of cases) it(want, () => assert.equal(countText(input), want));

  it("empty states by view and search", () => {
    assert.equal(emptyState("all", "  red ").title, "No results for “red”");
    assert.equal(emptyState("emoji", "cat").title, "No emoji match “cat”");
    assert.equal(emptyState("frequent", "").title, "No frequent clips yet");
    assert.equal(emptyState("frequent", "x").title, "No frequent clips yet");
    assert.equal(emptyState("snippets", "").title, "No snippets yet");
    assert.equal(emptyState("label:1", "").title, "Nothing here yet");
    assert.equal(emptyState("all", "").icon, "tray");
  });
});
