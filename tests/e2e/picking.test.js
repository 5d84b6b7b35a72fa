// Picking in the drawer, in Chromium against the real host with a recording stand-in for the shell
// and the page's clock held: Return and Ctrl Return, Ctrl 1–9, Esc, marks, compare, deleting with
// undo, slot refusals and a label key already taken.
import assert from "node:assert/strict";
import { copyFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const FRUIT = ["fruit apple", "fruit pear", "fruit plum", "fruit fig"];

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const toastText = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? null);
const cards = (page) => page.locator("#grid .card").count();

async function seed(preview, texts) {
  for (const text of texts) {
    const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
    assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
  }
}

async function hostRows(preview, query = "") {
  const answer = await preview.call("page", { query, limit: 200 });
  assert.ok(!("error" in answer), answer.error);
  return answer.result;
}

describe("picking", () => {
  let preview;
  let browser;
  let picture;
  const errors = [];

  // A drawer page whose clock is held; `settings` and `reject` go to the stand-in.
  async function open({ settings = {}, reject } = {}) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings }, reject });
    await page.goto(preview.url);
    await until(async () => (await cards(page)) > 0, "the cards");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    return page;
  }

  async function search(page, text, shown) {
    await page.fill("#search", text);
    await page.clock.runFor(100);
    await until(async () => (await cards(page)) === shown, `${shown} cards for "${text}"`);
  }

  // Selects the row at an index with the keys.
  async function select(page, index) {
    await page.keyboard.press("Home");
    for (let i = 0; i < index; i++) await page.keyboard.press("ArrowRight");
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    const incoming = path.join(preview.dataDir, "incoming");
    await mkdir(incoming, { recursive: true });
    const png = path.join(incoming, "4242-1.png");
    await copyFile(path.join(here, "../fixtures/gray-alpha.png"), png);
    const made = await preview.call("copiedPicture", { path: png, width: 32, height: 32, source: "GIMP" });
    assert.ok(!("error" in made), made.error);
    await seed(preview, [...FRUIT, "first note", "second note", "third note"]);
    picture = (await hostRows(preview)).find((r) => r.type === "image");
    assert.ok(picture, "the picture clip");
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  for (const direct of [true, false]) {
    it(`Return on row 2 uses its id, then pastes it (pasteToFrontApp ${direct})`, async () => {
      const page = await open({ settings: { pasteToFrontApp: direct } });
      const rows = await hostRows(preview);
      await select(page, 1);
      await page.keyboard.press("Enter");
      await until(async () => (await commands(page, "paste")).length === 1, "the paste");
      const uses = await rpcs(page, "use");
      assert.deepEqual(uses.map((c) => c.params), [{ id: rows[1].id }]);
      const [paste] = await commands(page, "paste");
      assert.deepEqual(paste.args, { text: rows[1].preview, plain: false, direct, picture: null, files: null });
      const all = (await calls(page)).map((c) => c.method ?? c.cmd);
      assert.ok(all.lastIndexOf("use") < all.lastIndexOf("paste"), "use comes before paste");
      await page.close();
    });
  }

  it("Ctrl Return on a picture copies it, says Copied, stays and reloads once at 900 ms", async () => {
    const page = await open();
    const rows = await hostRows(preview);
    await select(page, rows.findIndex((r) => r.id === picture.id));
    await page.keyboard.press("Control+Enter");
    await until(async () => (await toastText(page)) === "Copied", "Copied");
    const [copy] = await commands(page, "copy");
    assert.equal(copy.args.picture, picture.id);
    assert.equal(copy.args.files, null);
    assert.deepEqual([...await commands(page, "paste"), ...await commands(page, "hide_picker")], []);
    const loads = (await rpcs(page, "page")).length;
    await page.clock.runFor(899);
    assert.equal((await rpcs(page, "page")).length, loads, "a reload before 900 ms");
    await page.clock.runFor(1);
    await until(async () => (await rpcs(page, "page")).length === loads + 1, "the reload");
    await page.clock.runFor(5000);
    assert.equal((await rpcs(page, "page")).length, loads + 1, "one reload only");
    await page.close();
  });

  it("Ctrl 1–9 paste the row there; Ctrl 5 with four rows calls nothing", async () => {
    const page = await open();
    await search(page, "fruit", 4);
    await page.keyboard.press("Control+5");
    // Keys are handled in order: once Ctrl 4 has pasted, Ctrl 5 has had its turn.
    await page.keyboard.press("Control+4");
    await until(async () => (await commands(page, "paste")).length === 1, "Ctrl 4 pastes");
    const fruit = await hostRows(preview, "fruit");
    assert.deepEqual((await rpcs(page, "use")).map((c) => c.params.id), [fruit[3].id]);
    await page.close();
  });

  it("Esc clears the marks, then the search, then hides the drawer", async () => {
    const page = await open();
    await search(page, "fruit", 4);
    await select(page, 0);
    await page.keyboard.press("Control+m");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Control+m");
    await until(() => page.locator(".marked-bar").count(), "the marked bar");
    assert.equal(await page.locator(".marked-count").textContent(), "2 marked");
    assert.equal(await page.locator("#grid .card.marked").count(), 2);

    await page.keyboard.press("Escape");
    await until(async () => (await page.locator(".marked-bar").count()) === 0, "marks cleared");
    assert.equal(await page.locator("#grid .card.marked").count(), 0);
    assert.equal(await page.inputValue("#search"), "fruit");

    const loads = (await rpcs(page, "page")).length;
    await page.keyboard.press("Escape");
    await until(async () => (await rpcs(page, "page")).length === loads + 1, "the load without a search");
    assert.equal((await rpcs(page, "page")).at(-1).params.query, "");
    assert.equal(await page.inputValue("#search"), "");
    assert.equal((await commands(page, "hide_picker")).length, 0);

    await page.keyboard.press("Escape");
    await until(async () => (await commands(page, "hide_picker")).length === 1, "hide_picker");
    await page.close();
  });

  // Marks rows 3, 1 and 2 of the fruit search, in that order; answers the marked ids.
  async function markThree(page) {
    await search(page, "fruit", 4);
    const fruit = await hostRows(preview, "fruit");
    for (const index of [2, 0, 1]) {
      await select(page, index);
      await page.keyboard.press("Control+m");
    }
    await until(async () => (await page.locator(".marked-count").textContent().catch(() => "")) === "3 marked", "three marks");
    return [2, 0, 1].map((i) => fruit[i]);
  }

  it("three marks and Return paste one joined text in marking order and clear the marks", async () => {
    const page = await open();
    const marked = await markThree(page);
    await page.keyboard.press("Enter");
    await until(async () => (await commands(page, "paste")).length === 1, "the paste");
    assert.deepEqual((await rpcs(page, "useMany")).map((c) => c.params), [{ ids: marked.map((r) => r.id) }]);
    assert.equal((await rpcs(page, "use")).length, 0);
    const [paste] = await commands(page, "paste");
    const at = marked.map((r) => paste.args.text.indexOf(r.preview));
    assert.ok(at.every((i, n) => i >= 0 && (n === 0 || i > at[n - 1])), `marking order in ${JSON.stringify(paste.args.text)}`);
    await until(async () => (await page.locator(".marked-bar").count()) === 0, "marks cleared");
    await page.close();
  });

  it("Ctrl Shift X with three marks compares the first two marked; the bar shows a toast beside it", async () => {
    const page = await open();
    const marked = await markThree(page);
    assert.deepEqual(await page.locator(".marked-chip .marked-words").allTextContents(), ["Merge", "Compare ① ②", "Clear"]);
    await page.keyboard.press("Control+Shift+X");
    await until(async () => (await rpcs(page, "compare")).length === 1, "compare");
    assert.deepEqual((await rpcs(page, "compare"))[0].params, { ids: [marked[0].id, marked[1].id] });
    await until(() => page.locator(".compare-panel").count(), "the compare panel");
    await page.keyboard.press("Escape");
    await page.click("#restore");
    await until(async () => String(await toastText(page)).startsWith("Clipboard ← ") || (await toastText(page)) === "Nothing to restore", "the restore toast");
    await mkdir("/tmp/shots", { recursive: true });
    await page.screenshot({ path: "/tmp/shots/marked.png" });
    await page.close();
  });

  it("two deletes within 6 s: the first goes at once, Ctrl Z brings back the second; an opening commits", async () => {
    await seed(preview, ["delete me a", "delete me b", "delete me c"]);
    const page = await open();
    await search(page, "delete me", 3);
    const [c, b, a] = await hostRows(preview, "delete me");
    const count = await page.locator("#count").textContent();
    await select(page, 0);
    await page.keyboard.press("Control+Backspace");
    await until(async () => (await toastText(page)) === "Deleted. Press Ctrl Z to undo", "the undo toast");
    assert.equal(await page.locator(".toast .toast-action").textContent(), "Undo");
    assert.equal(await cards(page), 2);
    assert.equal((await rpcs(page, "delete")).length, 0, "deleted before its undo ran out");

    // The first delete's answer is held: Ctrl Z straight after the second delete, before the host
    // answers the first, must still bring the second back.
    await page.clock.runFor(1000);
    await page.evaluate(() => window.__holdMethod("delete"));
    await page.keyboard.press("Control+Backspace");
    await until(async () => (await rpcs(page, "delete")).length === 1, "the first delete");
    assert.deepEqual((await rpcs(page, "delete"))[0].params, { ids: [c.id], byHand: true });

    await page.keyboard.press("Control+z");
    await until(async () => (await toastText(page)) === "Restored", "Restored");
    await page.evaluate(() => window.__releaseMethod("delete"));
    await until(async () => (await cards(page)) === 2, "the second back");
    assert.equal((await rpcs(page, "delete")).length, 1, "the second was deleted");
    assert.deepEqual((await hostRows(preview, "delete me")).map((r) => r.id), [b.id, a.id]);
    const [shown, total] = count.split(" of ").map(Number);
    assert.equal(await page.locator("#count").textContent(), `${shown - 1} of ${total - 1}`);

    await select(page, 0);
    await page.keyboard.press("Control+Backspace");
    await until(async () => (await cards(page)) === 1, "b taken out");
    await page.evaluate(() => window.__emit("picker-opened", { view: null }));
    await until(async () => (await rpcs(page, "delete")).length === 2, "the opening's delete");
    assert.deepEqual((await rpcs(page, "delete"))[1].params, { ids: [b.id], byHand: true });
    await page.clock.runFor(7000);
    assert.equal((await rpcs(page, "delete")).length, 2, "deleted twice");
    await page.close();
  });

  const refusals = [
    ["empty_clipboard", "Copy some text first, then save it to Slot 1"],
    ["private_copy", "That copy is marked private, so it is not saved to a slot"],
    ["too_long", "That copy is too long for a slot"],
    ["The clipboard could not be read", "The clipboard could not be read"],
  ];
  for (const [refusal, note] of refusals) {
    it(`Alt Return on a slot refused with "${refusal}" shows "${note}"`, async () => {
      const page = await open({ reject: { save_slot: refusal } });
      for (const [method, params] of [["page", { frequent: true }], ["stack"], ["slots"]]) {
        const before = (await rpcs(page, method)).length;
        await page.keyboard.press("Control+BracketRight");
        await until(async () => {
          const now = await rpcs(page, method);
          return now.length > before && (!params || now.at(-1).params.frequent === true);
        }, `Ctrl ] to ${method}`);
      }
      await until(async () => (await page.locator("#grid.slots .slot-tile").count()) === 9, "the slots view");
      await page.keyboard.press("Alt+Enter");
      await until(async () => (await toastText(page)) !== null, "the refusal");
      assert.equal(await toastText(page), note);
      assert.deepEqual((await commands(page, "save_slot")).map((c) => c.args), [{ slot: 1 }]);
      await page.close();
    });
  }

  it('a label key taken by "Open Clipboard" says so, with the shortcuts paused while recording', async () => {
    const made = await preview.call("createLabel", { name: "Work" });
    assert.ok(!("error" in made), made.error);
    const page = await open();
    await page.locator("#chips .chip.label", { hasText: "Work" }).click({ button: "right" });
    await page.locator(".menu-item", { hasText: "Set hotkey" }).click();
    await until(async () => (await commands(page, "pause_hotkeys")).length === 1, "shortcuts paused");
    await page.keyboard.press("Control+Alt+KeyV");
    await until(async () => (await toastText(page)) !== null, "the refusal");
    assert.equal(await toastText(page), "Open Clipboard already uses these keys");
    assert.deepEqual((await commands(page, "pause_hotkeys")).map((c) => c.args.paused), [true, false]);
    await page.close();
  });
});
