// Scan QR / barcode, QR Code and Redact in Chromium: the real host holds a picture clip and a text
// clip and chooses the redaction boxes; a recording stand-in answers the shell's commands.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const QR_TEXT = "qr me please";
const word = (text, x) => ({ text, x, y: 4, w: 40, h: 10 });
const SECRET_SCAN = {
  lines: [{ text: "Mail jane.doe@example.org now", words: [word("Mail", 0), word("jane.doe@example.org", 50), word("now", 100)] }],
  faces: [],
  width: 200,
  height: 40,
};
const PLAIN_SCAN = { lines: [{ text: "Invoice paid", words: [word("Invoice", 0), word("paid", 50)] }], faces: [], width: 200, height: 40 };

// The host never decodes a picture clip: a PNG signature is enough, and the shell's part is stood in.
const png = () => Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from("pixels")]);

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, args: c.args })));
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");

describe("code tool panels", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(answers, reject) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, answers, reject });
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) === 2, "both cards");
    return page;
  }

  async function run(page, picture, title) {
    const cards = page.locator("#grid .card");
    const target = picture ? cards.filter({ hasNotText: QR_TEXT }) : cards.filter({ hasText: QR_TEXT });
    await target.first().click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
    await page.locator(".action-chip", { hasText: title }).first().click();
  }

  const noted = (page, text) => until(async () => (await toast(page)) === text, `the note "${text}"`);

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    const incoming = path.join(preview.dataDir, "incoming", "1-1.png");
    await mkdir(path.dirname(incoming), { recursive: true });
    await writeFile(incoming, png());
    assert.ok(!("error" in (await preview.call("copiedPicture", { path: incoming, width: 8, height: 8 }))));
    assert.ok(!("error" in (await preview.call("copied", { text: QR_TEXT }))));
    await mkdir("/tmp/qm-shots", { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("Scan shows the codes and opens an upper-case link", async () => {
    const page = await open({ scan_codes: ["HTTPS://EXAMPLE.COM/Path", "second code"] });
    await run(page, true, "Scan QR / barcode");
    const area = page.locator(".codes-panel .codes-text");
    await until(() => area.count(), "the codes panel");
    assert.equal(await page.locator(".codes-panel .panel-head").textContent(), "Decoded (2 codes)");
    assert.equal(await area.inputValue(), "HTTPS://EXAMPLE.COM/Path\nsecond code");
    assert.equal(await area.getAttribute("rows"), "3");
    await page.screenshot({ path: "/tmp/qm-shots/scan-codes.png" });
    await page.getByRole("button", { name: "Open Link" }).click();
    await until(async () => (await calls(page)).some((c) => c.cmd === "open_url"), "open_url");
    const opened = (await calls(page)).filter((c) => c.cmd === "open_url").map((c) => c.args.url);
    assert.deepEqual(opened, ["https://EXAMPLE.COM/Path"]);
    await page.close();
  });

  it("Scan tells an unreadable picture from one without codes", async () => {
    for (const [answer, text] of [[null, "Couldn't read that image"], [[], "No QR or barcode found in this image"]]) {
      const page = await open({ scan_codes: answer });
      await run(page, true, "Scan QR / barcode");
      await noted(page, text);
      await page.close();
    }
  });

  it("QR Code draws the path with a module of white around it", async () => {
    const page = await open({ qr_code: { size: 21, path: "M0 0h7v1h-7zM14 0h7v1h-7z" } });
    await run(page, false, "QR Code");
    const svg = page.locator(".qr-panel .qr-card svg");
    await until(() => svg.count(), "the QR card");
    assert.equal(await svg.getAttribute("viewBox"), "-1 -1 23 23");
    assert.equal(await svg.locator("path").getAttribute("d"), "M0 0h7v1h-7zM14 0h7v1h-7z");
    assert.equal(await page.locator(".qr-caption").textContent(), "Scan with your phone");
    await page.screenshot({ path: "/tmp/qm-shots/qr-code.png" });
    const asked = (await calls(page)).filter((c) => c.cmd === "qr_code").map((c) => c.args.text);
    assert.deepEqual(asked, [QR_TEXT]);
    await page.close();
    const refused = await open({ qr_code: null });
    await run(refused, false, "QR Code");
    await noted(refused, "Too long for a QR code. QR fits a short link or note");
    await refused.close();
  });

  it("Redact sends the host's boxes as x, y, w, h only", async () => {
    const page = await open({ scan_picture: SECRET_SCAN, redact_picture: null });
    await run(page, true, "Redact");
    await noted(page, "Redacted what could be read. Check the image before you share it");
    const sent = (await calls(page)).filter((c) => c.cmd === "redact_picture").map((c) => c.args);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].areas, [{ x: 50, y: 4, w: 40, h: 10 }]);
    await page.screenshot({ path: "/tmp/qm-shots/redact.png" });
    await page.close();
  });

  it("Redact says what it could not do", async () => {
    const cases = [
      [{ scan_picture: { failure: "failed" } }, undefined, "Couldn't scan that image. Check it yourself before sharing"],
      [{ scan_picture: { failure: "unreadable" } }, undefined, "Couldn't read that image"],
      [{ scan_picture: PLAIN_SCAN }, undefined, "Nothing sensitive found to redact"],
      [{ scan_picture: SECRET_SCAN }, { redact_picture: "No clipboard can be reached" }, "Couldn't put it on the clipboard. Try again"],
    ];
    for (const [answers, reject, text] of cases) {
      const page = await open(answers, reject);
      await run(page, true, "Redact");
      await noted(page, text);
      if (text === "Nothing sensitive found to redact") {
        assert.equal((await calls(page)).filter((c) => c.cmd === "redact_picture").length, 0);
      }
      await page.close();
    }
  });
});
