// The Slots tab in Chromium against the real host, with a recording stand-in for the shell: the
// banner and tiles in each key mode, copying, saving and emptying a slot, and the slot-keys menu.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-slots";

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const toastText = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? null);
const text = (page, selector) => page.locator(selector).first().textContent();
const texts = (page, selector) => page.locator(selector).allTextContents();

describe("slots tab", () => {
  let preview;
  let browser;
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
    await until(async () => (await page.locator('#chips .chip[data-key="slots"]').count()) === 1, "the Slots chip");
    // The start-up's first opening resets the view: a click before it would be undone.
    await started(page);
    await page.locator('#chips .chip[data-key="slots"]').click();
    await until(async () => (await page.locator("#grid.slots .slot-tile").count()) === 9, "nine slot tiles");
    return page;
  }

  // The shell's side of a slot-key change: its report, then the push that reloads the view.
  async function shellReports(page, report) {
    await call("setSlotKeysActive", report);
    const loads = (await rpcs(page, "slots")).length;
    await page.evaluate(() => window.__emit("host-event", { event: "slotsChanged" }));
    await until(async () => (await rpcs(page, "slots")).length > loads, "the reload");
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("names the keys of Ctrl Shift, the keys another app holds, and each tile's key", async () => {
    await call("slotSave", { slot: 2, text: "slot two text" });
    await call("setSetting", { key: "slotKeys", value: "ctrlShift" });
    await call("setSlotKeysActive", { mode: "ctrlShift", altGrClash: false, taken: [2, 5] });
    const page = await open();
    assert.deepEqual(await texts(page, ".slot-banner .slot-pair kbd.keycap"), ["Ctrl Alt Shift 1\u20139", "Ctrl Shift 1\u20139"]);
    assert.deepEqual(await texts(page, ".slot-pair-title"), ["Save", "Paste"]);
    assert.equal(await text(page, ".slot-hint"), "Another app holds Ctrl Shift 2, Ctrl Shift 5");
    assert.equal(await text(page, ".slot-keys-button"), "Keys");
    assert.equal(await page.locator(".slot-keys-button").getAttribute("title"), "Which keys save and paste slots");
    assert.equal(await text(page, "#count"), "1 of 9 filled");

    const tiles = [
      // index, kind, accessible name, text, key, key title, save button, bin buttons
      [1, "slot-filled", "Slot 2: slot two text", "slot two text", "Ctrl Shift 2", "Paste slot 2 with Ctrl Shift 2", "Replace", 1],
      [0, "slot-empty", "Slot 1, empty", "Empty", "Ctrl Alt Shift 1", "Save the clipboard into slot 1 with Ctrl Alt Shift 1", "Save clipboard", 0],
    ];
    for (const [index, kind, name, shown, key, keyTitle, save, bins] of tiles) {
      const tile = page.locator(`.slot-tile[data-index="${index}"]`);
      const seen = [
        (await tile.getAttribute("class")).split(" ").includes(kind), await tile.getAttribute("aria-label"),
        await tile.locator(".slot-text").textContent(), await tile.locator(".keycap").textContent(),
        await tile.locator(".keycap").getAttribute("title"), await tile.locator(".slot-save").textContent(),
        await tile.locator(".slot-clear").count(),
      ];
      assert.deepEqual(seen, [true, name, shown, key, keyTitle, save, bins], `tile ${index}`);
    }
    assert.equal(await page.locator('.slot-tile[data-index="1"] .slot-clear').getAttribute("aria-label"), "Empty slot 2");
    await page.screenshot({ path: `${SHOTS}/slots-ctrl-shift.png` });
    await page.close();
  });

  it("a click copies a filled slot; its buttons save and empty without copying", async () => {
    await call("slotSave", { slot: 2, text: "slot two text" });
    const page = await open();
    await page.locator('.slot-tile[data-index="1"] .slot-text').click();
    await until(async () => (await commands(page, "copy")).length === 1, "the copy");
    assert.equal((await commands(page, "copy"))[0].args.text, "slot two text");
    await until(async () => (await toastText(page)) === "Slot 2 copied", "the copy note");

    await page.locator('.slot-tile[data-index="2"] .slot-save').click();
    await until(async () => (await commands(page, "save_slot")).length === 1, "the save");
    assert.deepEqual((await commands(page, "save_slot"))[0].args, { slot: 3 });
    await until(async () => (await toastText(page)) === "Saved to Slot 3", "the save note");
    assert.match(await page.locator('.slot-tile[data-index="2"]').getAttribute("class"), /selected/);

    await page.locator('.slot-tile[data-index="1"] .slot-clear').click();
    await until(async () => (await toastText(page)) === "Slot 2 cleared", "the clear note");
    assert.deepEqual((await rpcs(page, "slotClear")).map((c) => c.params), [{ slot: 2 }]);
    await until(async () => (await text(page, "#count")) === "9 slots", "the count after emptying");
    assert.equal((await commands(page, "copy")).length, 1, "a button click reached the tile");
    assert.equal((await rpcs(page, "slotText")).length, 1);
    await page.close();
  });

  it("the keys menu checks the mode, writes the choice, and off turns the keys out of the view", async () => {
    await call("setSlotKeysActive", { mode: "ctrlAlt", altGrClash: false, taken: [] });
    const page = await open();
    assert.equal(await text(page, ".slot-hint"), "Click a filled slot to copy it");
    await page.locator(".slot-keys-button").click();
    await until(async () => (await page.locator(".menu").count()) === 1, "the menu");
    assert.equal(await text(page, ".menu .menu-title"), "Slot keys");
    assert.deepEqual(await texts(page, ".menu .menu-item .menu-words"), ["Ctrl Alt 1\u20139", "Ctrl Shift 1\u20139", "Off"]);
    assert.deepEqual(await texts(page, ".menu .menu-item.checked .menu-words"), ["Ctrl Alt 1\u20139"]);
    await page.screenshot({ path: `${SHOTS}/slots-menu.png` });
    const loads = (await rpcs(page, "slots")).length;
    await page.locator(".menu .menu-item", { hasText: "Off" }).click();
    await until(async () => (await rpcs(page, "slots")).length > loads, "the reload after choosing");
    assert.deepEqual((await rpcs(page, "setSetting")).at(-1).params, { key: "slotKeys", value: "off" });

    await shellReports(page, { mode: "off", altGrClash: true, taken: [] });
    await until(async () => (await text(page, ".slot-keys-button")) === "Turn on", "keys off");
    assert.equal(await page.locator(".slot-pair").count(), 0);
    assert.equal(await page.locator(".slot-tile .keycap").count(), 0);
    assert.equal(await text(page, ".slot-hint.wraps"),
      "Slot keys are off: on this keyboard Ctrl Alt with a digit types a character (AltGr). Choose Ctrl Shift to paste slots from any app.");
    await page.screenshot({ path: `${SHOTS}/slots-off.png` });
    await page.close();
  });
  it("on a desktop without global keys, names no slot keys here or in the keyboard-shortcuts panel", async () => {
    await call("setSetting", { key: "slotKeys", value: "ctrlAlt" });
    await call("slotSave", { slot: 1, text: "slot one text" });
    await call("setSlotKeysActive", { mode: "ctrlAlt", altGrClash: false, taken: [], unavailable: true });
    const page = await open();
    assert.equal(await page.locator(".slot-pair").count(), 0);
    assert.equal(await page.locator(".slot-tile .keycap").count(), 0);
    assert.equal(await text(page, ".slot-hint.wraps"),
      "This desktop gives programs no global keys, so there are no slot keys here. Click a filled slot to copy it, or press Return to paste it. To open Quillmoor from a key, bind \u201Cquillmoor open\u201D to one in the desktop's own settings.");
    await page.screenshot({ path: `${SHOTS}/slots-no-global-keys.png` });
    await page.locator("#shortcuts").click();
    await page.locator(".keys-panel").waitFor();
    const rows = await texts(page, ".keys-panel .keys-row");
    assert.ok(rows.some((row) => row.startsWith("Paste")), rows.join(" | "));
    assert.deepEqual(rows.filter((row) => row.includes("slot")), []);
    await page.close();
    await call("setSlotKeysActive", { mode: "ctrlAlt", altGrClash: false, taken: [] });
  });
});
