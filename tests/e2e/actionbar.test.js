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
const BAR = "rows of the bar";
const BAR_APP = "org.example.Bar";

const shades = (page) => page.locator(".panel-shade").count();
const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");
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
    assert.ok(!("error" in (await preview.call("copied", { text: BAR, source: BAR_APP }))));
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("one shade at a time; a press inside stays, Esc and a press on the shade close", async () => {
    const page = await open();
    await openBar(page, LINK);
    await page.evaluate(() => import("/src/drawer/panels/panel.js").then((kit) => kit.frame("Another")));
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
    assert.equal(await page.evaluate(() => import("/src/drawer/panels/panel.js").then((kit) => kit.panelOpen())), false);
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

  // A new page per row: the delete goes last and its page closes before its 6 s are up, so the clip
  // stays for the others.
  it("each row of the bar does what it says", async () => {
    const answer = await preview.call("page", { query: BAR, limit: 10 });
    const id = answer.result.find((r) => r.preview === BAR).id;
    const rows = [
      {
        row: "Paste",
        done: async (page) => {
          await until(async () => (await commands(page, "paste")).length === 1, "the paste");
          assert.deepEqual((await rpcs(page, "use")).map((c) => c.params), [{ id }]);
          assert.equal((await commands(page, "paste"))[0].args.text, BAR);
        },
      },
      {
        row: "Copy",
        done: async (page) => {
          await until(async () => (await commands(page, "copy")).length === 1, "the copy");
          assert.deepEqual((await rpcs(page, "use")).map((c) => c.params), [{ id }]);
          assert.equal((await commands(page, "copy"))[0].args.text, BAR);
        },
      },
      {
        row: "Open Link",
        clip: LINK,
        done: async (page) => {
          await until(async () => (await commands(page, "open_url")).length === 1, "the link opened");
          assert.equal((await commands(page, "open_url"))[0].args.url, LINK);
        },
      },
      {
        row: "Add to label",
        done: (page) => until(async () => (await page.locator(".menu .menu-title").allTextContents()).includes("Add to label"), "the label menu"),
      },
      {
        row: `Don't capture from ${BAR_APP}`,
        done: async (page) => {
          await until(async () => (await toast(page)) === `Copies from ${BAR_APP} are not saved now`, "the note");
          assert.ok((await rpcs(page, "excludedApps")).length === 1);
          assert.ok((await rpcs(page, "setExcludedApps"))[0].params.names.includes(BAR_APP));
        },
      },
      { row: "Go to Snippets", done: (page) => page.waitForSelector("#snippets-pill.on") },
      { row: "Go to Emoji", done: (page) => page.waitForSelector('#chips .chip.selected[data-key="emoji"]') },
      {
        row: "Clipboard undo",
        done: async (page) => {
          await until(async () => /^Clipboard ← |^Nothing to restore$/.test(await toast(page)), "the restore note");
          assert.equal((await rpcs(page, "previous")).length, 1);
        },
      },
      {
        row: "Delete",
        done: async (page) => {
          await until(async () => (await toast(page)) === "Deleted. Press Ctrl Z to undo", "the undo note");
          assert.equal(await card(page, BAR).count(), 0);
        },
      },
    ];
    for (const { row, clip = BAR, done } of rows) {
      const page = await open();
      await openBar(page, clip);
      await page.locator(".action-chip").filter({ hasText: new RegExp(`^${row}$`) }).click();
      await done(page);
      assert.equal(await shades(page), 0, `${row} left the bar open`);
      await page.close();
    }
  });

  it("the marked bar hides under any panel, however it opened, and comes back when it closes", async () => {
    const openings = {
      "right-click": (page) => card(page, LINK).click({ button: "right" }),
      "Ctrl K": (page) => page.keyboard.press("Control+k"),
      "toolbar": (page) => page.click("#actions"),
      "another panel": (page) => page.evaluate(() => import("/src/drawer/panels/panel.js").then((kit) => {
        kit.frame("Another");
        kit.own(() => {});
      })),
    };
    const page = await open();
    await card(page, MARKUP.slice(0, 11)).click({ modifiers: ["Control"] });
    await card(page, LINK).click({ modifiers: ["Control"] });
    await until(async () => (await page.locator(".marked-count").textContent().catch(() => "")) === "2 marked", "two marks");
    for (const [how, opening] of Object.entries(openings)) {
      await opening(page);
      await until(async () => (await shades(page)) === 1, `a panel by ${how}`);
      assert.equal(await page.locator(".marked-bar").count(), 0, `the marked bar under a panel opened by ${how}`);
      await page.keyboard.press("Escape");
      await until(async () => (await page.locator(".marked-bar").count()) === 1, `the marked bar back after ${how}`);
      assert.equal(await page.locator(".marked-count").textContent(), "2 marked");
    }
    await page.close();
  });

  // Pressed on the burn chip one pixel inside its left edge: 5 px left starts a drag whose drop lands
  // nearest "Open Link"; 4 px is still a click. A loaded browser may send the release with no move
  // before it: its place alone tells a drag. The drags go first: the click burns the clip.
  it("a 5 px drag saves the order and runs nothing; a 4 px move is a click", async () => {
    const cases = [
      { move: [-5, 0], dragged: true, moves: true },
      { move: [-5, 0], dragged: true, moves: false },
      { move: [0, 4], dragged: false, moves: true },
    ];
    for (const { move, dragged, moves } of cases) {
      if (dragged) assert.ok(!("error" in (await preview.call("setQuickActionOrder", { order: [] }))));
      const page = await open();
      await openBar(page, LINK);
      const quick = () => page.locator(".action-chip.movable").allTextContents();
      const burn = page.locator(".action-chip.movable", { hasText: "after paste" });
      if (dragged) assert.deepEqual(await quick(), ["Transform", "Edit before paste", "Open Link", "Burn after paste"]);
      // Hovering checks the press point is on the chip once it is still.
      const height = (await burn.boundingBox()).height;
      await burn.hover({ position: { x: 1, y: height / 2 } });
      const at = await burn.boundingBox();
      const start = { x: at.x + 1, y: at.y + height / 2 };
      const end = { x: start.x + move[0], y: start.y + move[1] };
      if (moves) {
        await page.mouse.down();
        await page.mouse.move(end.x, end.y, { steps: 2 });
        if (dragged) await until(async () => (await page.locator(".action-chip.dragging").count()) === 1, "the chip dragged");
        else assert.equal(await page.locator(".action-chip.dragging").count(), 0);
        await page.mouse.up();
      } else {
        const cdp = await page.context().newCDPSession(page);
        const press = (type, { x, y }) => cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
        await press("mousePressed", start);
        await press("mouseReleased", end);
        await cdp.detach();
      }
      if (dragged) {
        await until(async () => (await rpcs(page, "setQuickActionOrder")).length === 1, "the saved order");
        const [saved] = await rpcs(page, "setQuickActionOrder");
        assert.ok(saved.params.order.indexOf("burn") < saved.params.order.indexOf("openLink"), JSON.stringify(saved.params.order));
        await until(async () => (await quick()).join() === "Transform,Edit before paste,Burn after paste,Open Link", "the bar drawn again");
        assert.equal(await page.locator(".action-chip.dragging").count(), 0);
        assert.deepEqual(await rpcs(page, "setBurn"), [], "the drop ran the action");
        // A new page reads the order the host saved.
        const next = await open();
        await openBar(next, LINK);
        assert.deepEqual(await next.locator(".action-chip.movable").allTextContents(), ["Transform", "Edit before paste", "Burn after paste", "Open Link"]);
        await next.close();
      } else {
        await until(async () => (await rpcs(page, "setBurn")).length === 1, "the click's run");
        assert.deepEqual(await rpcs(page, "setQuickActionOrder"), []);
        // The bar closes once the host has answered.
        await until(async () => (await shades(page)) === 0, "the bar closed");
      }
      await page.close();
    }
  });
});
