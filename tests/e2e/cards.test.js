// What a clip's card and its Peek show, in Chromium against the real host: a file clip's thumbnail
// as the shell writes it (items/<id>.png), a thumbnail gone from the disk, a clip of white space
// only, and a count of one in the singular.
import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { rgbPng } from "./png.js";
import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = "/tmp/shots-cards";
const SHOT = { name: "/home/ann/Pictures/shot.png" };
const GONE = { name: "/home/ann/Pictures/gone.png" };
const BLANK = "  \t\n  ";
const ONE = "x";

// An RGB PNG of a diagonal gradient, so a drawn thumbnail can be seen in the screenshots.
const gradientPng = (width, height) =>
  rgbPng(width, height, (x, y) => [Math.round((255 * x) / width), 120, Math.round((255 * y) / height)]);

// The card whose preview reads exactly the text, or holds the file name.
const card = (page, text) =>
  page.locator("#grid .card", { has: page.locator(".preview", { hasText: text === ONE ? /^x$/ : text }) }).first();
const loaded = (img) => img.evaluate((e) => e.complete && e.naturalWidth > 0);

describe("cards", () => {
  let preview;
  let browser;
  const errors = [];

  async function copied(params) {
    const answer = await preview.call("copied", params);
    assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
    return answer.result.id;
  }

  // A file clip whose thumbnail the shell made, as it makes it.
  async function withThumbnail(file) {
    file.id = await copied({ text: file.name, files: [file.name] });
    await writeFile(path.join(preview.dataDir, "items", `${file.id}.png`), gradientPng(96, 64));
    const thumb = await preview.call("fileThumbnail", { id: file.id });
    assert.ok(!("error" in thumb), `fileThumbnail failed: ${thumb.error}`);
  }

  async function open(settings = {}, viewport = { width: 1366, height: 768 }) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) === 4, "the cards");
    return page;
  }

  async function peek(page, text) {
    await card(page, text).click();
    await page.keyboard.press("Control+y");
    await until(() => page.locator(".peek-panel").count(), "the peek panel");
    return page.locator(".peek-panel");
  }

  async function shot(page, name) {
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
    await page.screenshot({ path: `${SHOTS}/${name}.png` });
  }

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await mkdir(path.join(preview.dataDir, "items"), { recursive: true });
    await withThumbnail(GONE);
    await rm(path.join(preview.dataDir, "items", `${GONE.id}.png`));
    await withThumbnail(SHOT);
    await copied({ text: BLANK, source: "org.gnome.TextEditor" });
    await copied({ text: ONE, source: "org.gnome.TextEditor" });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("a file clip's thumbnail loads in its card and in Peek", async () => {
    for (const viewport of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
      const page = await open({}, viewport);
      const img = card(page, "shot.png").locator(".preview.file-thumb img");
      await until(() => loaded(img), `the card's thumbnail (${viewport.width} wide)`);
      assert.equal(await img.evaluate((e) => e.naturalWidth), 96);
      await shot(page, `cards-${viewport.width}`);
      const panel = await peek(page, "shot.png");
      const peeked = panel.locator(".peek-picture img");
      await until(() => loaded(peeked), "Peek's thumbnail");
      await shot(page, `peek-file-${viewport.width}`);
      await page.close();
    }
  });

  it("a thumbnail gone from the disk leaves the file's line, not a broken picture", async () => {
    const page = await open();
    const gone = card(page, "gone.png");
    await until(async () => (await gone.locator(".preview.files .file-name").count()) === 1, "the file line");
    assert.equal(await gone.locator(".preview.files .file-name").textContent(), "gone.png");
    assert.equal(await gone.locator(".preview.files .file-folder").textContent(), "/home/ann/Pictures");
    assert.equal(await gone.locator("img").count(), 0);
    await page.close();
  });

  it("white space only shows its spaces, tab and line end as marks", async () => {
    for (const layoutMode of ["cards", "rows"]) {
      const page = await open({ layoutMode });
      const blank = page.locator("#grid .card .preview.blank");
      assert.equal(await blank.count(), 1, layoutMode);
      assert.equal(await blank.evaluate((e) => e.textContent), "··→↵\n··");
      assert.ok((await blank.evaluate((e) => e.getBoundingClientRect().height)) > 0, "the marks take room");
      assert.equal(await blank.getAttribute("translate"), "no");
      await shot(page, `blank-${layoutMode}`);
      await page.close();
    }
  });

  it("a count of one is singular on the card and in Peek", async () => {
    // The age between depends on how long the machine took.
    const CASES = [
      { layoutMode: "cards", facts: /^1 char {2}· {2}\S/ },
      { layoutMode: "rows", facts: /^Text · .+ · 1 char$/ },
    ];
    for (const { layoutMode, facts } of CASES) {
      const page = await open({ layoutMode });
      assert.match(await card(page, ONE).locator(".meta span").first().textContent(), facts, layoutMode);
      await page.close();
    }
    const page = await open();
    const panel = await peek(page, ONE);
    assert.deepEqual(await panel.locator(".peek-tile-value").allTextContents(), ["1", "1", "1"]);
    assert.deepEqual(await panel.locator(".peek-tile-label").allTextContents(), ["Character", "Word", "Line"]);
    await page.close();
  });
});
