// The emoji view in Chromium against the real host: the real colour probe with the system's colour
// emoji font and with none, picking, the view's texts and the search emptied on switching.
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, args: c.args })));
const cards = (page) => page.locator("#grid .card").count();
const count = (page) => page.locator("#count").textContent();

// What the page's catalogue holds, read from the page's own module instance.
const catalogueFacts = (page) =>
  page.evaluate(async () => {
    const { emojiCatalogue } = await import("/src/drawer/tabs/emojicatalogue.js");
    const { BASE } = await import("/src/drawer/tabs/emoji-data.js");
    const versionOf = new Map(BASE.map(([char, , version]) => [char, version]));
    const entries = emojiCatalogue();
    const versions = [...new Set(entries.map((e) => versionOf.get(e.char)).filter(Boolean))];
    const flags = entries.filter((e) => /^[\u{1F1E6}-\u{1F1FF}]{2}$/u.test(e.char)).length;
    return { size: entries.length, versions, flags };
  });

describe("emoji view", () => {
  let preview;
  let browser;
  let plainBrowser;
  let fontDir;
  const errors = [];

  async function open(using = browser) {
    const page = await using.newPage({ viewport: { width: 1280, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(async () => (await cards(page)) > 0, "the clips");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    return page;
  }

  async function toEmoji(page) {
    await page.click('#chips .chip[data-key="emoji"]');
    await until(async () => / emoji$/.test(await count(page)), "the emoji view");
  }

  async function search(page, text) {
    await page.fill("#search", text);
    await page.clock.runFor(100);
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    for (const text of ["fruit apple", "fruit pear"]) {
      const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
      assert.ok(!("error" in answer), answer.error);
    }
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    // A font set with no colour emoji font at all.
    fontDir = await mkdtemp(path.join(os.tmpdir(), "qm-fonts-"));
    const conf = path.join(fontDir, "fonts.conf");
    await writeFile(conf, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${path.join(fontDir, "cache")}</cachedir>
</fontconfig>
`);
    plainBrowser = await chromium.launch({
      executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, env: { ...process.env, FONTCONFIG_FILE: conf },
    });
  });

  after(async () => {
    await plainBrowser?.close();
    await browser?.close();
    await preview?.close();
    if (fontDir) await rm(fontDir, { recursive: true, force: true });
    assert.deepEqual(errors, [], "the page threw");
  });

  it("with the system's colour font keeps every version up to 15.0 and the flags, drops 16.0 and 17.0", async () => {
    const page = await open();
    await toEmoji(page);
    const facts = await catalogueFacts(page);
    assert.ok(facts.versions.includes("15.0") && facts.versions.includes("12.0"), facts.versions.join());
    assert.ok(!facts.versions.includes("16.0") && !facts.versions.includes("17.0"), facts.versions.join());
    assert.equal(facts.flags, 251);
    assert.equal(facts.size, 1418 - 14 + 251 + 134 * 5);
    assert.equal(await count(page), "2,325 emoji");
    // No empty boxes: every entry the grid can show draws in colour.
    const plain = await page.evaluate(async () => {
      const { colourTest, emojiCatalogue } = await import("/src/drawer/tabs/emojicatalogue.js");
      const drawn = colourTest();
      return emojiCatalogue().filter((e) => !drawn(e.char)).map((e) => e.name);
    });
    assert.deepEqual(plain, []);
    await page.close();
  });

  it("without a colour emoji font shows no flags and nothing from 12.0 on", async () => {
    const page = await open(plainBrowser);
    await toEmoji(page);
    const facts = await catalogueFacts(page);
    assert.equal(facts.flags, 0);
    assert.deepEqual(facts.versions.filter((v) => Number.parseInt(v, 10) >= 12), []);
    assert.ok(facts.versions.includes("11.0"), facts.versions.join());
    await search(page, "flag ar");
    await until(async () => (await page.locator(".empty-title").textContent().catch(() => "")) === "No emoji match “flag ar”", "no flags");
    await page.close();
  });

  it("a pick tells the host, then pastes the emoji; the host puts it first next time", async () => {
    const page = await open();
    await toEmoji(page);
    await search(page, "cat face with wry smile");
    await until(async () => (await cards(page)) === 1, "one emoji");
    await page.keyboard.press("Enter");
    await until(async () => (await calls(page)).some((c) => c.cmd === "paste"), "the paste");
    const all = await calls(page);
    const use = all.findIndex((c) => c.method === "useEmoji");
    const paste = all.findIndex((c) => c.cmd === "paste");
    assert.ok(use >= 0 && use < paste, "useEmoji comes before paste");
    assert.deepEqual(all[use].args.params, { char: "😼" });
    assert.equal(all[paste].args.text, "😼");
    await until(async () => (await preview.call("emojiRecents")).result?.[0] === "😼", "the recent");
    await page.close();

    const again = await open();
    await toEmoji(again);
    assert.equal(await again.locator("#grid .card").first().getAttribute("title"), "cat face with wry smile");
    await again.close();
  });

  it("says its count, placeholder and empty search, and switching in or out empties the search", async () => {
    const page = await open();
    await search(page, "fruit");
    await until(async () => (await cards(page)) === 2, "the fruit clips");
    await toEmoji(page);
    assert.equal(await page.inputValue("#search"), "");
    assert.equal(await page.getAttribute("#search", "placeholder"), "Search emoji: try “heart”, “fire”, “cat”");

    await search(page, "  Cat ");
    // 12 names with "cat", plus the 26 regional indicator letters and "heavy multiplication x".
    await until(async () => (await count(page)) === "39 emoji", "the cats");
    assert.equal(await page.locator("#grid .card").first().getAttribute("title"), "grinning cat face with smiling eyes");

    await search(page, "zebra crossing");
    await until(async () => (await page.locator(".empty-title").textContent().catch(() => "")) === "No emoji match “zebra crossing”", "the empty state");

    await page.click('#chips .chip[data-key="frequent"]');
    await until(async () => !/ emoji$/.test(await count(page)), "left the emoji view");
    assert.equal(await page.inputValue("#search"), "");
    await page.close();
  });
});
