// The Notes window at the widths a tiling desktop gives it, in Chromium against the real host: at
// 640 and 480 px, in English, German and Japanese, reading and editing, nothing is cut (no box
// beyond the window or the box that clips it, no content hidden inside a box), the title has room,
// and the folded sidebar and list come back from their buttons and fold again.
// The pictures are kept in /tmp/shots-noteslayout for a person to look at.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = "/tmp/shots-noteslayout";
const HEIGHT = 720;
const TITLE = "Garden club: plans for the spring planting season";
const CONTENT = [
  "# Spring planting",
  "",
  "Seed orders go out on **Friday**; the long word Donaudampfschifffahrtsgesellschaftskapitänsmütze and https://example.com/a/rather/long/path/that/has/no/spaces/in/it/at/all must wrap.",
  "",
  "- [ ] order seeds",
  "- [x] clear the beds",
  "",
  "| Bed | Crop | Sown |",
  "| --- | --- | --- |",
  "| 1 | tomatoes, peppers, aubergines and basil | March |",
  "",
  "```js",
  "const beds = plan.filter((bed) => bed.sunny && bed.drained).map((bed) => bed.name); // a long line",
  "```",
].join("\n");

// Boxes beyond the window or the box that clips them, and boxes whose own content is hidden.
// Code, maths and tables scroll sideways by design; a shortened name in the list or the sidebar
// shows whole once its note is open.
function cutBoxes() {
  const SCROLLERS = ".nb-code-body, .nb-maths, .nb-table-wrap";
  const SHORTENED = ".nb-card-title, .nb-card-tag, .nb-filter-title, .nb-list-title";
  const out = [];
  const name = (e) => `${e.tagName.toLowerCase()}${typeof e.className === "string" && e.className.trim() ? "." + e.className.trim().split(/\s+/).join(".") : ""}`;
  const scrolls = (value) => value === "auto" || value === "scroll";
  for (const e of document.querySelectorAll(".nb *")) {
    if (e.closest("svg") || e.parentElement?.closest(SCROLLERS)) continue;
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    if ((r.width === 0 && r.height === 0) || style.visibility === "hidden" || e.getClientRects().length === 0) continue;
    let [left, right, top, bottom] = [0, innerWidth, 0, innerHeight];
    let yScrolls = false;
    for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      const box = a.getBoundingClientRect();
      if (s.overflowX !== "visible") [left, right] = [Math.max(left, box.left), Math.min(right, box.right)];
      if (scrolls(s.overflowY)) yScrolls = true;
      else if (s.overflowY !== "visible" && !yScrolls) [top, bottom] = [Math.max(top, box.top), Math.min(bottom, box.bottom)];
    }
    if (r.left < left - 1 || r.right > right + 1) out.push(`${name(e)} spans ${Math.round(r.left)} to ${Math.round(r.right)}, shown ${Math.round(left)} to ${Math.round(right)}`);
    if (!yScrolls && (r.top < top - 1 || r.bottom > bottom + 1)) out.push(`${name(e)} spans ${Math.round(r.top)} to ${Math.round(r.bottom)} high, shown ${Math.round(top)} to ${Math.round(bottom)}`);
    const own = !["INPUT", "TEXTAREA"].includes(e.tagName) && !e.matches(SCROLLERS) && !e.matches(SHORTENED);
    if (own && style.overflowX !== "visible" && e.scrollWidth > e.clientWidth + 1) out.push(`${name(e)} hides ${e.scrollWidth - e.clientWidth} px of its content`);
  }
  return out;
}

