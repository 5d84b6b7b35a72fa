// The Snippets workspace in Chromium against the real host, with a recording stand-in for the shell:
// the editor, the fill-in (by Return and by the keyword expansion's event), the template library,
// and snippet files in and out.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = "/tmp/shots-snippets";

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const toastText = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? null);
const texts = (page, selector) => page.locator(selector).allTextContents();
const panelTitle = (page) => page.evaluate(() => document.querySelector(".panel .panel-head")?.textContent ?? null);

describe("snippets workspace", () => {
  let preview;
  let browser;
  let home;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  async function open() {
    const page = await browser.newPage({ viewport: { width: 1000, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    // Start-up ends in a first opening that closes any panel and resets the view and search, then
    // loads. Acting before that load loses what the test did; the expand-snippet listen and the
    // "0 items" count both come before start-up even asks for the settings.
    await until(async () => (await rpcs(page, "page")).length > 0, "the start-up's first load");
    return page;
  }

  async function snippetsView(page) {
    await page.locator("#snippets-pill").click();
    await until(async () => (await page.locator("#chips .chip", { hasText: "Import" }).count()) === 1, "the snippets chips");
  }

  async function panelOpens(page, title) {
    await until(async () => (await panelTitle(page)) === title, `the panel "${title}"`);
  }

  before(async () => {
    // Exports go to ~/Downloads: the host gets a home of its own.
    home = await mkdtemp(path.join(tmpdir(), "qm-snippets-home-"));
    process.env.HOME = home;
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    await rm(home, { recursive: true, force: true });
    assert.deepEqual(errors, []);
  });

  it("makes a snippet in the editor, shows it in the Snippets view, and refuses a taken keyword", async () => {
    const page = await open();
    await page.keyboard.press("Control+n");
    await panelOpens(page, "New snippet");
    assert.deepEqual(await texts(page, ".panel .panel-field > span"), ["Name", "Keyword", "Group", "Text"]);
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll(".panel .panel-filter")[0]), true);
    const fields = page.locator(".panel .panel-filter");
    await fields.nth(0).fill("Sign-off");
    await fields.nth(1).fill("sig;");
    await fields.nth(2).fill("Mail");
    await page.locator(".panel textarea.panel-editor").fill("Best,\n{Name=Ann}");
    assert.deepEqual(await rpcs(page, "saveSnippet"), [], "nothing saved before Save");
    await page.screenshot({ path: `${SHOTS}/editor.png` });
    await page.keyboard.press("Control+Enter");
    await until(async () => (await panelTitle(page)) === null, "the editor to close");
    await until(async () => (await texts(page, "#grid .snippet-name")).includes("Sign-off"), "the new snippet's card");
    assert.equal(await page.locator("#snippets-pill").evaluate((b) => b.classList.contains("on")), true);
    assert.deepEqual(await texts(page, "#grid .grid-head"), ["Mail"]);
    assert.equal(await page.locator("#count").textContent(), "1 snippet");

    await page.locator("#chips .chip", { hasText: "New snippet" }).click();
    await panelOpens(page, "New snippet");
    await fields.nth(0).fill("Another");
    await fields.nth(1).fill("sig;");
    await page.locator(".panel textarea.panel-editor").fill("text");
    await page.locator(".panel .sheet-button.primary").click();
    await until(async () => (await page.locator(".panel .panel-hint.error").textContent()) !== "", "the problem line");
    assert.equal(await page.locator(".panel .panel-hint.error").textContent(), "Another snippet already has that keyword.");
    assert.equal(await panelTitle(page), "New snippet");
    await page.close();
  });

  it("fills in an expanded keyword's fields and pastes through paste_expansion with its erase count", async () => {
    const { id } = await call("saveSnippet", { name: "Late reply", keyword: "lr;", group: "", body: "Dear {Name=friend}, {toggle:Late=on|sorry}." });
    const page = await open();
    await page.evaluate((payload) => window.__emit("expand-snippet", payload), { id, erase: 4 });
    await panelOpens(page, "Fill in");
    const toggle = page.locator('.panel .panel-field.inline input[type="checkbox"]');
    assert.equal(await toggle.isChecked(), true, "a toggle starting on is ticked");
    await until(async () => (await page.locator(".panel .panel-text").textContent()) === "Dear friend, sorry.", "the first preview");
    await toggle.uncheck();
    await toggle.check();
    const last = (await rpcs(page, "expandSnippet")).at(-1);
    assert.equal(last.params.answers.Late, "true");
    await page.locator(".panel input.panel-filter").first().fill("Ann");
    await until(async () => (await page.locator(".panel .panel-text").textContent()) === "Dear Ann, sorry.", "the preview after typing");
    await page.screenshot({ path: `${SHOTS}/fill-in.png` });
    await page.keyboard.press("Control+Enter");
    await until(async () => (await commands(page, "paste_expansion")).length === 1, "the expansion's paste");
    const [pasted] = await commands(page, "paste_expansion");
    assert.deepEqual(pasted.args, { text: "Dear Ann, sorry.", erase: 4 });
    assert.deepEqual(await commands(page, "paste"), []);
    assert.equal(await panelTitle(page), null);
    await page.close();
  });

  it("pastes a snippet without fields at once on Return, through the shell's paste", async () => {
    await call("saveSnippet", { name: "Plain", keyword: "", group: "", body: "just this" });
    const page = await open();
    await snippetsView(page);
    await page.fill("#search", "just this");
    await until(async () => (await texts(page, "#grid .snippet-name")).join() === "Plain", "the one snippet");
    await page.locator("#search").press("Enter");
    await until(async () => (await commands(page, "paste")).length === 1, "the paste");
    const [paste] = await commands(page, "paste");
    assert.equal(paste.args.text, "just this");
    assert.equal(paste.args.plain, false);
    assert.equal(await panelTitle(page), null);
    await page.close();
  });

  it("moves through the template library with wrap-around and adds a template", async () => {
    const page = await open();
    await snippetsView(page);
    await page.locator("#chips .chip", { hasText: "Templates" }).click();
    await panelOpens(page, "Template library");
    await until(async () => (await page.locator(".template-row").count()) > 1, "the categories");
    const rows = page.locator(".template-row");
    const count = await rows.count();
    assert.equal(await rows.nth(0).evaluate((r) => r.classList.contains("on")), true);
    await page.keyboard.press("ArrowUp");
    assert.equal(await rows.nth(count - 1).evaluate((r) => r.classList.contains("on")), true, "Up on the first selects the last");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await until(async () => (await page.locator(".template-row.back").count()) === 1, "a category's templates");
    await page.keyboard.press("ArrowDown");
    const preview = await page.locator(".template-preview").textContent();
    assert.notEqual(preview, "");
    await page.screenshot({ path: `${SHOTS}/templates.png` });
    await page.keyboard.press("Enter");
    await until(() => toastText(page), "the added message");
    const added = await toastText(page);
    assert.match(added, /^Snippet \u201c[^\u201d]+\u201d added( with the keyword \S+)?$/);
    const name = added.slice(added.indexOf("\u201c") + 1, added.indexOf("\u201d"));
    await until(async () => (await texts(page, "#grid .snippet-name")).includes(name), "the added snippet in the view");
    await page.close();
  });

  it("imports a small file and exports the snippets", async () => {
    const page = await open();
    await snippetsView(page);
    const file = path.join(home, "mine.json");
    const body = { format: "quillmoor-snippets", version: 1, snippets: [{ name: "From a file", keyword: "", group: "Imported", body: "imported text \u00e9" }] };
    await writeFile(file, JSON.stringify(body));
    const importFrom = async (item, chosen) => {
      await page.locator("#chips .chip", { hasText: "Import" }).click();
      await until(async () => (await page.locator(".menu .menu-title").textContent()) === "Snippets as files", "the files menu");
      const chooser = page.waitForEvent("filechooser");
      await page.locator(".menu .menu-item", { hasText: item }).click();
      await (await chooser).setFiles(chosen);
    };
    await importFrom("From a Quillmoor file", file);
    await until(async () => (await toastText(page)) === "Imported 1 snippet", "the import message");
    await until(async () => (await texts(page, "#grid .snippet-name")).includes("From a file"), "the imported snippet");
    const [sent] = await rpcs(page, "importSnippetFile");
    assert.deepEqual(sent.params, { source: "quillMoor", name: "mine.json", data: Buffer.from(JSON.stringify(body)).toString("base64") });

    const junk = path.join(home, "junk.json");
    await writeFile(junk, "not json at all");
    await importFrom("From a Quillmoor file", junk);
    await until(async () => (await toastText(page)) === "That file isn't one this app exported", "the unreadable message");

    await page.locator("#chips .chip", { hasText: "Import" }).click();
    await page.locator(".menu .menu-item", { hasText: "Export snippets" }).click();
    await until(async () => (await toastText(page))?.startsWith("Exported "), "the export message");
    const exported = await toastText(page);
    const [, count, written] = exported.match(/^Exported (\d+) snippets to (.+)$/);
    assert.ok(written.startsWith(home + "/"), "written into the home folder");
    const saved = JSON.parse(await readFile(written, "utf8"));
    assert.equal(saved.snippets.length, Number(count));
    assert.ok(saved.snippets.some((s) => s.name === "From a file" && s.body === "imported text \u00e9"));
    await page.close();
  });
});
