// The Shortcuts page in Chromium against the real host, with a recording stand-in for the shell.
// The settings sheet that will hold it comes later, so the test mounts the page into the drawer's
// sheet itself, with a redraw that draws the page again. Recording pauses the shell's shortcuts and
// always resumes them: after a combination, Escape, leaving the page, and a blur mid-recording.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-shortcuts";

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
// The page's pause_hotkeys and setHotkey calls in order, as short strings.
const trail = async (page) =>
  (await calls(page))
    .filter((c) => c.cmd === "pause_hotkeys" || (c.cmd === "rpc" && c.method === "setHotkey"))
    .map((c) => (c.cmd === "pause_hotkeys" ? `paused:${c.args.paused}` : `setHotkey ${c.params.action} ${c.params.combo}`));
const row = (page, title) => page.locator(".shortcut-row", { has: page.locator(".set-label", { hasText: title }) });
const texts = (locator) => locator.allTextContents();

describe("shortcuts page", () => {
  let preview;
  let browser;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  // The shell's report of what it could register, as the page's rows show it.
  const report = (active) => call("setHotkeysActive", { active });

  // `refuse` maps a host method to an error the preview answers in place of the host's.
  async function open(refuse = {}) {
    const page = await browser.newPage({ viewport: { width: 900, height: 640 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/rpc", async (route) => {
      const { method } = route.request().postDataJSON();
      if (method in refuse) await route.fulfill({ json: { error: refuse[method] } });
      else await route.fallback();
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    await page.evaluate(async () => {
      const shortcuts = await import("/src/drawer/settings/shortcuts.js");
      window.__shortcuts = shortcuts;
      window.__draws = 0;
      window.__redraw = async () => {
        const elements = await shortcuts.shortcutsPage(window.__redraw);
        document.getElementById("sheet-body").replaceChildren(...elements);
        window.__draws += 1;
      };
      document.getElementById("sheet-title").textContent = "Shortcuts";
      document.getElementById("sheet").hidden = false;
      await window.__redraw();
    });
    return page;
  }

  // Waits for the redraw that follows an action.
  async function redrawn(page, act) {
    const draws = await page.evaluate(() => window.__draws);
    await act();
    await until(async () => (await page.evaluate(() => window.__draws)) > draws, "a redraw");
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("Change pauses the shortcuts, a lone Shift waits, Ctrl+Alt+V records open, then they resume", async () => {
    await report([{ action: "open", combo: "ctrl+alt+v", problem: null }]);
    const page = await open();
    const open_ = row(page, "Open Clipboard");
    assert.deepEqual(await texts(open_.locator("kbd.keycap")), ["Ctrl", "Alt", "V"]);
    assert.equal(await open_.getByRole("button", { name: "Reset" }).isDisabled(), true);

    await redrawn(page, () => open_.getByRole("button", { name: "Change" }).click());
    assert.equal(await open_.locator(".shortcut-keys.recording").textContent(), "Press the keys");
    assert.equal(await open_.locator(".shortcut-actions button").first().textContent(), "Cancel");
    assert.deepEqual(await trail(page), ["paused:true"]);

    await page.keyboard.press("Shift");
    await redrawn(page, () => page.keyboard.press("Control+Alt+KeyV"));
    assert.deepEqual(await trail(page), ["paused:true", "setHotkey open ctrl+alt+v", "paused:false"]);
    // The drawer's own keys never saw the presses.
    assert.equal(await page.locator("#search").inputValue(), "");
    assert.equal(await open_.locator(".shortcut-keys.recording").count(), 0);
    assert.equal(await open_.getByRole("button", { name: "Reset" }).isDisabled(), false, "the chosen keys enable Reset");
    await page.screenshot({ path: `${SHOTS}/recorded.png` });

    // Escape ends a recording without a change.
    await redrawn(page, () => open_.getByRole("button", { name: "Change" }).click());
    await redrawn(page, () => page.keyboard.press("Escape"));
    assert.deepEqual((await trail(page)).slice(3), ["paused:true", "paused:false"]);
    await page.close();
  });

  it("resumes the shortcuts when the page loses the focus, is hidden, or is left mid-recording", async () => {
    const page = await open();
    const ways = [
      ["blur", () => page.evaluate(() => window.dispatchEvent(new Event("blur")))],
      ["hidden", () => page.evaluate(() => {
        Object.defineProperty(document, "hidden", { value: true, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
        delete document.hidden;
      })],
      // The sheet leaves the page and later comes back to it.
      ["leaveShortcuts", () => page.evaluate(() => window.__shortcuts.leaveShortcuts() ?? window.__redraw())],
      ["Cancel", () => row(page, "Restore Previous Clipboard").getByRole("button", { name: "Cancel" }).click()],
      ["Change on another row", () => row(page, "Paste Next from Stack").getByRole("button", { name: "Change" }).click()],
    ];
    let expected = [];
    for (const [way, end] of ways) {
      await redrawn(page, () => row(page, "Restore Previous Clipboard").getByRole("button", { name: "Change" }).click());
      await end();
      expected.push("paused:true", "paused:false");
      if (way === "Change on another row") expected.push("paused:true");
      await until(async () => (await trail(page)).length === expected.length, `the resume after ${way}`);
      assert.deepEqual(await trail(page), expected, way);
      await until(async () => (await row(page, "Restore Previous Clipboard").locator(".recording").count()) === 0, `redrawn after ${way}`);
    }
    await page.evaluate(() => window.__shortcuts.leaveShortcuts());
    expected.push("paused:false");
    assert.deepEqual(await trail(page), expected);
    // No recording is left: keys reach the page again.
    await page.keyboard.press("Control+Alt+KeyQ");
    assert.deepEqual(await trail(page), expected);
    await page.close();
  });

  it("says who holds refused keys, or how keys must look, under that row only", async () => {
    const cases = [
      // name, row, keys, answer in place of the host's, note
      ["a name after taken:", "Restore Previous Clipboard", "Control+Alt+KeyP", "taken:Screenshot", "Screenshot already uses these keys."],
      ["another shortcut (real host)", "Restore Previous Clipboard", "Control+Alt+KeyV", null, "Open Clipboard already uses these keys."],
      ["a slot key (real host)", "Restore Previous Clipboard", "Control+Alt+Digit2", null, "Slot 2 already uses these keys."],
      ["no modifier (real host)", "Restore Previous Clipboard", "KeyK", null, "Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space."],
    ];
    await call("setHotkey", { action: "open", combo: null });
    await report([{ action: "undo", combo: "ctrl+alt+z", problem: null }]);
    for (const [name, title, keys, answer, note] of cases) {
      const page = await open(answer ? { setHotkey: answer } : {});
      await redrawn(page, () => row(page, title).getByRole("button", { name: "Change" }).click());
      await redrawn(page, () => page.keyboard.press(keys));
      assert.deepEqual(await texts(page.locator(".set-detail.warn")), [note], name);
      assert.deepEqual(await texts(row(page, title).locator(".set-detail.warn")), [note], name);
      assert.deepEqual(await texts(row(page, title).locator("kbd.keycap")), ["Ctrl", "Alt", "Z"], name);
      assert.deepEqual((await trail(page)).at(-1), "paused:false", name);
      if (answer) await page.screenshot({ path: `${SHOTS}/refused.png` });
      // A redraw keeps the note; the next Change forgets it.
      await page.evaluate(() => window.__redraw());
      assert.equal(await row(page, title).locator(".set-detail.warn").count(), 1, name);
      await redrawn(page, () => row(page, title).getByRole("button", { name: "Change" }).click());
      assert.equal(await page.locator(".set-detail.warn").count(), 0, name);
      await page.close();
    }
  });

  it("shows the shell's report: problems with texts, Off rows, and Reset and Off as chosen", async () => {
    await call("setHotkey", { action: "stackNext", combo: "off" });
    await report([
      { action: "open", combo: null, problem: "taken" },
      { action: "undo", combo: null, problem: "invalid" },
      { action: "stackNext", combo: null, problem: null },
    ]);
    const page = await open();
    const rows = [
      // title, keys text, note, Reset disabled, Off disabled
      ["Open Clipboard", "Off", "Off: another app already holds these keys. Choose other keys.", true, false],
      ["Restore Previous Clipboard", "Off", null, true, false],
      ["Paste Next from Stack", "Off", null, false, true],
    ];
    for (const [title, keys, note, resetOff, offOff] of rows) {
      const r = row(page, title);
      assert.equal(await r.locator(".shortcut-keys").textContent(), keys, title);
      assert.deepEqual(await texts(r.locator(".set-detail.warn")), note ? [note] : [], title);
      assert.equal(await r.getByRole("button", { name: "Reset" }).isDisabled(), resetOff, title);
      assert.equal(await r.getByRole("button", { name: "Off", exact: true }).isDisabled(), offOff, title);
    }
    await redrawn(page, () => row(page, "Paste Next from Stack").getByRole("button", { name: "Reset" }).click());
    await redrawn(page, () => row(page, "Restore Previous Clipboard").getByRole("button", { name: "Off", exact: true }).click());
    assert.deepEqual(await trail(page), ["setHotkey stackNext null", "setHotkey undo off"]);
    assert.equal(await row(page, "Paste Next from Stack").getByRole("button", { name: "Reset" }).isDisabled(), true);
    assert.equal(await row(page, "Restore Previous Clipboard").getByRole("button", { name: "Off", exact: true }).isDisabled(), true);
    await call("setHotkey", { action: "undo", combo: null });
    await page.close();
  });

  it("chooses the slot keys, and without slot information marks none", async () => {
    const segments = (page) => page.locator(".segments .segment");
    const marked = async (page) =>
      page.locator(".segments .segment").evaluateAll((all) => all.map((s) => `${s.textContent}:${s.className.includes("on")}:${s.getAttribute("aria-checked")}`));
    const note = (page) => page.locator(".set-row.choice .set-detail").textContent();
    const on = "Paste a slot with these keys and 1 to 9; save the clipboard into one with Ctrl Alt Shift and 1 to 9.";

    await call("setSetting", { key: "slotKeys", value: "ctrlAlt" });
    const page = await open();
    assert.equal(await page.locator(".segments").getAttribute("role"), "radiogroup");
    assert.equal(await page.locator(".segments").getAttribute("aria-label"), "Slot keys");
    assert.deepEqual(await marked(page), ["Ctrl Alt 1\u20139:true:true", "Ctrl Shift 1\u20139:false:false", "Off:false:false"]);
    assert.equal(await note(page), on);
    await redrawn(page, () => segments(page).nth(2).click());
    assert.deepEqual(await marked(page), ["Ctrl Alt 1\u20139:false:false", "Ctrl Shift 1\u20139:false:false", "Off:true:true"]);
    assert.equal(await note(page), "Off. Slots still paste from the Slots tab.");
    await page.close();

    const failing = await open({ slots: "The host process is not running" });
    assert.deepEqual(await marked(failing), ["Ctrl Alt 1\u20139:false:false", "Ctrl Shift 1\u20139:false:false", "Off:false:false"]);
    assert.equal(await note(failing), on);
    await failing.close();
    await call("setSetting", { key: "slotKeys", value: "ctrlAlt" });
  });

  it("on a desktop that gives programs no global keys, says so and how to bind quillmoor open", async () => {
    await report([
      { action: "open", combo: null, problem: "unavailable" },
      { action: "undo", combo: null, problem: "unavailable" },
      { action: "stackNext", combo: null, problem: "unavailable" },
    ]);
    await call("setSlotKeysActive", { mode: "ctrlAlt", altGrClash: false, taken: [], unavailable: true });
    const page = await open();
    assert.deepEqual(await texts(page.locator(".set-note")), [
      "This desktop gives programs no global keys, so these shortcuts cannot work here. To open Quillmoor from a key, bind the command \u201Cquillmoor open\u201D to one in the desktop's own settings.",
    ]);
    for (const title of ["Open Clipboard", "Restore Previous Clipboard", "Paste Next from Stack"]) {
      assert.equal(await row(page, title).locator(".shortcut-keys").textContent(), "Off", title);
      assert.deepEqual(await texts(row(page, title).locator(".set-detail.warn")), ["Off: this desktop gives programs no global keys."], title);
    }
    assert.equal(await page.locator(".set-detail", { hasText: "another app" }).count(), 0);
    assert.equal(await page.locator(".set-row.choice .set-detail").textContent(),
      "This desktop gives programs no global keys, so slot keys cannot work here. Slots still paste from the Slots tab.");
    await page.screenshot({ path: `${SHOTS}/no-global-keys.png`, fullPage: true });
    await page.close();
  });
});
