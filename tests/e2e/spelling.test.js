// Fix spelling in Chromium against the real host, the shell stood in: the clip's whole text goes to
// `fix_spelling`, the answer opens the text-result panel (Copy, Paste), and each other answer is a
// note; where the shell has no spell checker the action is not offered.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const TYPO = "I recieve teh mail\nevery day";
const FIXED = "I receive the mail\nevery day";
const LINK = "https://example.org/spell";

const calls = (page, cmd) => page.evaluate((name) => window.__calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");
const card = (page, text) => page.locator("#grid .card", { hasText: text }).first();
const quick = (page, text) => card(page, text).locator('button[title="Fix spelling"]');

describe("Fix spelling", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(options = {}) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...options });
    await page.goto(preview.url);
    await until(() => card(page, "recieve").count(), "the cards");
    return page;
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const text of [LINK, TYPO]) {
      assert.ok(!("error" in (await preview.call("copied", { text, source: "org.gnome.TextEditor" }))));
    }
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("shows the fixed text to copy or paste; the clip stays as it was", async () => {
    const page = await open({ answers: { fix_spelling: FIXED } });
    await quick(page, "recieve").click();
    await until(() => page.locator(".result-panel").count(), "the result panel");
    assert.deepEqual(await calls(page, "fix_spelling"), [{ text: TYPO }]);
    assert.equal(await page.locator(".result-panel").getAttribute("aria-label"), "Spelling fixed");
    const area = page.locator(".result-panel textarea.result-text");
    assert.equal(await area.inputValue(), FIXED);
    assert.equal(await area.getAttribute("readonly"), "");
    assert.equal(await area.getAttribute("rows"), "3");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Paste");
    await page.screenshot({ path: "/tmp/qm-spelling-panel.png" });

    // "Copied ✓" stands only for a moment: the texts the panel's buttons take are recorded, so a slow
    // machine that looks after the moment has passed still sees it.
    await page.evaluate(() => {
      window.__buttonTexts = [];
      const panel = document.querySelector(".result-panel");
      new MutationObserver(() => {
        for (const button of panel.querySelectorAll("button")) window.__buttonTexts.push(button.textContent);
      }).observe(panel, { childList: true, characterData: true, subtree: true });
    });
    await page.keyboard.press("Control+Enter");
    await until(async () => (await calls(page, "copy")).length === 1, "the copy");
    assert.deepEqual((await calls(page, "copy"))[0], { text: FIXED });
    await until(async () => (await page.evaluate(() => window.__buttonTexts)).includes("Copied ✓"), "Copied ✓");
    await until(() => page.locator(".result-panel button", { hasText: /^Copy$/ }).count(), "Copy again");

    await page.keyboard.press("Enter");
    await until(async () => (await calls(page, "paste")).length === 1, "the paste");
    assert.equal((await calls(page, "paste"))[0].text, FIXED);
    assert.equal(await page.locator(".panel-shade").count(), 0);
    assert.equal(await card(page, "recieve").count(), 1, "the clip was changed");
    await page.close();
  });

  for (const [name, options, note] of [
    ["nothing to fix", { answers: { fix_spelling: null } }, "No spelling issues found"],
    ["the command rejected", { reject: { fix_spelling: "No spell checker for this language" } }, "Couldn't check the spelling"],
  ]) {
    it(`notes ${name}`, async () => {
      const page = await open(options);
      await card(page, "recieve").click({ button: "right" });
      await page.locator(".action-chip", { hasText: "Fix spelling" }).click();
      await until(async () => (await toast(page)) === note, note);
      assert.equal(await page.locator(".panel-shade").count(), 0);
      await page.close();
    });
  }

  it("is offered for prose only, and nowhere when the shell has no spell checker", async () => {
    const page = await open();
    assert.equal(await quick(page, "recieve").count(), 1);
    assert.equal(await quick(page, "example.org").count(), 0, "offered for a link");
    await page.close();

    const without = await open({ answers: { spelling_available: false } });
    await until(async () => (await calls(without, "spelling_available")).length === 1, "the question");
    await until(async () => (await quick(without, "recieve").count()) === 0, "the footer without it");
    await card(without, "recieve").click({ button: "right" });
    await until(() => without.locator(".action-bar").count(), "the action bar");
    assert.equal(await without.locator(".action-chip", { hasText: "Fix spelling" }).count(), 0);
    await without.close();
  });
});
