// The note graph over the Notes page in Chromium against the real host, with the recording stand-in
// for the shell: opened twice it settles the same, filters, hostile titles, what a dot opens, and the
// More menu's way in.
// NOTES_SHOTS, when set, keeps a picture of the graph there.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = process.env.NOTES_SHOTS ?? "";
const HOSTILE_NOTE = `<img src=x onerror="window.__ran = 'note'">`;
const HOSTILE_SNIPPET = `</text><script>window.__ran = 'snippet'</script>`;

const commands = (page, cmd) => page.evaluate((c) => window.__calls.filter((call) => call.cmd === c).map((call) => call.args), cmd);
const foot = (page) => page.evaluate(() => document.querySelector(".nb-graph-foot")?.textContent ?? null);
// The graph module the page loaded (the same instance: one URL, one module).
const graph = (page, what) =>
  page.evaluate(async (w) => {
    const shown = (await import("/src/notes/graphview.js")).shownGraph();
    if (!shown) return null;
    return w === "settled" ? shown.settled() : shown.positions();
  }, what);
// A dot by its full title (its tooltip).
async function dot(page, title) {
  const index = await page.evaluate(
    (t) => [...document.querySelectorAll(".nb-graph-nodes > g")].find((g) => g.querySelector("title")?.textContent === t)?.dataset.index ?? "none",
    title,
  );
  return page.locator(`.nb-graph-nodes > g[data-index="${index}"]`);
}

describe("the note graph", () => {
  let browser;
  let preview;
  let page;
  const errors = [];

  before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    preview = await startPreview({ port: 0 });
    const host = async (method, params) => {
      const answer = await preview.call(method, params);
      assert.equal(answer.error, undefined, method);
      return answer.result;
    };
    const note = (title, content, tags = []) => host("noteSave", { id: null, title, content, tags, force: true });
    await note("Garden", "Plans for [[Seeds]]", ["home"]);
    await note("Seeds", "What to sow", ["home"]);
    await note("Tools", "See [[Garden]]");
    await note(HOSTILE_NOTE, "a note with a hostile title", ["home"]);
    await note("Lonely", "no links at all");
    await host("saveSnippet", { name: "Greeting", keyword: "", group: "Mail", body: "Hello" });
    await host("saveSnippet", { name: HOSTILE_SNIPPET, keyword: "", group: "Mail", body: "Bye" });
    page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, {});
    await page.goto(preview.url + "notes.html");
    await until(() => commands(page, "notes_ready").then((c) => c.length === 1), "notes_ready");
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  async function openSettled() {
    await page.click(".nb-open-graph");
    await page.waitForSelector(".nb-graph[role=dialog]");
    await until(() => graph(page, "settled"), "the layout to settle", 60_000);
    return graph(page, "positions");
  }

  it("opened twice settles to the same picture, titles drawn as text only", async () => {
    const first = await openSettled();
    assert.equal(await foot(page), "5 notes · 2 snippets · Connections: 5Click highlights · Double-click opens · Drag a dot to pin it · Scroll or pinch to zoom");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("nb-graph-canvas")), true);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/graph.png` });
    await page.keyboard.press("Escape");
    await page.waitForSelector(".nb-graph", { state: "detached" });

    const second = await openSettled();
    assert.deepEqual(second, first);

    // Hostile titles are text: nothing ran, no element came from them, the tooltip holds them whole.
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    assert.equal(await page.locator(".nb-graph img, .nb-graph script").count(), 0);
    assert.equal(await (await dot(page, HOSTILE_NOTE)).count(), 1);
    assert.equal(await (await dot(page, HOSTILE_SNIPPET)).locator("text").textContent(), HOSTILE_SNIPPET.slice(0, 31).trimEnd());
  });

  it("turning off Snippets hides their dots and lines and counts only what shows", async () => {
    await page.getByLabel("Snippets", { exact: true }).uncheck();
    assert.equal(await (await dot(page, "Greeting")).getAttribute("visibility"), "hidden");
    assert.match(await foot(page), /^5 notes · 0 snippets · Connections: 4/);
    assert.equal(await page.locator(".nb-graph-edge.folder:not([visibility=hidden])").count(), 0);
    await page.getByLabel("Snippets", { exact: true }).check();
    assert.match(await foot(page), /^5 notes · 2 snippets · Connections: 5/);

    // Dragging a dot pins it where it is dropped; "Rearrange and unpin all" frees it.
    const lonely = (await dot(page, "Lonely")).locator("circle");
    const box = await lonely.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + 40, { steps: 4 });
    await page.mouse.up();
    assert.match(await (await dot(page, "Lonely")).getAttribute("class"), /\bpinned\b/);
    await page.getByRole("button", { name: "Rearrange and unpin all" }).click();
    assert.doesNotMatch(await (await dot(page, "Lonely")).getAttribute("class"), /\bpinned\b/);
    await until(() => graph(page, "settled"), "the layout to settle again", 60_000);
  });

  it("a click highlights a dot's neighbours; a snippet opens the snippets view, a note opens here", async () => {
    await (await dot(page, "Garden")).locator("circle").click();
    assert.match(await (await dot(page, "Garden")).getAttribute("class"), /\bon\b/);
    assert.doesNotMatch(await (await dot(page, "Seeds")).getAttribute("class"), /\bdim\b/);
    assert.match(await (await dot(page, "Lonely")).getAttribute("class"), /\bdim\b/);

    await (await dot(page, "Greeting")).locator("circle").dblclick();
    await page.waitForSelector(".nb-graph", { state: "detached" });
    await until(() => commands(page, "open_view").then((c) => c.some((a) => a.view === "snippets")), "open_view snippets");

    await openSettled();
    await (await dot(page, "Lonely")).locator("circle").dblclick();
    await page.waitForSelector(".nb-graph", { state: "detached" });
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value === "Lonely"), "the note opened");

    // Keys: Shift Tab from no dot wraps to the last title, Return opens it.
    await openSettled();
    await page.keyboard.press("Shift+Tab");
    assert.match(await (await dot(page, "Tools")).getAttribute("class"), /\bon\b/);
    await page.keyboard.press("Enter");
    await page.waitForSelector(".nb-graph", { state: "detached" });
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value === "Tools"), "Tools opened");

    // The open note's More menu opens the graph too.
    await page.locator('.nb-note button[title="More"]').click();
    await page.locator(".menu-item", { hasText: "Open Graph" }).click();
    await page.waitForSelector(".nb-graph[role=dialog]");
    await page.getByRole("button", { name: "Close", exact: true }).click();
    await page.waitForSelector(".nb-graph", { state: "detached" });
  });
});
