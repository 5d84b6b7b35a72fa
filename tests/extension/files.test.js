// The extension's files as GNOME reads them: a module that parses, metadata in the exact form
// extensions.gnome.org shows, and the licence text.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

const DIR = new URL("../../extension/", import.meta.url).pathname;

test("extension.js parses as an ES module and starts with its licence line", () => {
  const folder = mkdtempSync(join(tmpdir(), "qm-ext-"));
  try {
    const copy = join(folder, "extension.mjs");
    copyFileSync(join(DIR, "extension.js"), copy);
    const checked = spawnSync(process.execPath, ["--check", copy], { encoding: "utf8" });
    assert.equal(checked.status, 0, checked.stderr);
  } finally {
    rmSync(folder, { recursive: true });
  }
  assert.match(readFileSync(join(DIR, "extension.js"), "utf8"), /^\/\/ SPDX-License-Identifier: GPL-2\.0-or-later\n/);
});

test("metadata.json is these bytes", () => {
  const golden = `{
  "uuid": "connector@quillmoor.app",
  "name": "Quillmoor Connector",
  "description": "Connects the Quillmoor clipboard manager to GNOME on Wayland. It works with the Quillmoor app on this computer and passes nothing on without it.\\n\\nThis extension reads your clipboard. Each time the clipboard changes, the copy and the name of the app it came from go to the Quillmoor app on this computer, over a local connection to that app. Copies marked by password managers are passed on as private, without their text.\\n\\nWhen you pick a clip in Quillmoor, the extension presses Ctrl+V in the app you were using.\\n\\nNothing is sent over the network, the extension stores nothing, and it adds no keyboard shortcuts.",
  "shell-version": [
    "45",
    "46",
    "47",
    "48",
    "49",
    "50",
    "51"
  ],
  "url": "https://quillmoor.app",
  "version-name": "1.0"
}
`;
  assert.equal(readFileSync(join(DIR, "metadata.json"), "utf8"), golden);
});

test("COPYING is the GPL version 2", () => {
  const copying = readFileSync(join(DIR, "COPYING"));
  assert.equal(copying.length, 18092);
  assert.match(copying.toString("utf8"), /^\s+GNU GENERAL PUBLIC LICENSE\n\s+Version 2, June 1991\n/);
});
