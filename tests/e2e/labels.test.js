// The labels row, the Paste Stack banner and the grip against the real host, with the recording
// stand-in for the shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => (x.cmd === "rpc" ? "rpc:" + x.args.method : x.cmd) === c), cmd);
const selectedKey = (page) => page.evaluate(() => document.querySelector("#chips .chip.selected")?.dataset.key ?? "all");
const keysInRow = (page) => page.evaluate(() => [...document.querySelectorAll("#chips .chip[data-key]")].map((c) => c.dataset.key));

describe("labels row, banner and grip", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(options = {}) {
    const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...options });
    return page;
  }

  async function started(page) {
    await page.goto(preview.url);
    await until(() => page.evaluate(() => window.__calls.some((c) => c.args.method === "page")), "the first load");
    await page.waitForSelector('#chips .chip[data-key="vault"]');
  }

  const host = async (method, params) => {
    const answer = await preview.call(method, params);
    assert.equal(answer.error, undefined, method);
    return answer.result;
  };

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await host("copied", { text: "a clip", source: "org.gnome.TextEditor" });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("a chip moved 4 px is a click; 5 px is a drag that saves the order and swallows its click", async () => {
    const page = await open();
    await started(page);
    // The row is drawn again after each saved order: a chip is measured once it is back.
    const boxOf = async (key) => {
      let box = null;
      await until(async () => (box = await page.locator(`#chips .chip[data-key="${key}"]`).boundingBox()) !== null,
        `the ${key} chip`);
      return box;
    };
    const press = async (key, dx) => {
      const box = await boxOf(key);
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width / 2, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + dx, y, { steps: 2 });
      await page.mouse.up();
    };

    await press("frequent", 4);
    await until(async () => (await selectedKey(page)) === "frequent", "the frequent view");
    assert.equal((await calls(page, "rpc:setChipOrder")).length, 0);

    const order = await keysInRow(page);
    await press("slots", 5);
    await until(async () => (await calls(page, "rpc:setChipOrder")).length === 1, "one setChipOrder");
    const [saved] = await calls(page, "rpc:setChipOrder");
    assert.deepEqual(saved.args.params.visible, order);
    // Two frames after the drop: a click that got through would have asked for the slots view.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await selectedKey(page), "frequent");
    assert.equal((await calls(page, "rpc:slots")).length, 0);

    // A drag past the first chip's middle puts the chip first, and the row keeps the saved order.
    const first = await boxOf("frequent");
    const vault = await boxOf("vault");
    await page.mouse.move(vault.x + vault.width / 2, vault.y + 5);
    await page.mouse.down();
    await page.mouse.move(first.x + 2, vault.y + 5, { steps: 8 });
    await page.mouse.up();
    await until(async () => (await calls(page, "rpc:setChipOrder")).length === 2, "the second setChipOrder");
    await until(async () => (await keysInRow(page))[0] === "vault", "vault first in the row");
    // The call is recorded as it is sent: the host may store it a moment later.
    await until(async () => (await host("settings", {})).chipOrder[0] === "vault", "vault first in the stored order");
    assert.equal(await selectedKey(page), "frequent");
    await page.close();
  });

  // A toolbar button shows only while a module hears its request, so none does nothing. Every one is
  // heard from the start now: the settings sheet's (the gear and the bar's row) and the Notes button,
  // whose click asks the shell for the Notes window (the shell hides the drawer itself).
  it("the toolbar's heard buttons show from the start, and Notes asks the shell for its window", async () => {
    const page = await open();
    await started(page);
    const shown = () => page.evaluate(() => document.getElementById("notes-pill").offsetParent !== null);
    const capsule = () => page.evaluate(() => {
      const shown = (e) => getComputedStyle(e).display !== "none";
      const parts = [...document.getElementById("capsule").children].filter(shown);
      return parts.map((e) => e.tagName).join(" ");
    });
    const barRows = async () => {
      await page.locator("#grid .card", { hasText: "a clip" }).first().click({ button: "right" });
      await page.waitForSelector(".action-bar");
      return page.locator(".action-chip").allTextContents();
    };

    assert.equal(await shown(), true, "the Notes button is hidden");
    assert.equal(await capsule(), Array(8).fill("BUTTON").join(" I "));
    assert.ok((await barRows()).includes("Open Settings"));
    await page.locator(".action-chip", { hasText: "Open Settings" }).click();
    await page.waitForSelector("#sheet:not([hidden])");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#sheet", { state: "hidden" });

    await page.click("#notes-pill");
    await until(async () => (await calls(page, "open_notes")).length === 1, "the open_notes command");
    assert.deepEqual((await calls(page, "open_notes"))[0].args ?? {}, {});
    await page.close();
  });

  it("label names are drawn as text", async () => {
    const name = '<img src=x onerror="window.__hit=1">Work';
    const { id } = await host("createLabel", { name });
    const page = await open();
    await started(page);
    const chip = page.locator(`#chips .chip.label[data-key="label:${id}"]`);
    assert.equal(await chip.innerText(), name);
    assert.equal(await chip.locator("img").count(), 0);
    await host("deleteLabel", { id });
    await page.close();
  });

  it("label keys: taken keys name their holder, with the global shortcuts paused while recording", async () => {
    const { id } = await host("createLabel", { name: "Work" });
    const page = await open();
    await started(page);
    const chip = page.locator(`#chips .chip.label[data-key="label:${id}"]`);
    const setKeys = async (keys) => {
      await chip.click({ button: "right" });
      await page.locator(".menu-item", { hasText: /hotkey$/ }).first().click();
      await page.waitForSelector(".keys-ask");
      await page.keyboard.press(keys);
    };
    const toast = () => page.evaluate(() => document.querySelector(".toast")?.textContent ?? "");

    await setKeys("Control+Alt+KeyV");
    await until(async () => (await toast()) === "Open Clipboard already uses these keys", "the refusal");
    const paused = (await calls(page, "pause_hotkeys")).map((c) => c.args.paused);
    assert.deepEqual(paused, [true, false]);

    await setKeys("Control+Alt+KeyJ");
    await until(async () => (await toast()) === "Work opens with Ctrl Alt J", "the new keys");
    await until(async () => (await host("settings", {})).labelHotkeys[id] === "ctrl+alt+j", "the keys stored");
    await host("deleteLabel", { id });
    await page.close();
  });

  it("banner with six items: the next, items 2–4 and +2; the Paste Next keys before and after the first read", async () => {
    await host("setHotkeysActive", { active: [{ action: "stackNext", combo: "ctrl+shift+n", problem: null }] });
    await host("stackCollect", { on: true });
    const texts = ["one", "two", "<b>three</b>", "four", "five\nlines", "#1 (Next to paste): six"];
    for (const text of texts) await host("copied", { text, source: "org.gnome.TextEditor" });
    await host("stackCollect", { on: false });

    const page = await open();
    let answerHotkeys;
    const hotkeysHeld = new Promise((resolve) => (answerHotkeys = resolve));
    await page.route("**/rpc", async (route) => {
      if (JSON.parse(route.request().postData()).method === "hotkeys") await hotkeysHeld;
      await route.continue();
    });
    await page.goto(preview.url);
    await page.waitForSelector("#stack-banner:not([hidden]) .stack-item");
    const banner = () => page.evaluate(() => ({
      title: document.querySelector(".stack-title").textContent,
      items: [...document.querySelectorAll(".stack-item")].map((i) => i.textContent),
      marked: document.querySelectorAll(".stack-items b").length,
      buttons: [...document.querySelectorAll(".stack-button")].map((b) => b.textContent),
    }));
    assert.deepEqual(await banner(), {
      title: "Paste Stack · 6",
      items: ["Next: six", "2 five lines", "3 four", "4 <b>three</b>", "+2"],
      marked: 0,
      buttons: ["Paste Next (Ctrl+Alt+S)", "Newest first", "Clear"],
    });
    answerHotkeys();
    await until(async () => (await banner()).buttons[0] === "Paste Next (Ctrl+Shift+N)", "the read keys");

    await page.locator(".stack-button.primary").click();
    await until(async () => (await calls(page, "paste")).length === 1, "the paste");
    assert.equal((await calls(page, "paste"))[0].args.text, "#1 (Next to paste): six");
    // The shell relays the host's push; the stand-in is told to.
    await page.evaluate(() => window.__emit("host-event", { event: "stackChanged" }));
    await until(async () => (await banner()).title === "Paste Stack · 5", "the banner after the push");

    await page.locator(".stack-button.done").click();
    await page.waitForSelector("#stack-banner[hidden]", { state: "attached" });
    assert.deepEqual((await host("stack", {})).items, []);
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await page.close();
  });

  it("without a Paste Next key, the banner and the empty stack's guide name no keys", async () => {
    await host("setHotkeysActive", { active: [{ action: "stackNext", combo: null, problem: "unavailable" }] });
    await host("stackCollect", { on: true });
    await host("copied", { text: "stacked", source: "org.gnome.TextEditor" });
    await host("stackCollect", { on: false });
    const page = await open();
    await started(page);
    const button = page.locator("#stack-banner .stack-button.primary");
    await until(async () => (await button.textContent()) === "Paste Next", "the button without keys");
    await page.locator("#stack-banner .stack-button.done").click();
    await page.waitForSelector("#stack-banner[hidden]", { state: "attached" });

    await page.locator('#chips .chip[data-key="stack"]').click();
    const steps = page.locator(".stack-guide .stack-steps li");
    await until(async () => (await steps.count()) === 3, "the guide's steps");
    assert.equal(await steps.nth(2).textContent(), "At each spot, open Quillmoor and click Paste Next.");
    await page.locator(".stack-guide .stack-button.primary").click();
    await until(async () => (await page.locator(".stack-guide .empty-line").count()) === 1, "the collecting guide");
    assert.equal(await page.locator(".stack-guide .empty-line").textContent(),
      "Each copy lines up here. At each spot, open Quillmoor and click Paste Next.");
    assert.doesNotMatch(await page.locator("#stack-banner").textContent(), /shortcut|Ctrl/);
    await page.screenshot({ path: "/tmp/shots-stack-no-keys.png" });
    await host("stackCollect", { on: false });
    await host("setHotkeysActive", { active: [] });
    await page.close();
  });

  it("grip: a mouse press without a pointer press gets one made; a press on the grip resizes; not resizable → off", async () => {
    const page = await open();
    await started(page);
    await page.evaluate(() => {
      window.__presses = [];
      addEventListener("pointerdown", (e) => window.__presses.push({
        trusted: e.isTrusted, id: e.pointerId, type: e.pointerType, button: e.button, buttons: e.buttons, primary: e.isPrimary, x: e.clientX,
      }));
      const search = document.getElementById("search");
      search.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, buttons: 0, clientX: 40, clientY: 90 }));
    });
    assert.deepEqual(await page.evaluate(() => window.__presses), [
      { trusted: false, id: 1, type: "mouse", button: 0, buttons: 1, primary: true, x: 40 },
    ]);
    const box = await page.locator(".grab").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal((await page.evaluate(() => window.__presses)).length, 2, "a real press is not doubled");
    await until(async () => (await calls(page, "drawer_resize")).length === 1, "drawer_resize");
    assert.equal(await page.locator(".grab.off").count(), 0);
    await page.close();

    const fixed = await open({ answers: { drawer_resizable: false } });
    await started(fixed);
    await fixed.waitForSelector(".grab.off", { state: "attached" });
    await fixed.close();
  });
});
