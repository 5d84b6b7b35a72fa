// Open File, Show in folder and Save to Pictures in Chromium against the real host, the shell stood
// in: the clip's first file goes to `open_clip_file`, a saved picture's note offers to show it, and
// each failure is a note.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

// A 1 × 1 opaque PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const FIRST = "/srv/share/report q3.txt";
const SAVED = "/home/u/Pictures/Clip-x.png";

const calls = (page, cmd) => page.evaluate((name) => window.__calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");

describe("file and picture actions", () => {
  let preview;
  let browser;
  let fileId;
  const errors = [];

  async function open(options) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...options });
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) === 2, "the two cards");
    return page;
  }

  async function run(page, card, title) {
    await card.click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
    await page.locator(".action-chip", { hasText: title }).first().click();
  }
  const fileCard = (page) => page.locator("#grid .card", { hasText: "report q3" }).first();
  const pictureCard = (page) => page.locator("#grid .card").nth(0);

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    const files = ["", FIRST, "/srv/share/other.txt"];
    const copied = await preview.call("copied", { text: files.join("\n"), files: files.slice(1) });
    assert.ok(!("error" in copied), `copied failed: ${copied.error}`);
    fileId = copied.result.id;
    const incoming = path.join(preview.dataDir, "incoming", "1-1.png");
    await mkdir(path.dirname(incoming), { recursive: true });
    await writeFile(incoming, PIXEL);
    const stored = await preview.call("copiedPicture", { path: incoming, width: 1, height: 1 });
    assert.ok(!("error" in stored), `copiedPicture failed: ${stored.error}`);
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("opens or reveals the clip's first file", async () => {
    const page = await open({ answers: { open_clip_file: null } });
    await run(page, fileCard(page), "Open File");
    await until(async () => (await calls(page, "open_clip_file")).length === 1, "the open");
    await run(page, fileCard(page), "Show in folder");
    await until(async () => (await calls(page, "open_clip_file")).length === 2, "the reveal");
    assert.deepEqual(await calls(page, "open_clip_file"), [
      { id: fileId, path: FIRST, reveal: false },
      { id: fileId, path: FIRST, reveal: true },
    ]);
    assert.equal(await toast(page), "");
    await page.close();
  });

  it("notes a file that could not be opened", async () => {
    const page = await open({ reject: { open_clip_file: "missing" } });
    await run(page, fileCard(page), "Show in folder");
    await until(async () => (await toast(page)) === "Couldn't open that", "the note");
    await page.close();
  });

  it("saves a picture and shows it in its folder from the note", async () => {
    const page = await open({ answers: { save_picture: SAVED, show_saved_picture: null } });
    // The note lasts about two seconds, less than a loaded machine's round trips to click it: press its
    // button from inside the page as soon as it shows.
    await page.evaluate(() => {
      new MutationObserver((_, watch) => {
        const button = [...document.querySelectorAll(".toast .toast-action")].find((b) => b.textContent === "Show in folder");
        if (!button) return;
        watch.disconnect();
        window.__noted = button.parentElement.querySelector(".toast-text")?.textContent;
        button.click();
      }).observe(document.body, { childList: true, subtree: true });
    });
    await run(page, pictureCard(page), "Save to Pictures");
    await until(() => page.evaluate(() => window.__noted === "Saved to Pictures"), "the note");
    assert.equal((await calls(page, "save_picture")).length, 1);
    await until(async () => (await calls(page, "show_saved_picture")).length === 1, "the reveal");
    assert.deepEqual(await calls(page, "show_saved_picture"), [{ path: SAVED }]);
    await page.close();
  });

  it("notes a picture that could not be saved", async () => {
    const page = await open({ reject: { save_picture: "No such picture" } });
    await run(page, pictureCard(page), "Save to Pictures");
    await until(async () => (await toast(page)) === "Couldn't save the picture", "the note");
    await page.close();
  });
});
