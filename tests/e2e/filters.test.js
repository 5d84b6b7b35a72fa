// The filters panel and the suggestion list, in Chromium against the real host with a recording
// stand-in for the shell: keys and placement of the panel, chips writing operators into the search,
// saved searches and the sort order kept by the host, and the list's Tab, keys and views.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = "/tmp/shots-filters";
// Clips and the applications they came from; the last name must be drawn as text.
const CLIPS = [
  ["https://example.com/a", "Slack"],
  ["hello from the browser", "Google Chrome"],
  ["ls -la", "Terminal"],
  ["a link to somewhere", "Terminal"],
  ["escaped name", "<b>x</b>"],
];

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const searchValue = (page) => page.locator("#search").inputValue();
const rowOps = (page) => page.locator(".suggest .suggest-op").allTextContents();
const selectedOp = (page) => page.evaluate(() => document.querySelector(".suggest-row.selected .suggest-op")?.textContent ?? null);

describe("filters", () => {
  let preview;
  let browser;
  const errors = [];

  async function host(method, params = {}) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method}: ${answer.error}`);
    return answer.result;
  }

  async function open({ settings = {}, viewport = { width: 1280, height: 560 } } = {}) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) > 0, "the cards");
    await page.locator("#filters").waitFor({ state: "visible" });
    return page;
  }

  async function openPanel(page) {
    await page.click("#filters");
    await page.locator(".filters .fchip").first().waitFor();
    await until(async () => (await focusedText(page)) === "Links", "the focus on the first chip");
  }

  // Types into the search field and waits until the list shows the given operators.
  async function typeFor(page, text, ops) {
    await page.focus("#search");
    await page.keyboard.type(text);
    await until(async () => JSON.stringify(await rowOps(page)) === JSON.stringify(ops), `${ops.join(", ")} for "${text}"`);
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const [text, source] of CLIPS) await host("copied", { text, source });
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  describe("panel", () => {
    it("arrows move the focus and wrap; Esc closes it and focuses the search", async () => {
      const page = await open();
      await openPanel(page);
      const count = await page.locator(".filters button").count();
      const last = await page.locator(".filters button").nth(count - 1).textContent();
      for (const [key, want] of [["ArrowLeft", last], ["ArrowRight", "Links"], ["ArrowUp", last], ["ArrowDown", "Links"], ["ArrowDown", "Images"]]) {
        await page.keyboard.press(key);
        assert.equal(await focusedText(page), want, key);
      }
      await page.keyboard.press("Enter");
      assert.equal(await searchValue(page), "type:image");
      await page.keyboard.press("Escape");
      await until(async () => (await page.locator(".filters").count()) === 0, "the panel closed");
      assert.equal(await focusedId(page), "search");
      assert.equal(await searchValue(page), "type:image", "Esc reached no further than the panel");
      await page.close();
    });

    it("dates are exclusive; a chip keeps the focus, the panel stays and the search runs", async () => {
      const page = await open();
      await openPanel(page);
      await page.click(".filters .fchip:has-text('Today')");
      assert.equal(await searchValue(page), "after:today");
      await page.click(".filters .fchip:has-text('Yesterday')");
      assert.equal(await searchValue(page), "after:yesterday before:today");
      assert.equal(await focusedText(page), "Yesterday");
      const on = await page.locator(".filters .fchip.on").allTextContents();
      assert.deepEqual(on, ["Yesterday", "Newest"]);
      await until(async () => (await rpcs(page, "page")).some((c) => c.params.query === "after:yesterday before:today"), "the search");
      await page.click(".filters .fchip:has-text('Yesterday')");
      assert.equal(await searchValue(page), "");
      // Application names are text: the panel shows the characters.
      assert.equal(await page.locator(".filters .fchip", { hasText: "<b>x</b>" }).count(), 1);
      assert.equal(await page.locator(".filters .fchip b").count(), 0);
      await page.click(".filters .fchip:has-text('Google Chrome')");
      assert.equal(await searchValue(page), 'app:"Google Chrome"');
      await page.screenshot({ path: `${SHOTS}/filters-panel.png` });
      await page.close();
    });

    it("saves then forgets a search through the host; a recent search is put in the field", async () => {
      await host("rememberSearch", { query: "older words" });
      const page = await open();
      await page.fill("#search", "invoice type:url");
      await openPanel(page);
      await page.click(".filters .fchip-save");
      await until(async () => (await page.locator(".fchip-pair").count()) === 1, "the saved search");
      assert.deepEqual((await host("searches")).saved, ["invoice type:url"]);
      assert.equal(await page.locator(".fchip-save").count(), 0, "no Save for a saved search");
      await page.click('.fchip-forget[title="Forget “invoice type:url”"]');
      await until(async () => (await page.locator(".fchip-pair").count()) === 0, "the forgotten search");
      assert.deepEqual((await host("searches")).saved, []);
      await page.click(".filters .fchip:has-text('older words')");
      assert.equal(await page.locator(".filters").count(), 0);
      assert.equal(await searchValue(page), "older words");
      assert.equal(await focusedId(page), "search");
      await page.close();
    });

    it("the sort order is stored with setSetting, re-runs the search and is read back", async () => {
      const page = await open();
      await openPanel(page);
      const loads = (await rpcs(page, "page")).length;
      await page.click(".filters .fchip:has-text('Most copied')");
      await until(async () => (await host("settings")).searchSort === "mostCopied", "searchSort stored");
      await until(async () => (await rpcs(page, "page")).length > loads, "the search again");
      await until(async () => (await page.locator('.fchip[aria-checked="true"]').textContent()) === "Most copied", "the redraw");
      await page.click("#filters");
      assert.equal(await page.locator(".filters").count(), 0, "a second press closes");
      await openPanel(page);
      assert.equal(await page.locator('.fchip[aria-checked="true"]').textContent(), "Most copied");
      await page.click(".filters .fchip:has-text('Newest')");
      await until(async () => (await host("settings")).searchSort === "newest", "searchSort back");
      await page.close();
    });

    const sizes = [{ width: 1280, height: 560 }, { width: 520, height: 420 }];
    for (const viewport of sizes) {
      it(`sits under the button, 8 px inside the drawer, and a press outside closes it (${viewport.width} wide)`, async () => {
        const page = await open({ viewport });
        await openPanel(page);
        const box = (selector) => page.locator(selector).evaluate((e) => e.getBoundingClientRect().toJSON());
        const [panel, drawer, button] = [await box(".filters"), await box("main.drawer"), await box("#filters")];
        assert.ok(panel.left >= drawer.left + 8, `left ${panel.left} in ${drawer.left}`);
        assert.ok(panel.right <= drawer.right - 8, `right ${panel.right} in ${drawer.right}`);
        assert.ok(Math.abs(panel.top - (button.bottom + 6)) < 1, `top ${panel.top} under ${button.bottom}`);
        assert.ok(panel.bottom <= drawer.bottom - 8 + 1, "within the height");
        if (viewport.width > 1000) assert.ok(Math.abs(panel.right - button.right) < 1, "right edges meet");
        await page.mouse.click(drawer.left + 4, drawer.top + 4);
        await until(async () => (await page.locator(".filters").count()) === 0, "closed by a press outside");
        await page.close();
      });
    }
  });

  describe("suggestions", () => {
    it("Tab applies the highlighted row, Tab and Shift+Tab cycle, arrows wrap", async () => {
      const page = await open();
      await typeFor(page, "t", ["type:text", "after:today", "after:7d", "app:Terminal"]);
      assert.equal(await page.locator(".suggest-row.selected .keycap").textContent(), "Tab");
      assert.equal(await page.locator(".suggest-row").first().getAttribute("title"), "Type");
      await page.screenshot({ path: `${SHOTS}/suggestions.png` });
      await page.keyboard.press("ArrowUp");
      assert.equal(await selectedOp(page), "app:Terminal");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      assert.equal(await selectedOp(page), "after:today");
      await page.keyboard.press("Tab");
      assert.equal(await searchValue(page), "after:today ");
      assert.equal(await page.locator(".suggest").count(), 0);
      for (const [key, want] of [["Tab", "after:7d "], ["Tab", "app:Terminal "], ["Tab", "type:text "], ["Shift+Tab", "app:Terminal "]]) {
        await page.keyboard.press(key);
        assert.equal(await searchValue(page), want, key);
      }
      assert.equal(await focusedId(page), "search");
      await until(async () => (await rpcs(page, "page")).some((c) => c.params.query === "app:Terminal "), "the search ran");
      await page.keyboard.type("invoice li");
      await until(async () => (await rowOps(page)).join() === "type:url,has:link", "the list for the new word");
      await page.keyboard.press("Tab");
      assert.equal(await searchValue(page), "app:Terminal invoice type:url ");
      await page.close();
    });

    it("Esc closes only the list; a click on a row applies it", async () => {
      const page = await open();
      await typeFor(page, "li", ["type:url", "has:link"]);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".suggest").count(), 0);
      assert.equal(await searchValue(page), "li", "the drawer did not clear the search");
      await page.keyboard.type("n");
      await until(async () => (await rowOps(page)).length === 2, "the list again");
      await page.click(".suggest-row:has-text('Has Link')");
      assert.equal(await searchValue(page), "has:link ");
      assert.equal(await focusedId(page), "search");
      assert.deepEqual(await commands(page, "hide_picker"), []);
      await page.close();
    });

    it("Return closes the list and pastes the selected clip", async () => {
      const page = await open();
      await typeFor(page, "link", ["type:url", "has:link"]);
      await until(async () => (await page.locator("#grid .card").count()) === 1, "one card for link");
      await page.keyboard.press("Enter");
      await until(async () => (await commands(page, "paste")).length === 1, "the paste");
      assert.equal(await page.locator(".suggest").count(), 0);
      assert.equal((await commands(page, "paste"))[0].args.text, "a link to somewhere");
      await page.close();
    });

    // Once the user moved the highlight, Return means that row: nothing is pasted into the app in front.
    const STEERED = [
      { name: "↓ to Images", typed: "type:", ops: ["type:url", "type:image", "type:file", "type:text", "type:json", "type:long"], keys: ["ArrowDown"], want: "type:image " },
      { name: "↓ then ↑ back to the first row", typed: "li", ops: ["type:url", "has:link"], keys: ["ArrowDown", "ArrowUp"], want: "type:url " },
      { name: "↑ wraps to the last row", typed: "t", ops: ["type:text", "after:today", "after:7d", "app:Terminal"], keys: ["ArrowUp"], want: "app:Terminal " },
      { name: "Shift+Return too", typed: "li", ops: ["type:url", "has:link"], keys: ["ArrowDown"], enter: "Shift+Enter", want: "has:link " },
    ];
    for (const row of STEERED) {
      it(`Return after an arrow applies the highlighted row: ${row.name}`, async () => {
        const page = await open();
        await typeFor(page, row.typed, row.ops);
        for (const key of row.keys) await page.keyboard.press(key);
        await page.keyboard.press(row.enter ?? "Enter");
        assert.equal(await searchValue(page), row.want);
        assert.equal(await page.locator(".suggest").count(), 0);
        await until(async () => (await rpcs(page, "page")).some((c) => c.params.query === row.want), "the search ran");
        assert.deepEqual(await commands(page, "paste"), []);
        assert.deepEqual(await commands(page, "hide_picker"), []);
        assert.equal(await focusedId(page), "search");
        await page.close();
      });
    }

    it("typing after an arrow makes the highlight untouched again: Return pastes", async () => {
      const page = await open();
      await typeFor(page, "lin", ["type:url", "has:link"]);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.type("k");
      await until(async () => (await page.locator("#grid .card").count()) === 1, "one card for link");
      assert.equal(await selectedOp(page), "type:url");
      await page.keyboard.press("Enter");
      await until(async () => (await commands(page, "paste")).length === 1, "the paste");
      assert.equal(await searchValue(page), "link");
      await page.close();
    });

    it("with searchAutoSuggest off there is no list, yet Tab still applies", async () => {
      const page = await open({ settings: { searchAutoSuggest: false } });
      await page.focus("#search");
      await page.keyboard.type("invoice li");
      await until(async () => (await rpcs(page, "sources")).length > 0, "the sources read");
      await until(async () => (await rpcs(page, "page")).some((c) => c.params.query === "invoice li"), "the search");
      assert.equal(await page.locator(".suggest").count(), 0);
      await page.keyboard.press("Tab");
      assert.equal(await searchValue(page), "invoice type:url ");
      await page.close();
    });

    it("no list on emoji, slots, stack or vault", async () => {
      const page = await open();
      // The sources are read once here and kept: on the other views the list is decided as the key lands.
      await typeFor(page, "sl", ["app:Slack"]);
      for (const view of ["emoji", "slots", "stack", "vault"]) {
        await page.fill("#search", "");
        await page.click(`#chips .chip[data-key="${view}"]`);
        // One input event: typing on these views moves the drawer to All for the next key.
        await page.fill("#search", "li");
        assert.equal(await page.locator(".suggest").count(), 0, view);
      }
      assert.equal((await rpcs(page, "sources")).length, 1);
      await page.close();
    });

    it("a source named <b>x</b> shows those characters", async () => {
      const page = await open();
      await typeFor(page, "<b", ["app:<b>x</b>"]);
      const label = page.locator(".suggest-label");
      assert.equal(await label.textContent(), "<b>x</b>");
      assert.deepEqual(await label.locator("b").allTextContents(), [">x</b>"]);
      await page.close();
    });
  });
});
