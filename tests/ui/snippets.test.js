// Snippet page rules that need no page: a file's Base64 for the import, and the texts the snippet
// panels show for the host's answers.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, it } from "node:test";

import { problemText, unusableText } from "../../ui/src/drawer/tabs/snippets.js";
import { addedText, base64Of, exportedText, importedText } from "../../ui/src/drawer/panels/templates.js";

// Bytes of every value, so a chunk border inside a multi-byte pattern would show.
const bytesOf = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 7919 + (i >> 8)) & 0xff);

describe("Base64 of an imported file", () => {
  const folder = mkdtempSync(path.join(tmpdir(), "qm-b64-"));
  const cases = [
    ["empty", 0],
    ["one chunk exactly", 32_768],
    ["one byte past a chunk", 32_769],
    ["100 KiB", 100 * 1024],
  ];
  for (const [name, size] of cases) {
    it(`${name} equals base64 -w0 of the file`, () => {
      const bytes = bytesOf(size);
      const file = path.join(folder, `f${size}`);
      writeFileSync(file, bytes);
      assert.equal(base64Of(bytes), execFileSync("base64", ["-w0", file], { encoding: "utf8" }));
    });
  }
  it("leaves no files behind", () => rmSync(folder, { recursive: true }));
});

describe("snippet panel texts", () => {
  const cases = [
    // what, text, expected
    ["added with keyword", addedText({ name: "Sig", keyword: ";sig" }), "Snippet \u201cSig\u201d added with the keyword ;sig"],
    ["added without keyword", addedText({ name: "Thanks", keyword: "" }), "Snippet \u201cThanks\u201d added"],
    ["added null", addedText(null), "Could not add that snippet"],
    ["imported unreadable", importedText({ unreadable: true }), "That file isn't one this app exported"],
    ["imported one", importedText({ added: 1, scripts: 0 }), "Imported 1 snippet"],
    ["imported none", importedText({ added: 0, scripts: 2 }), "Imported 0 snippets"],
    ["imported many", importedText({ added: 12, scripts: 0 }), "Imported 12 snippets"],
    ["exported none", exportedText({ path: "", count: 0 }), "No snippets to export yet"],
    ["exported", exportedText({ path: "/home/u/Downloads/s.json", count: 3 }), "Exported 3 snippets to /home/u/Downloads/s.json"],
    ["keyword taken", problemText("keywordTaken"), "Another snippet already has that keyword."],
    ["empty", problemText("empty"), "Give the snippet a name and some text."],
    ["other problem", problemText("The host process is not running"), "That didn't save. Try again."],
    ["missing", unusableText("missing"), "That snippet is gone."],
    ["unknown code", unusableText("later"), "That snippet can't be used here."],
  ];
  for (const [what, text, expected] of cases) it(what, () => assert.equal(text, expected));

  it("each kind this system cannot run says so in one sentence of its own", () => {
    const notes = ["macOnly", "script", "ai"].map(unusableText);
    assert.equal(new Set(notes).size, 3);
    for (const note of notes) assert.match(note, /^[^.]+ can't be used here\.$/);
  });
});
