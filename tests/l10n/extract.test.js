// The key extractor on a small tree holding each way a text is marked, and each way it is not.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { describe, it } from "node:test";

const SCRIPT = new URL("../../scripts/l10n-extract.mjs", import.meta.url).pathname;
const FIXTURE = new URL("fixture", import.meta.url).pathname;

const run = (...args) => execFileSync(process.execPath, [SCRIPT, "--root", FIXTURE, ...args], { encoding: "utf8" });

describe("l10n-extract", () => {
  const keys = JSON.parse(run("--json"));

  it("finds exactly the marked texts", () => {
    assert.deepEqual(Object.keys(keys).sort(), [
      // HTML: texts and the four attributes; a textarea's placeholder is translated, its text is not.
      "App word again", "Close", "Close the drawer", "Done & dusted", "Search clips", "Type here",
      // Page modules: marker, pattern filler, L of a ternary of literals, Lf, escapes, padding trimmed.
      "Deleted “%@”", "Email", "Link", "No", "Open link", "Padded", "Pause", "Resume \"now\"",
      "Say “hi”", "Yes", "and %@ more",
      // Markers inside a template's values, nested too.
      "%@ card", "many", "one",
      // Shell: a marked table, tr of a ternary, tr_args trimmed, joined literals with escapes.
      "(paste %@ %@)", "Open Drawer", "Pause Capture", "Quit Quillmoor", "Resume Capture", "Saved to Slot %@ → done",
      // Host: a marked table of records.
      "Open the drawer", "Opens the label %@.",
    ].sort());
  });

  it("gives each key its places", () => {
    assert.deepEqual(keys["Close"], ["ui/index.html:5"]);
    assert.deepEqual(keys["Pause"], ["ui/src/kit/page.js:6"]);
    assert.deepEqual(keys["(paste %@ %@)"], ["src/shell/tray.cpp:11"]);
    assert.deepEqual(keys["Opens the label %@."], ["host/shortcuts.cpp:7"]);
  });

  it("names a text joined in code that is given to a marker, and takes no key from it", () => {
    const result = spawnSync(process.execPath, [SCRIPT, "--root", FIXTURE], { encoding: "utf8" });
    assert.equal(result.stderr, "ui/src/kit/page.js:16: a text joined in code is given to a marker; write one pattern with %@\n");
    assert.ok(!Object.keys(keys).some((key) => key.includes("of 9 filled")));
  });

  it("prints one line per key and the count", () => {
    const lines = run().trimEnd().split("\n");
    assert.equal(lines.at(-1), `${Object.keys(keys).length} keys`);
    assert.ok(lines.includes('"Open the drawer"\thost/shortcuts.cpp:6'), lines.join("\n"));
  });
});
