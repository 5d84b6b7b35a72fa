// The Notes page in Chromium against the real host, with the recording stand-in for the shell:
// making and editing notes (one save 600 ms after the last key, on a fake clock), a save answered
// while more is typed, Ctrl S and restoring a version, delete and Undo, link chips, a push while
// typing, a hostile note and the empty states.
// NOTES_SHOTS, when set, keeps a picture of each view there.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { rgbPng } from "./png.js";
import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = process.env.NOTES_SHOTS ?? "";
// One note with every kind of block the host reads.
const EVERY_KIND = [
  "---", "status: draft", "owner: Sam", "---", "", "[TOC]", "", "# Every kind", "", "A paragraph with **bold**, *italic*, ~~struck~~, ==marked==, `code`, [[Other]] and [a site](https://example.com).",
  "", "## Lists", "- a bullet", "  - nested", "1. numbered", "- [ ] open task", "- [x] done task", "", "> a quote",
  "", "> [!tip]- Folded callout", "> hidden body", "", "> [!note] Callout", "> its body", "",
  "<details>", "<summary>A toggle</summary>", "", "Inside the toggle", "</details>", "", "```js", "const answer = 42; // the answer", "```",
  "", "```chart", "type: bar", "title: Sales", "Q1 120, Q2 340", "```", "",
  "```form", "title: Feedback", "- Name*: text", "- Score: rating", "```", "", "```button", "title: Add a line", "action: append", "text: - [ ] more", "```",
  "", "$$", "e = mc^2", "$$", "", "---", "", "![A missing picture](pictures/gone.png)", "",
  "| Thing | Done |", "| --- | --- |", "| ship | [x] shipped |", "| test | [ ] |", "", "![[Other]]", "",
].join("\n");

const rpcs = (page, method) =>
  page.evaluate((m) => window.__calls.filter((c) => c.cmd === "rpc" && c.args.method === m).map((c) => c.args.params ?? {}), method);
const commands = (page, cmd) => page.evaluate((c) => window.__calls.filter((call) => call.cmd === c).map((call) => call.args), cmd);
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const cards = (page) => page.evaluate(() => [...document.querySelectorAll(".nb-card .nb-card-title")].map((e) => e.textContent));
const openTitle = (page) => page.evaluate(() => document.querySelector(".nb-title")?.value ?? null);
const shot = async (page, name) => {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
};