describe("the Notes window when a tiling desktop makes it narrow", () => {
  let browser;
  let preview;
  const errors = [];

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    const made = await preview.call("noteSave", { id: null, title: TITLE, content: CONTENT, tags: ["garden", "planning"], force: true });
    assert.equal(made.error, undefined);
    await preview.call("noteSave", { id: null, title: "Another note", content: "Short.", tags: [], force: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  async function open(width, language) {
    const page = await browser.newPage({ viewport: { width, height: HEIGHT } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { appLanguage: language } });
    await page.goto(preview.url + "notes.html");
    await until(() => page.evaluate(() => window.__calls.some((c) => c.cmd === "notes_ready")), "notes_ready");
    await page.locator(".nb-card", { hasText: TITLE }).dispatchEvent("click");
    await until(() => page.evaluate((t) => document.querySelector(".nb-title")?.value === t, TITLE), "the note open");
    return page;
  }

  const visible = (page, selector) => page.locator(selector).first().isVisible();

  for (const width of [640, 480]) {
    for (const language of ["en", "de", "ja"]) {
      it(`${width} px wide, ${language}: reading and editing cut nothing, the title has room`, async () => {
        const page = await open(width, language);
        for (const mode of ["reading", "editing", "side by side"]) {
          if (mode === "editing") await page.keyboard.press("Control+e");
          if (mode === "side by side") await page.locator(".nb-tools .icon-button").first().click();
          await page.waitForSelector(mode === "reading" ? ".nb-read" : mode === "editing" ? ".nb-editor" : ".nb-split-read");
          await page.screenshot({ path: `${SHOTS}/${language}-${width}-${mode.replaceAll(" ", "-")}.png` });
          assert.deepEqual(await page.evaluate(cutBoxes), [], `${mode}`);
          const title = await page.locator(".nb-title").boundingBox();
          assert.ok(title.width >= 140, `${mode}: the title field is ${title.width} px wide`);
          assert.equal(await visible(page, ".nb-side"), false, `${mode}: the sidebar is folded`);
          assert.equal(await visible(page, ".nb-list-pane"), width > 600, `${mode}: the list shows beside the note`);
        }
        await page.close();
      });
    }

    it(`${width} px wide: the folded sidebar and list come back from their buttons, whole, and fold again`, async () => {
      const page = await open(width, "en");
      const list = width > 600 ? null : page.locator(".nb-note .nb-show-list");
      if (list) {
        await list.click();
        await until(() => visible(page, ".nb-list-pane"), "the list over the note");
        assert.equal(await list.getAttribute("aria-expanded"), "true");
      }
      await page.locator(".nb-show-side").click();
      await until(() => visible(page, ".nb-side"), "the sidebar over the note");
      await page.screenshot({ path: `${SHOTS}/en-${width}-sidebar.png` });
      assert.deepEqual(await page.evaluate(cutBoxes), []);
      for (const selector of [".nb-search input", ".nb-new", ".nb-from-template", ".nb-open-graph", '.nb-filter[data-filter="favorites"]']) {
        assert.equal(await visible(page, selector), true, selector);
      }
      // A filter chosen folds the sidebar; the list stays where it folds too.
      await page.locator('.nb-filter[data-filter="all"]').click();
      await until(async () => !(await visible(page, ".nb-side")), "the sidebar folded");
      assert.equal(await visible(page, ".nb-list-pane"), true);
      if (list) {
        await page.screenshot({ path: `${SHOTS}/en-${width}-list.png` });
        assert.deepEqual(await page.evaluate(cutBoxes), []);
        // A note picked folds the list; Esc and the scrim fold it too.
        await page.locator(".nb-card", { hasText: "Another note" }).click();
        await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value === "Another note"), "the picked note");
        assert.equal(await visible(page, ".nb-list-pane"), false);
        for (const fold of [() => page.keyboard.press("Escape"), () => page.mouse.click(width - 10, HEIGHT / 2)]) {
          await page.locator(".nb-note .nb-show-list").click();
          await until(() => visible(page, ".nb-list-pane"), "the list again");
          await fold();
          await until(async () => !(await visible(page, ".nb-list-pane")), "the list folded");
        }
      }
      // Ctrl F unfolds the sidebar with the search field in it.
      await page.keyboard.press("Control+f");
      await until(() => page.evaluate(() => document.activeElement === document.querySelector(".nb-search input")), "the search focused");
      assert.equal(await visible(page, ".nb-search input"), true);
      await page.close();
    });
  }

  it("480 px wide with no note open: the list is the page", async () => {
    const empty = await startPreview({ port: 0 });
    try {
      const page = await browser.newPage({ viewport: { width: 480, height: HEIGHT } });
      page.on("pageerror", (error) => errors.push(error.message));
      await page.addInitScript(installStandIn, {});
      await page.goto(empty.url + "notes.html");
      await until(() => page.evaluate(() => window.__calls.some((c) => c.cmd === "notes_ready")), "notes_ready");
      await until(() => visible(page, ".nb-list .nb-empty"), "the empty list");
      assert.equal(await visible(page, ".nb-show-side"), true);
      assert.deepEqual(await page.evaluate(cutBoxes), []);
      await page.close();
    } finally {
      await empty.close();
    }
  });
});
