// The Storage, Quick actions and About pages in the settings sheet, in Chromium against the real host
// with a recording stand-in for the shell's commands.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-storage";

const rpcCalls = (page, method) =>
  page.evaluate((m) => window.__calls.filter((c) => c.cmd === "rpc" && c.args.method === m).map((c) => c.args.params), method);
const commands = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.cmd === n).map((c) => c.args), name);
const rowOf = (page, label) =>
  page.locator("#sheet-body .set-row", { has: page.locator(".set-label", { hasText: new RegExp(`^${label}$`) }) });
const tileValue = (page, label) =>
  page.locator("#sheet-body .storage-tile", { has: page.locator(".stats-tile-label", { hasText: label }) }).locator(".stats-tile-value");
const confirmBox = (page) => page.locator("#sheet-body .storage-confirm");

describe("storage, quick actions and about pages", () => {
  let preview;
  let browser;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  async function open({ refuse = {}, answer = {}, standIn = {} } = {}) {
    const page = await browser.newPage({ viewport: { width: 960, height: 900 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/rpc", async (route) => {
      const { method } = route.request().postDataJSON();
      if (method in refuse) await route.fulfill({ json: { error: refuse[method] } });
      else if (method in answer) await route.fulfill({ json: { result: answer[method] } });
      else await route.fallback();
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...standIn });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    // What the page's modules tell each other on its bus, from here on.
    await page.evaluate((names) => import("/src/drawer/events.js").then((events) => {
      window.__events = [];
      for (const name of names) events.on(name, (detail) => window.__events.push({ name, detail }));
    }), ["setting-changed", "note"]);
    return page;
  }

  const openSheet = (page, id) => page.evaluate((id) => import("/src/drawer/settings/entry.js").then((m) => m.openSheet(id)), id);
  const shown = (page, id) => until(async () => (await page.locator("#sheet-body").getAttribute("data-page")) === id, `page ${id}`);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (let i = 0; i < 130; i += 1) await call("copied", { text: `clip number ${i}` });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("a limit that deletes 120 clips asks first; Cancel and leaving the page forget it; Delete applies it", async () => {
    const page = await open();
    await openSheet(page, "history");
    await shown(page, "history");
    assert.equal(await tileValue(page, "Clips stored").textContent(), "130");
    const items = rowOf(page, "Maximum clips stored");

    // 2.5 is refused with the whole-number text, and nothing is asked of the host.
    await items.getByRole("radio", { name: "Custom" }).click();
    const field = page.getByRole("textbox", { name: "Clips to keep at most, 10 to 1,000,000" });
    await field.fill("2.5");
    await field.press("Enter");
    await page.getByText("Type a whole number from 10 to 1,000,000.").waitFor();
    assert.deepEqual(await rpcCalls(page, "limitImpact"), []);

    await page.getByRole("textbox", { name: "Clips to keep at most, 10 to 1,000,000" }).fill("10");
    await page.getByRole("button", { name: "Set", exact: true }).click();
    await confirmBox(page).waitFor();
    assert.equal(await confirmBox(page).locator(".set-confirm-text").textContent(), "10 deletes 120 clips now. This can't be undone.");
    assert.deepEqual(await rpcCalls(page, "limitImpact"), [{ key: "maxItems", value: 10 }]);
    assert.deepEqual(await rpcCalls(page, "setLimit"), [], "nothing is deleted before the confirmation");
    await confirmBox(page).scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${SHOTS}/storage-confirm.png` });

    await page.getByRole("button", { name: "Cancel" }).click();
    await confirmBox(page).waitFor({ state: "detached" });

    // Pending again, then the sheet goes to another page and back: the change is forgotten.
    await items.getByRole("radio", { name: "Custom" }).click();
    await page.getByRole("textbox", { name: "Clips to keep at most, 10 to 1,000,000" }).fill("10");
    await page.getByRole("textbox", { name: "Clips to keep at most, 10 to 1,000,000" }).press("Enter");
    await confirmBox(page).waitFor();
    await openSheet(page, "about");
    await shown(page, "about");
    await openSheet(page, "history");
    await shown(page, "history");
    assert.equal(await confirmBox(page).count(), 0);
    assert.deepEqual(await rpcCalls(page, "setLimit"), []);

    await items.getByRole("radio", { name: "Custom" }).click();
    await page.getByRole("textbox", { name: "Clips to keep at most, 10 to 1,000,000" }).fill("10");
    await page.getByRole("button", { name: "Set", exact: true }).click();
    await page.getByRole("button", { name: "Delete 120" }).click();
    await until(async () => (await tileValue(page, "Clips stored").textContent()) === "10", "the trimmed count");
    assert.deepEqual(await rpcCalls(page, "setLimit"), [{ key: "maxItems", value: 10 }]);
    assert.equal(await tileValue(page, "Clips stored").locator("xpath=..").locator(".stats-tile-detail").textContent(), "Limit: 10 clips");
    assert.equal(await items.getByRole("radio", { name: "Custom: 10" }).getAttribute("aria-checked"), "true");
    await page.close();
  });

  it("a preset that deletes nothing is applied at once", async () => {
    const page = await open();
    await openSheet(page, "history");
    await shown(page, "history");
    await rowOf(page, "Keep clips for").getByRole("radio", { name: "1 week" }).click();
    await until(async () => (await rpcCalls(page, "setLimit")).length === 1, "setLimit");
    assert.deepEqual(await rpcCalls(page, "limitImpact"), [{ key: "retentionDays", value: 7 }]);
    assert.deepEqual(await rpcCalls(page, "setLimit"), [{ key: "retentionDays", value: 7 }]);
    await until(async () => (await tileValue(page, "Kept for").textContent()) === "1 week", "the new retention");
    assert.equal(await confirmBox(page).count(), 0);
    await rowOf(page, "Keep clips for").getByRole("radio", { name: "Forever" }).click();
    await until(async () => (await tileValue(page, "Kept for").textContent()) === "Forever", "no retention");
    await page.screenshot({ path: `${SHOTS}/storage.png` });
    await page.locator("#sheet-body").evaluate((body) => (body.scrollTop = body.scrollHeight));
    await page.screenshot({ path: `${SHOTS}/storage-limits.png` });
    await page.close();
  });

  it("the page is not drawn when storage fails", async () => {
    const page = await open({ refuse: { storage: "The database is locked." } });
    await openSheet(page, "history");
    assert.equal(await page.locator("#sheet-body .storage-tiles").count(), 0);
    await page.close();
  });

  it("a quick action switch writes its key and tells the drawer", async () => {
    const page = await open();
    await openSheet(page, "actions");
    await shown(page, "actions");
    const qr = rowOf(page, "QR Code").getByRole("switch");
    assert.equal(await qr.getAttribute("aria-checked"), "true");
    await qr.click();
    await until(async () => (await rowOf(page, "QR Code").getByRole("switch").getAttribute("aria-checked")) === "false", "the redraw");
    assert.deepEqual(await rpcCalls(page, "setSetting"), [{ key: "qaQRCode", value: false }]);
    assert.deepEqual(await page.evaluate(() => window.__events), [{ name: "setting-changed", detail: { key: "qaQRCode", value: false } }]);
    assert.equal((await call("settings")).qaQRCode, false);
    assert.equal(await rowOf(page, "Type instead of paste").getByRole("switch").isDisabled(), false);
    await page.screenshot({ path: `${SHOTS}/actions.png` });
    await page.locator("#sheet-body").evaluate((body) => (body.scrollTop = body.scrollHeight));
    await page.screenshot({ path: `${SHOTS}/actions-end.png` });
    await call("setSetting", { key: "qaQRCode", value: null });
    await page.close();
  });

  it("on Wayland Type instead of paste is off and disabled, with the reason", async () => {
    await call("setSetting", { key: "qaTypeOut", value: true });
    const page = await open({ standIn: { answers: { app_info: { version: "1.0.2", os: "linux", session: "wayland" } } } });
    await openSheet(page, "actions");
    await shown(page, "actions");
    const row = rowOf(page, "Type instead of paste");
    assert.equal(await row.getByRole("switch").getAttribute("aria-checked"), "false");
    assert.equal(await row.getByRole("switch").isDisabled(), true);
    assert.equal(await row.locator(".set-detail.warn").textContent(), "Wayland desktops take no typing from apps.");
    await page.close();
  });

  it("about: version, updates while the host knows them, feedback and the shared link", async () => {
    const page = await open();
    await openSheet(page, "about");
    await shown(page, "about");
    assert.equal(await rowOf(page, "Version").locator(".set-value").textContent(), "v1.0.2");
    assert.equal(await page.locator("#sheet-body .set-group-title", { hasText: "Updates" }).count(), 1);
    // This build's host has no update source: no switch and no check that could only fail.
    assert.equal(await page.locator("#sheet-body .about-update .set-label").textContent(), "This build does not check for updates");
    assert.equal(await rowOf(page, "Check for updates").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Check now" }).count(), 0);
    await page.getByRole("button", { name: /^Report a bug/ }).click();
    await until(async () => (await commands(page, "open_url")).length === 1, "open_url");
    const mail = new URL((await commands(page, "open_url"))[0].url);
    assert.equal(mail.pathname, "feedback@quillmoor.app");
    assert.equal(mail.searchParams.get("subject"), "Quillmoor: Bug Report");
    assert.match(mail.searchParams.get("body"), /Quillmoor v1\.0\.2 on Linux\n$/);
    await page.getByRole("button", { name: /^Tell a friend/ }).click();
    await until(async () => (await page.evaluate(() => window.__events)).length === 1, "the note");
    assert.deepEqual(await commands(page, "copy"), [{ text: "https://quillmoor.app/download" }]);
    assert.deepEqual(await page.evaluate(() => window.__events), [{ name: "note", detail: { message: "Link copied" } }]);
    await page.screenshot({ path: `${SHOTS}/about.png` });
    await page.locator("#sheet-body").evaluate((body) => (body.scrollTop = body.scrollHeight));
    await page.screenshot({ path: `${SHOTS}/about-end.png` });
    await page.close();

    const sourced = await open({ answer: { updateStatus: { on: true, source: true, current: "1.0.2", latest: null, checkedAt: null, failed: false, dismissed: null } } });
    await openSheet(sourced, "about");
    await shown(sourced, "about");
    assert.equal(await sourced.locator("#sheet-body .about-update .set-label").textContent(), "Not checked yet");
    assert.equal(await rowOf(sourced, "Check for updates").count(), 1);
    assert.equal(await sourced.getByRole("button", { name: "Check now" }).count(), 1);
    await sourced.close();

    const without = await open({ refuse: { updateStatus: "Unknown method: updateStatus" } });
    await openSheet(without, "about");
    await shown(without, "about");
    assert.equal(await without.locator("#sheet-body .set-group-title", { hasText: "Updates" }).count(), 0);
    assert.equal(await without.locator("#sheet-body .set-group-title", { hasText: "Feedback" }).count(), 1);
    await without.close();
  });
});