describe("the Notes page", () => {
  let browser;
  const previews = [];
  const errors = [];

  before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    for (const preview of previews) await preview.close();
    assert.deepEqual(errors, []);
  });

  // A fresh host (its own data folder) per case, so each starts from the notes it makes.
  async function fresh() {
    const preview = await startPreview({ port: 0 });
    previews.push(preview);
    const host = async (method, params = {}) => {
      const answer = await preview.call(method, params);
      assert.equal(answer.error, undefined, method);
      return answer.result;
    };
    const make = async (title, content, tags = []) => (await host("noteSave", { id: null, title, content, tags, force: true })).id;
    return { preview, host, make };
  }

  async function open(preview, options = {}, prepare = async () => {}) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, options);
    await prepare(page);
    await page.goto(preview.url + "notes.html");
    await until(() => commands(page, "notes_ready").then((c) => c.length === 1), "notes_ready");
    return page;
  }

  const saves = (page) => rpcs(page, "noteSave");
  const idle = (page) => until(() => page.evaluate(() => !document.querySelector(".nb-note").hasAttribute("aria-busy")), "no save in flight");

  it("shows the empty states, and a new note is made, opened for editing and saved", async () => {
    const { preview, host } = await fresh();
    // Settings that cannot be read count as none: the page still starts and says it is ready.
    const page = await open(preview, { failSettings: 3 });
    assert.equal(await text(page, ".nb-placeholder-title"), "No note open");
    assert.equal(await text(page, ".nb-placeholder-text"), "Pick a note, or press Ctrl N for a new one and Ctrl D for today.");
    assert.equal(await text(page, ".nb-list .nb-empty"), "No notes yet. Press Ctrl N to write one.");
    assert.equal(await text(page, ".nb-tags"), "Tags you give notes show here.");
    assert.equal(await page.locator(".nb-open-graph").isVisible(), true);
    await shot(page, "empty");

    for (const [filter, expected] of [["favorites", "Nothing here yet."], ["daily", "Nothing here yet."]]) {
      await page.locator(`.nb-filter[data-filter="${filter}"]`).click();
      await until(() => page.evaluate((f) => document.querySelector(".nb-filter.on")?.dataset.filter === f, filter), filter);
      assert.equal(await text(page, ".nb-list .nb-empty"), expected);
    }
    await page.locator('.nb-filter[data-filter="all"]').click();
    await page.locator(".nb-search input").fill("nothing like this");
    await until(() => text(page, ".nb-list .nb-empty").then((t) => t === "No notes match."), "the search's empty list");
    await page.locator(".nb-search input").fill("");
    await until(() => text(page, ".nb-list .nb-empty").then((t) => t.startsWith("No notes yet")), "the list again");

    await page.keyboard.press("Control+n");
    await until(() => saves(page).then((s) => s.length === 1), "the new note");
    assert.deepEqual(await saves(page), [{ id: null, title: "", content: "", tags: [], force: true }]);
    await until(() => page.evaluate(() => document.activeElement?.classList.contains("nb-title")), "the title field focused");
    assert.equal(await page.locator(".nb-editor").count(), 1);
    await page.keyboard.type("Shopping");
    await page.keyboard.press("Enter");
    await until(() => page.evaluate(() => document.activeElement?.classList.contains("nb-editor")), "Return moves to the editor");
    await page.keyboard.type("- [ ] eggs");
    await until(() => saves(page).then((s) => s.at(-1).content === "- [ ] eggs"), "the save");
    await idle(page);
    const id = (await host("notesList", { query: "", filter: "all", sort: "modified" })).items[0].id;
    assert.equal((await host("noteGet", { id, colors: {} })).meta.title, "Shopping");
    // The host's push reloads the list; the open note's card is selected.
    await page.evaluate(() => window.__emit("host-event", { event: "notesChanged" }));
    await until(() => cards(page).then((c) => c.length === 1 && c[0] === "Shopping"), "the card");
    assert.equal(await page.locator(".nb-card.selected").count(), 1);
    await page.close();
  });

  it("saves once, 600 ms after the last key, and a save answered while more was typed leaves the rest to save", async () => {
    const { preview, host, make } = await fresh();
    const id = await make("Draft", "start");
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === "Draft"), "the note open");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.press("Control+e");
    await page.locator(".nb-editor").press("End");
    await page.keyboard.type(" one two");
    await page.clock.runFor(599);
    assert.equal((await saves(page)).length, 0);
    await page.clock.runFor(1);
    await until(() => saves(page).then((s) => s.length === 1), "one save");
    await idle(page);
    await page.clock.runFor(5000);
    assert.deepEqual(await saves(page), [{ id, title: "Draft", content: "start one two", force: false }]);

    // The next save is held at the host; the words typed while it is out are saved after it.
    await page.evaluate(() => window.__holdMethod("noteSave"));
    await page.keyboard.type(" three");
    await page.clock.runFor(600);
    await until(() => saves(page).then((s) => s.length === 2), "the held save");
    await page.keyboard.type(" four");
    await page.evaluate(() => window.__releaseMethod("noteSave"));
    await idle(page);
    await page.clock.runFor(600);
    await until(() => saves(page).then((s) => s.length === 3), "the rest saved");
    assert.deepEqual((await saves(page)).slice(1).map((s) => s.content), ["start one two three", "start one two three four"]);
    await idle(page);
    assert.equal((await host("noteGet", { id, colors: {} })).content, "start one two three four");

    // The shell's close flush runs a waiting timer at once and resolves once the host has it.
    await page.keyboard.type("!");
    await page.evaluate(() => window.qmFlushNotes());
    assert.equal((await host("noteGet", { id, colors: {} })).content, "start one two three four!");
    // Leaving the page saves.
    await page.keyboard.type("?");
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pagehide")));
    await until(() => saves(page).then((s) => s.at(-1).content.endsWith("!?")), "the save on leaving");
    await page.close();
  });

  it("the footer follows the text as it is typed: its counts come with each save, before Done", async () => {
    const { preview, host, make } = await fresh();
    const id = await make("Counting", "one two");
    const page = await open(preview);
    const foot = () => text(page, ".nb-foot");
    await until(() => foot().then((t) => t?.startsWith("2 words  ·  7 characters  ·  Edited ")), "the footer of the note as opened");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.press("Control+e");
    await page.locator(".nb-editor").press("End");
    await page.keyboard.type(" three");
    await page.clock.runFor(600);
    await until(() => foot().then((t) => t?.startsWith("3 words  ·  13 characters  ·  Edited ")), "the footer after a word more");
    // A task: the counts are the host's, as it counts the text it now holds.
    await page.keyboard.type("\n- [ ] **milk**");
    await page.clock.runFor(600);
    await until(() => saves(page).then((s) => s.at(-1)?.content.endsWith("**milk**")), "the save of the task");
    const held = await host("noteGet", { id, colors: {} });
    assert.equal(held.content, "one two three\n- [ ] **milk**");
    const counts = `${held.words} words  ·  28 characters  ·  0 of 1 tasks done  ·  Edited `;
    await until(() => foot().then((t) => t?.startsWith(counts)), `the footer "${counts}" after the task`);
    assert.equal(await page.locator(".nb-editor").count(), 1, "still editing");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("nb-editor")), true, "the editor keeps the focus");
    await page.close();
  });

  it("a push while typing reloads only the list; while reading it reloads the note", async () => {
    const { preview, host, make } = await fresh();
    const id = await make("Journal", "first line");
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === "Journal"), "the note open");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.keyboard.press("Control+e");
    await page.locator(".nb-editor").press("End");
    await page.keyboard.type(" and more");
    const gets = (await rpcs(page, "noteGet")).length;
    const lists = (await rpcs(page, "notesList")).length;
    await make("Elsewhere", "made in another window");
    await page.evaluate(() => window.__emit("host-event", { event: "notesChanged" }));
    await until(() => cards(page).then((c) => c.includes("Elsewhere")), "the list reloaded");
    assert.equal((await rpcs(page, "notesList")).length, lists + 1);
    assert.equal((await rpcs(page, "noteGet")).length, gets);
    assert.equal(await page.locator(".nb-editor").inputValue(), "first line and more");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("nb-editor")), true);

    // Done saves with a version; a change made elsewhere then shows in the reading.
    await page.keyboard.press("Escape");
    await until(() => page.locator(".nb-read").count().then((n) => n === 1), "reading again");
    assert.equal((await saves(page)).at(-1).force, true);
    await host("noteSave", { id, title: "Journal", content: "changed elsewhere", force: false });
    await page.evaluate(() => window.__emit("host-event", { event: "notesChanged" }));
    await until(() => text(page, ".nb-read").then((t) => t.includes("changed elsewhere")), "the note reloaded");

    // A title being typed while reading keeps its place through the reload its own save brings.
    await page.locator(".nb-title").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" 2");
    await page.clock.runFor(600);
    await until(() => saves(page).then((s) => s.at(-1).title === "Journal 2"), "the title saved");
    await idle(page);
    const reads = (await rpcs(page, "noteGet")).length;
    await page.evaluate(() => window.__emit("host-event", { event: "notesChanged" }));
    await until(() => rpcs(page, "noteGet").then((c) => c.length > reads), "the note read again");
    await page.keyboard.type("b");
    assert.equal(await openTitle(page), "Journal 2b");
    await page.close();
  });

  it("Ctrl S keeps a version, and the Versions panel restores an older one", async () => {
    const { preview, host, make } = await fresh();
    const id = await make("Recipe", "two eggs");
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === "Recipe"), "the note open");
    await page.keyboard.press("Control+e");
    await page.locator(".nb-editor").fill("three eggs");
    await page.keyboard.press("Control+s");
    await until(() => text(page, ".nb-toast .toast-text").then((t) => t === "Saved"), "Saved");
    assert.deepEqual((await saves(page)).filter((s) => s.force), [{ id, title: "Recipe", content: "three eggs", force: true }]);
    assert.deepEqual((await host("noteVersions", { id })).map((v) => v.content), ["three eggs", "two eggs"]);

    await page.keyboard.press("Escape");
    await page.locator('.nb-tools [title="More"]').click();
    await page.locator(".menu-item", { hasText: "Versions" }).click();
    await until(() => page.locator(".templates-panel .template-row").count().then((n) => n === 2), "the versions");
    assert.equal(await text(page, ".templates-panel .template-preview"), "three eggs");
    assert.equal(await text(page, ".templates-panel .panel-keys"), "↑↓ move · Return restores · Esc closes");
    await page.keyboard.press("ArrowDown");
    assert.equal(await text(page, ".templates-panel .template-preview"), "two eggs");
    // A click chooses a row; Return or the button restores it.
    await page.locator(".templates-panel .template-row").first().click();
    assert.equal(await text(page, ".templates-panel .template-preview"), "three eggs");
    await page.keyboard.press("ArrowUp");
    assert.equal(await text(page, ".templates-panel .template-preview"), "two eggs");
    await shot(page, "versions");
    await page.keyboard.press("Enter");
    await until(() => text(page, ".nb-toast .toast-text").then((t) => t === "Version restored"), "Version restored");
    assert.equal(await page.locator(".panel").count(), 0);
    assert.equal((await host("noteGet", { id, colors: {} })).content, "two eggs");
    assert.match(await text(page, ".nb-read"), /two eggs/);
    await page.close();
  });

  it("Undo brings a deleted note back with the same id, tags and versions", async () => {
    const { preview, host, make } = await fresh();
    const id = await make("Keys", "under the mat", ["home"]);
    await host("noteSave", { id, title: "Keys", content: "under the pot", force: true });
    const versions = await host("noteVersions", { id });
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === "Keys"), "the note open");
    await page.locator('.nb-tools [title="More"]').click();
    await page.locator(".menu-item", { hasText: "Delete note" }).click();
    await until(() => text(page, ".nb-list .nb-empty").then((t) => t?.startsWith("No notes yet")), "the list without it");
    assert.equal(await text(page, ".nb-placeholder-title"), "No note open");
    assert.equal(await text(page, ".nb-toast .toast-text"), "Note deleted");
    await page.locator(".nb-toast .toast-action", { hasText: "Undo" }).click();
    await until(() => openTitle(page).then((t) => t === "Keys"), "the note back");
    assert.deepEqual((await saves(page)).at(-1), { id: null, title: "Keys", content: "under the pot", tags: ["home"], force: true });
    const back = await host("noteGet", { id, colors: {} });
    assert.deepEqual([back.meta.id, back.meta.tags, back.content], [id, ["home"], "under the pot"]);
    assert.deepEqual(await host("noteVersions", { id }), versions);
    assert.deepEqual(await cards(page), ["Keys"]);
    await page.close();
  });

  it("link chips open the linked note, and one to a missing title makes it", async () => {
    const { preview, make } = await fresh();
    await make("Alpha", "Read [[Beta]] and [[Gamma]].");
    await make("Beta", "Plain words.");
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === "Beta"), "the newest note open");
    const chip = (title) => page.locator(".nb-links .nb-link-chip", { hasText: title });
    await until(() => chip("Alpha").count().then((n) => n === 1), "Linked from Alpha");
    await chip("Alpha").click();
    await until(() => openTitle(page).then((t) => t === "Alpha"), "Alpha open");
    assert.equal(await chip("Gamma").evaluate((e) => e.classList.contains("missing")), true);
    await shot(page, "links");
    await chip("Gamma").click();
    await until(() => openTitle(page).then((t) => t === "Gamma"), "Gamma made and open");
    assert.deepEqual(await rpcs(page, "noteOpenLink"), [{ title: "Alpha" }, { title: "Gamma" }]);
    assert.deepEqual((await cards(page)).sort(), ["Alpha", "Beta", "Gamma"]);
    await page.close();
  });

  it("a hostile note is drawn as text: nothing runs and nothing can be followed", async () => {
    const { preview, make } = await fresh();
    const title = "<img src=x onerror=window.__ran=1>";
    const content = [
      "<script>window.__ran = 2</script>",
      "<img src=x onerror=window.__ran=3>",
      "[x](javascript:window.__ran=4) and [data](data:text/html,hi) and [web](HTTPS://example.com/a)",
    ].join("\n\n");
    await make(title, content, ["<b>tag</b>"]);
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === title), "the note open");
    for (const name of ["x", "data", "web"]) await page.locator(".nb-web-link", { hasText: name }).first().click();
    assert.deepEqual(await commands(page, "open_url"), [{ url: "https://example.com/a" }]);
    const found = await page.evaluate(() => ({
      ran: window.__ran,
      hrefs: document.querySelectorAll("a[href]").length,
      made: document.querySelectorAll(".nb script, .nb img, .nb b").length,
      card: document.querySelector(".nb-card-title").textContent,
      tag: document.querySelector(".nb-tag").textContent,
    }));
    assert.deepEqual(found, { ran: undefined, hrefs: 0, made: 0, card: title, tag: "<b>tag</b>" });
    await page.close();
  });

  it("draws every block kind; a tick flips on the host; side by side stays chosen; templates and today's note make notes", async () => {
    const { preview, host, make } = await fresh();
    await make("Other", "Embedded words.", ["work"]);
    for (let i = 1; i <= 3; i += 1) await make(`Errand ${i}`, `- [ ] errand ${i}`, i === 2 ? ["home", "work"] : ["home"]);
    const id = await make("Every kind", EVERY_KIND, ["work"]);
    await host("noteDetails", { id, favorite: true });
    await host("notePin", { id, on: true });
    const page = await open(preview);
    await until(() => openTitle(page).then((t) => t === "Every kind"), "the pinned note open first");
    await until(() => page.locator(".nb-read .nb-figure img").count().then((n) => n === 1), "the chart");
    await shot(page, "list-and-blocks");
    await page.locator(".nb-read").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await shot(page, "blocks-end");
    const tick = page.locator(".nb-read .nb-item .nb-check").first();
    const gets = (await rpcs(page, "noteGet")).length;
    const scrolled = await page.locator(".nb-read").evaluate((e) => {
      e.scrollTo(0, 100);
      return e.scrollTop;
    });
    await tick.click();
    await until(() => host("noteGet", { id, colors: {} }).then((n) => n.content.includes("- [x] open task")), "the task ticked");
    await until(() => rpcs(page, "noteGet").then((c) => c.length > gets), "the note read again");
    await until(() => page.locator(".nb-read .nb-item.done").count().then((n) => n === 2), "the tick drawn");
    // The reading stays where it was.
    assert.ok(scrolled > 0);
    assert.equal(await page.locator(".nb-read").evaluate((e) => e.scrollTop), scrolled);
    assert.deepEqual((await rpcs(page, "noteFlip")).at(-1), { id, task: EVERY_KIND.split("\n").indexOf("- [ ] open task") });

    await page.keyboard.press("Control+e");
    await until(() => page.locator(".nb-edit .nb-editor").count().then((n) => n === 1), "editing");
    await shot(page, "editing");
    await page.locator('.nb-tools [title="Side by side"]').click();
    await until(() => page.locator(".nb-split .nb-split-read .nb-h").count().then((n) => n > 0), "the live reading");
    assert.equal(await page.evaluate(() => localStorage.getItem("notes.sideBySide")), "1");
    // The live half reads as the note does: the closed callout's body stays hidden there too.
    const live = await page.locator(".nb-split-read").evaluate((e) => e.textContent);
    assert.ok(live.includes("Folded callout") && !live.includes("hidden body"), live);
    await shot(page, "side-by-side");
    await page.reload();
    await until(() => openTitle(page).then((t) => t === "Every kind"), "the note open again");
    await page.keyboard.press("Control+e");
    await until(() => page.locator(".nb-split .nb-edit").count().then((n) => n === 1), "side by side kept");
    await page.keyboard.press("Escape");

    await page.locator(".nb-from-template").click();
    await until(() => page.locator(".templates-panel .template-row").count().then((n) => n > 1), "the templates");
    await page.keyboard.type("call");
    await until(() => page.locator(".templates-panel .template-row").count().then((n) => n === 1), "one template found");
    await shot(page, "templates");
    await page.keyboard.press("Enter");
    await until(() => openTitle(page).then((t) => t === "Call log"), "the note from the template");
    await until(() => page.locator(".nb-read .nb-form").count().then((n) => n === 1), "its form");
    await shot(page, "form-and-button");
    await page.keyboard.press("Control+d");
    await until(() => rpcs(page, "noteDaily").then((c) => c.length === 1), "today's note");
    // The page's call is counted when sent: the host may not have made the note yet.
    await until(async () => {
      const daily = await host("notesList", { query: "", filter: "daily", sort: "modified" });
      const title = daily.items[0]?.title;
      return title !== undefined && (await openTitle(page)) === title;
    }, "today's note open");
    await page.close();
  });

  it("asks before carrying open tasks over to today's note", async () => {
    const { preview } = await fresh();
    const page = await open(preview, { hostAnswers: { noteDaily: { result: { ask: { count: 2, from: "14 December" } } } } });
    await page.keyboard.press("Control+d");
    await until(() => text(page, ".nb-ask .nb-ask-text").then((t) => t === "2 tasks are still open on 14 December."), "the question");
    assert.equal(await text(page, ".nb-ask .panel-head"), "Carry over open tasks?");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Carry over");
    await shot(page, "carry");
    await page.keyboard.press("Enter");
    await until(() => rpcs(page, "noteDaily").then((c) => c.length === 2), "the answer");
    assert.equal(await page.locator(".nb-ask").count(), 0);
    await page.keyboard.press("Control+d");
    await page.locator(".nb-ask .sheet-button", { hasText: "Not now" }).click();
    await until(() => rpcs(page, "noteDaily").then((c) => c.length === 4), "the second answer");
    assert.deepEqual(await rpcs(page, "noteDaily"), [{}, { carry: true }, {}, { carry: false }]);
    await page.close();
  });

  it("sorts, steps with the keys, takes a pending note, tags a note and says where exports went", async () => {
    const { preview, host, make } = await fresh();
    const ids = {};
    for (const title of ["Banana", "Apple", "Cherry"]) ids[title] = await make(title, `# ${title}\n\n## Part\n\nwords`, title === "Apple" ? ["fruit"] : []);
    const answers = {
      noteTakePending: { result: ids.Apple },
      noteExport: { result: { path: "/home/sam/Downloads/Apple.md" } },
    };
    const page = await open(preview, { hostAnswers: answers });
    // The pending note is opened at start instead of the first.
    await until(() => openTitle(page).then((t) => t === "Apple"), "the pending note");
    assert.deepEqual(await cards(page), ["Cherry", "Apple", "Banana"]);

    await page.locator(".nb-sort").click();
    assert.equal(await text(page, ".menu .menu-title"), "Sort by");
    await page.locator(".menu-item", { hasText: "Title A to Z" }).click();
    await until(() => cards(page).then((c) => c.join() === "Apple,Banana,Cherry"), "sorted by title");
    assert.deepEqual((await rpcs(page, "notesList")).filter((p) => !("filter" in p)), [{ sort: "title" }]);
    await page.locator(".nb-list").focus();
    await page.keyboard.press("ArrowDown");
    await until(() => openTitle(page).then((t) => t === "Banana"), "the next note");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await until(() => openTitle(page).then((t) => t === "Apple"), "the first note, where it stays");
    // ↓ in the search field moves into the list and opens the next note.
    await page.keyboard.press("Control+f");
    await page.keyboard.press("ArrowDown");
    await until(() => openTitle(page).then((t) => t === "Banana"), "the next note from the search field");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("nb-list")), true);
    await page.keyboard.press("ArrowUp");
    await until(() => openTitle(page).then((t) => t === "Apple"), "Apple again");

    await page.locator('.nb-tools [title="Tags"]').click();
    await page.locator(".menu-item", { hasText: "New tag" }).click();
    await page.keyboard.type("red");
    await page.keyboard.press("Enter");
    await until(() => page.locator(".nb-tag-row .nb-tag").allTextContents().then((t) => t.join() === "fruit,red"), "the new tag");
    await page.locator('.nb-tag-x[title="Remove fruit"]').click();
    await until(() => host("noteGet", { id: ids.Apple, colors: {} }).then((n) => n.meta.tags.join() === "red"), "the tag removed");

    // The icon: an emoji, then empty for none; the star.
    for (const icon of ["🍎", ""]) {
      await page.locator(".nb-icon").click();
      await page.locator(".nb-ask-icon input").fill(icon);
      await page.keyboard.press("Enter");
      await until(() => page.locator(".nb-card.selected .nb-card-title").textContent().then((t) => t === (icon ? `${icon} Apple` : "Apple")), `the icon "${icon}"`);
    }
    await page.locator('.nb-tools [title="Add to Favorites"]').click();
    await until(() => page.locator('.nb-tools [title="Remove from Favorites"]').count().then((n) => n === 1), "the star");
    assert.deepEqual((await rpcs(page, "noteDetails")).filter((p) => !("tags" in p)), [
      { id: ids.Apple, icon: "🍎" }, { id: ids.Apple, icon: "" }, { id: ids.Apple, favorite: true },
    ]);
    // The filters' counts come with the list's next load.
    await until(() => text(page, '.nb-filter[data-filter="favorites"] .nb-filter-count').then((n) => n === "1"), "one favorite counted");

    await page.locator('.nb-tools [title="More"]').click();
    await page.locator(".menu-item", { hasText: "Outline" }).click();
    assert.deepEqual(await page.locator(".menu .menu-words").allTextContents(), ["Apple", "  Part"]);
    await page.keyboard.press("Escape");
    for (const [item, format] of [["Export as Markdown", "md"], ["Export as web page", "html"]]) {
      await page.locator('.nb-tools [title="More"]').click();
      await page.locator(".menu-item", { hasText: item }).click();
      await until(() => rpcs(page, "noteExport").then((c) => c.at(-1)?.format === format), item);
    }
    assert.deepEqual(await rpcs(page, "noteExport"), [{ id: ids.Apple, format: "md" }, { id: ids.Apple, format: "html" }]);
    assert.equal(await text(page, ".nb-toast .toast-text"), "Saved to /home/sam/Downloads/Apple.md");
    await page.close();
  });

  it("drops a template answer that comes after a newer question's", async () => {
    const { preview } = await fresh();
    let stale = null;
    const page = await open(preview, {}, async (p) => {
      // Counts the host answers the page has read: once every call is read, the page has drawn
      // what it will of them (what follows a read is promise work only, done before the next task).
      await p.addInitScript(() => {
        const json = Response.prototype.json;
        window.__read = 0;
        Response.prototype.json = async function read() {
          const value = await json.call(this);
          window.__read += 1;
          return value;
        };
      });
      await p.route("**/rpc", async (route) => {
        const body = route.request().postDataJSON();
        if (body.method === "noteTemplates" && body.params.query === "w") stale = route;
        else await route.continue();
      });
    });
    await page.locator(".nb-from-template").click();
    await until(() => page.locator(".templates-panel .template-row").count().then((n) => n > 1), "the templates");
    await page.keyboard.type("w");
    await until(() => stale !== null, "the held question");
    await page.keyboard.type("eekly");
    await until(() => page.locator(".templates-panel .template-title").allTextContents().then((t) => t.join() === "Weekly review"), "the newer answer");
    await stale.fulfill({ json: { result: [{ id: "old", title: "Stale answer", summary: "", origin: "", body: "" }] } });
    await until(() => page.evaluate(() => window.__read === window.__calls.filter((c) => c.cmd === "rpc").length), "every answer read");
    assert.deepEqual(await page.locator(".templates-panel .template-title").allTextContents(), ["Weekly review"]);
    await page.close();
  });

  it("a long list shows its first cards at once and the rest after the frame; a newer drawing drops an older rest", async () => {
    const { preview, make } = await fresh();
    const titles = Array.from({ length: 90 }, (_, i) => `Note ${String(i).padStart(2, "0")}`);
    for (const title of titles) await make(title, `# ${title}\n\nwords`);
    const newestFirst = [...titles].reverse();
    // Frames are held until the test lets them go, so what is drawn before the first frame can be read.
    const held = async (p) => p.addInitScript(() => {
      const frame = window.requestAnimationFrame.bind(window);
      const waiting = [];
      window.__hold = true;
      window.requestAnimationFrame = (callback) => (window.__hold ? waiting.push(callback) : frame(callback));
      window.__letGo = () => {
        window.__hold = false;
        for (const callback of waiting.splice(0)) frame(callback);
      };
    });

    let page = await open(preview, {}, held);
    await until(() => openTitle(page).then((t) => t === "Note 89"), "the newest note open");
    const first = await cards(page);
    assert.ok(first.length > 0 && first.length < titles.length, `${first.length} cards before the frame`);
    assert.deepEqual(first, newestFirst.slice(0, first.length));
    assert.equal(await text(page, ".nb-list-count"), "90");
    await page.evaluate(() => window.__letGo());
    await until(() => cards(page).then((c) => c.length === titles.length), "every card after the frame");
    assert.deepEqual(await cards(page), newestFirst);
    assert.deepEqual(await page.locator(".nb-card.selected .nb-card-title").allTextContents(), ["Note 89"]);
    await page.close();

    // A search drawn while the first drawing's rest still waits: the rest never lands under its answer.
    page = await open(preview, {}, held);
    await until(() => cards(page).then((c) => c.length > 0), "the first cards");
    await page.locator(".nb-search input").fill("Note 05");
    await until(() => cards(page).then((c) => c.join() === "Note 05"), "the search's answer");
    await page.evaluate(() => window.__letGo());
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(() => setTimeout(done)))));
    assert.deepEqual(await cards(page), ["Note 05"]);
    await page.close();
  });

  it("shows a note's picture from the data folder and a caption for one that is not there", async () => {
    const { preview, make } = await fresh();
    const folder = path.join(preview.dataDir, "backup-kept", "NoteImages");
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, "dot.png"), rgbPng(4, 3, () => [200, 40, 40]));
    await make("Pictures", "![A dot](pictures/dot.png)\n\n![A gone one](gone.png)");
    // Only names the shell's scheme takes are served.
    for (const [address, status] of [["notepic-dot.png", 200], ["items/notepic-dot.png", 200], ["items/notepic-.dot.png", 404], ["items/notepic-..%2Fdot.png", 404], ["notepic-", 404]]) {
      assert.equal((await fetch(preview.url + address)).status, status, address);
    }
    const page = await open(preview);
    await until(() => page.locator(".nb-read img").evaluateAll((imgs) => imgs.some((i) => i.naturalWidth === 4)), "the picture");
    await until(() => text(page, ".nb-read").then((t) => t.includes("Picture not on this computer: A gone one")), "the caption");
    await page.close();
  });
});
