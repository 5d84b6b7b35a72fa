// The panel kit and the action bar in Chromium against the real host: one panel at a time, what
// closes it, the filter, a sensitive clip, dragging a quick action, and clip text drawn as text.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const LINK = "https://example.com/a";
const MARKUP = "<b>bold</b>   and\n<img src=x onerror=alert(1)>";
const SECRET = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg";

const shades = (page) => page.locator(".panel-shade").count();
const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const card = (page, text) => page.locator("#grid .card", { hasText: text }).first();

async function seed(preview, texts) {
  for (const text of texts) {
    const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
    assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
  }
}

describe("panel kit, action bar", () => {
  let preview;
  let browser;
  const errors = [];

  async function open() {
    const page = await browser.newPage({ viewport: { width: 1280, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(() => card(page, LINK).count(), "the cards");
    return page;
  }

  async function openBar(page, text) {
    await card(page, text).click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    assert.ok(!("error" in (await preview.call("setSetting", { key: "maskSensitive", value: true }))));
    await seed(preview, [SECRET, LINK, MARKUP]);
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("one shade at a time; a press inside stays, Esc and a press on the shade close", async () => {
    const page = await open();
    await openBar(page, LINK);
    await page.evaluate(() => import("/src/drawer/actionbar.js").then((kit) => kit.frame("Another")));
    assert.equal(await shades(page), 1);
    assert.equal(await page.locator(".panel").getAttribute("aria-label"), "Another");
    const box = await page.locator(".panel-shade").boundingBox();
    await page.mouse.click(box.x + 4, box.y + 4);
    assert.equal(await shades(page), 0);

    await openBar(page, LINK);
    await page.locator(".action-footer").click();
    assert.equal(await shades(page), 1, "a press inside the panel closed it");
    await page.keyboard.press("Escape");
    assert.equal(await shades(page), 0);
    assert.equal(await page.evaluate(() => import("/src/drawer/actionbar.js").then((kit) => kit.panelOpen())), false);
    // The panel's key handler went with it: keys reach the page again.
    await page.focus("#search");
    await page.keyboard.type("a");
    assert.equal(await page.inputValue("#search"), "a");
    await page.close();
  });

  it("a filter matching nothing shows No matches, and Return then runs nothing", async () => {
    const page = await open();
    await openBar(page, LINK);
    assert.equal(await page.evaluate(() => document.activeElement?.className), "action-filter");
    await page.keyboard.type("zzz");
    assert.deepEqual(await page.locator(".action-chip").allTextContents(), ["No matches"]);
    assert.equal(await page.locator(".action-chip.none").count(), 1);
    const before = (await calls(page)).length;
    await page.keyboard.press("Enter");
    assert.equal(await shades(page), 1);
    assert.deepEqual((await calls(page)).slice(before), []);
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    assert.ok((await page.locator(".action-chip").count()) > 1);
    assert.equal(await page.locator(".action-chip.on").textContent(), "Paste");
    await page.close();
  });

  it("a sensitive clip: no quick actions on its card, the bar names no text", async () => {
    const page = await open();
    const masked = page.locator("#grid .card.masked");
    assert.equal(await masked.count(), 1);
    await masked.hover();
    assert.equal(await masked.locator(".icon-button.quick").count(), 0);
    assert.equal(await masked.locator(".icon-button.reveal").count(), 1);
    await masked.click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
    assert.equal(await page.locator(".action-for").textContent(), "For: a sensitive clip");
    assert.ok(!(await page.locator(".action-bar").textContent()).includes("PRIVATE"));
    await page.close();
  });

  it("the bar's subject is drawn as text, never markup", async () => {
    const page = await open();
    await openBar(page, "bold");
    assert.equal(await page.locator(".action-for").textContent(), "For: " + MARKUP.replace(/\s+/g, " ").slice(0, 48));
    assert.equal(await page.locator(".action-bar b, .action-bar img").count(), 0);
    await mkdir("/tmp/shots", { recursive: true });
    await page.screenshot({ path: "/tmp/shots/actionbar.png" });
    await page.close();
  });

  // Pressed on the burn chip one pixel inside its left edge: 5 px left starts a drag whose drop lands
  // nearest "Open Link"; 4 px is still a click. The drag goes first: the click burns the clip.
  it("a 5 px drag saves the order and runs nothing; a 4 px move is a click", async () => {
    const cases = [
      { move: [-5, 0], dragged: true },
      { move: [0, 4], dragged: false },
    ];
    for (const { move, dragged } of cases) {
      const page = await open();
      await openBar(page, LINK);
      const quick = () => page.locator(".action-chip.movable").allTextContents();
      const burn = page.locator(".action-chip.movable", { hasText: "after paste" });
      if (dragged) assert.deepEqual(await quick(), ["Open Link", "Burn after paste"]);
      const at = await burn.boundingBox();
      const start = { x: at.x + 1, y: at.y + at.height / 2 };
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + move[0], start.y + move[1], { steps: 2 });
      assert.equal(await page.locator(".action-chip.dragging").count(), dragged ? 1 : 0);
      await page.mouse.up();
      if (dragged) {
        await until(async () => (await rpcs(page, "setQuickActionOrder")).length === 1, "the saved order");
        const [saved] = await rpcs(page, "setQuickActionOrder");
        assert.ok(saved.params.order.indexOf("burn") < saved.params.order.indexOf("openLink"), JSON.stringify(saved.params.order));
        await until(async () => (await quick()).join() === "Burn after paste,Open Link", "the bar drawn again");
        assert.equal(await page.locator(".action-chip.dragging").count(), 0);
        assert.deepEqual(await rpcs(page, "setBurn"), [], "the drop ran the action");
        // A new page reads the order the host saved.
        const next = await open();
        await openBar(next, LINK);
        assert.deepEqual(await next.locator(".action-chip.movable").allTextContents(), ["Burn after paste", "Open Link"]);
        await next.close();
      } else {
        await until(async () => (await rpcs(page, "setBurn")).length === 1, "the click's run");
        assert.deepEqual(await rpcs(page, "setQuickActionOrder"), []);
        assert.equal(await shades(page), 0);
      }
      await page.close();
    }
  });
});
