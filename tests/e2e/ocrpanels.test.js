// Copy Text and Smart actions in Chromium: the real host holds a picture clip, a recording stand-in
// answers `scan_picture`; the problem texts, the copied text, the smart rows and the upper-case link.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { deflateSync } from "node:zlib";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SCAN = {
  lines: [
    { text: "Call +1 555-010-0199 or HTTPS://X.ORG/Help", words: [] },
    { text: "billing@example.com due 2025-03-14 10:30", words: [] },
  ],
  faces: [],
  width: 8,
  height: 8,
};

// An 8x8 grey PNG.
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(8, 0);
  header.writeUInt32BE(8, 4);
  header[8] = 8; // depth
  header[9] = 0; // grey
  const rows = Buffer.alloc(8 * 9, 128);
  for (let y = 0; y < 8; y++) rows[y * 9] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));

describe("picture text panels", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(scan) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, answers: { scan_picture: scan } });
    await page.goto(preview.url);
    await until(() => page.locator("#grid .card").count(), "the picture card");
    return page;
  }

  async function run(page, title) {
    await page.locator("#grid .card").first().click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
    await page.locator(".action-chip", { hasText: title }).first().click();
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    const incoming = path.join(preview.dataDir, "incoming", "1-1.png");
    await mkdir(path.dirname(incoming), { recursive: true });
    await writeFile(incoming, png());
    const stored = await preview.call("copiedPicture", { path: incoming, width: 8, height: 8 });
    assert.ok(!("error" in stored), `copiedPicture failed: ${stored.error}`);
    await mkdir("/tmp/qm-shots", { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("shows each failure's problem text", async () => {
    const cases = [
      ["Copy Text", { failure: "unreadable" }, "Couldn't read that image"],
      ["Copy Text", { failure: "missing" }, "This needs Tesseract, the open source text recognizer. Install the tesseract-ocr package, then try again."],
      ["Copy Text", { failure: "failed" }, "Couldn't read the text in that picture"],
      ["Copy Text", { lines: [], faces: [], width: 8, height: 8 }, "No text found in this picture"],
      ["Smart actions", { failure: "missing" }, "This needs Tesseract, the open source text recognizer. Install the tesseract-ocr package, then try again."],
      ["Smart actions", { failure: "failed" }, "Couldn't read the text in that picture"],
    ];
    for (const [title, scan, text] of cases) {
      const page = await open(scan);
      await run(page, title);
      const status = await until(async () => {
        const shown = await page.locator(".ocr-status").textContent().catch(() => "");
        return shown && shown !== "Reading the picture" ? shown : "";
      }, `${title}: ${text}`);
      assert.equal(status, text, title);
      if (scan.failure === "missing") await page.screenshot({ path: `/tmp/qm-shots/${title.replace(" ", "-")}-missing.png` });
      await page.close();
    }
  });

  it("Copy Text shows the text and copies it whole", async () => {
    const page = await open(SCAN);
    await run(page, "Copy Text");
    const area = page.locator(".ocr-panel .ocr-text");
    await until(() => area.count(), "the text area");
    assert.equal(await area.inputValue(), SCAN.lines.map((l) => l.text).join("\n"));
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("ocr-text")), true);
    await page.screenshot({ path: "/tmp/qm-shots/copy-text.png" });
    await page.keyboard.press("Control+Enter");
    await until(async () => (await page.locator(".panel-shade").count()) === 0, "the panel to close");
    const copies = (await calls(page)).filter((c) => c.cmd === "copy");
    assert.deepEqual(copies.map((c) => c.args), [{ text: SCAN.lines.map((l) => l.text).join("\n") }]);
    await page.close();
  });

  it("Smart actions lists the findings and opens the upper-case link", async () => {
    const page = await open(SCAN);
    await run(page, "Smart actions");
    await until(async () => (await page.locator(".smart-panel .smart-row").count()) === 4, "four rows");
    const rows = await page.locator(".smart-row").allTextContents();
    assert.match(rows[0], /\+1 555-010-0199.*Call/);
    assert.match(rows[1], /HTTPS:\/\/X\.ORG\/Help.*Open/);
    assert.match(rows[2], /billing@example\.com.*Email/);
    assert.doesNotMatch(rows[3], /2025-03-14/, "the date is written in the page's language");
    await page.screenshot({ path: "/tmp/qm-shots/smart-actions.png" });
    const asked = (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === "smartActions").map((c) => Object.keys(c.params));
    assert.deepEqual(asked, [["id"], ["text"]]);
    await page.locator(".smart-row", { hasText: "X.ORG" }).getByRole("button", { name: "Open" }).click();
    await until(async () => (await calls(page)).some((c) => c.cmd === "open_url"), "open_url");
    const opened = (await calls(page)).filter((c) => c.cmd === "open_url").map((c) => c.args.url);
    assert.deepEqual(opened, ["https://X.ORG/Help"]);
    await page.close();
  });
});
