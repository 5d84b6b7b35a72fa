// The Backup page's own logic: the text of each problem code, and base64 of a chosen file in chunks.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { problemText, toBase64 } from "../../ui/src/drawer/settings/backups.js";

describe("problemText", () => {
  it("names every code the host answers and falls back for any other", () => {
    const cases = [
      ["needsPassphrase", "This backup is sealed. Type its passphrase, then open it again."],
      ["wrongPassphrase", "That passphrase doesn't open this backup."],
      ["damaged", "This backup is damaged or cut short."],
      ["unsupportedVersion", "This backup was made by a newer Quillmoor."],
      ["notAnEncryptedBackup", "This file isn't a Quillmoor backup."],
      ["notABackup", "This file isn't a Quillmoor backup."],
      ["cannotRestore", "This backup's history can't be restored."],
      ["somethingNew", "This backup can't be opened."],
      ["constructor", "This backup can't be opened."],
      ["", "This backup can't be opened."],
    ];
    for (const [code, text] of cases) assert.equal(problemText(code), text, code);
  });
});

describe("toBase64", () => {
  it("matches a one-piece encoding on both sides of the chunk size", () => {
    for (const size of [0, 1, 2, 32767, 32768, 32769, 65536 + 5, 200000]) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 7919 + (i >> 8)) & 0xff);
      assert.equal(toBase64(bytes), Buffer.from(bytes).toString("base64"), `${size} bytes`);
    }
  });
});
