// The settings sheet in Chromium against the real host, with a recording stand-in for the shell:
// opening (gear, unknown page, last page), the sidebar's search and keys, and the dressing of a
// page's rows. For the dressing the Shortcuts page's module is swapped for a small page built from
// the shared row kinds, so every case (lead note, explanation, empty detail) is on one page.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-sheet";

const FIXTURE_PAGE = `
export { comboOf, keycaps } from "/src/drawer/settings/shortcuts.js?real";
import { rpc } from "/src/bridge.js";
import { readSetting, switchSetting } from "/src/drawer/settings/setkeys.js";
import { fixedRow, groupTitle, note, switchRow } from "/src/drawer/settings/setrows.js";
import { registerPage } from "/src/drawer/settings/pages.js";
export function leaveShortcuts() { window.__left = (window.__left ?? 0) + 1; }
export async function shortcutsPage(rerender) {
  const settings = await rpc("settings");
  return [
    note("What this page is for."),
    groupTitle("Ordering"),
    note("Why ordering matters.", { explanation: true }),
    switchRow({ label: "Pin to top", detail: "Pinned clips stay first.", on: readSetting(settings, "pinToTop"),
      onChange: (next) => switchSetting("pinToTop", next).then(rerender) }),
    switchRow({ label: "Bare switch", on: false, onChange: () => {} }),
    fixedRow({ label: "Guarded", detail: "Never off." }),
  ];
}
// After the real module's own registration, which its import ran first.
registerPage("shortcuts", { draw: shortcutsPage, leave: leaveShortcuts });
`;

describe("settings sheet", () => {
  let preview;
  let browser;
  const errors = [];

  async function open({ fixture = false } = {}) {
    const page = await browser.newPage({ viewport: { width: 900, height: 640 } });
    page.on("pageerror", (error) => errors.push(error.message));
    if (fixture) {
      await page.route((url) => url.pathname === "/src/drawer/settings/shortcuts.js" && url.search === "", (route) =>
        route.fulfill({ contentType: "text/javascript", body: FIXTURE_PAGE }));
    }
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    // What the page's modules tell each other on its bus, from here on.
    await page.evaluate((names) => import("/src/drawer/events.js").then((events) => {
      window.__events = [];
      for (const name of names) events.on(name, (detail) => window.__events.push({ name, detail }));
    }), ["setting-changed", "sheet-closed"]);
    return page;
  }

  const heading = (page) => page.locator("#sheet-body h2").textContent();
  const listed = (page) => page.locator("#sheet-pages .sheet-page").evaluateAll((items) => items.map((i) => i.dataset.page));
  const focused = (page) => page.evaluate(() => document.activeElement?.dataset?.page ?? document.activeElement?.id ?? "");
  const openSheet = (page, id) => page.evaluate((id) => import("/src/drawer/settings/entry.js").then((m) => m.openSheet(id)), id);
  const events = (page, name) => page.evaluate((name) => window.__events.filter((e) => e.name === name).map((e) => e.detail), name);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("the gear opens General first, then the last page; an unknown page shows General", async () => {
    const page = await open();
    await page.click("#settings");
    await page.waitForSelector("#sheet:not([hidden])");
    await until(async () => (await heading(page)) === "General", "General drawn");
    assert.equal(await page.locator("#sheet-title").textContent(), "Settings");
    assert.equal(await focused(page), "general");
    await page.screenshot({ path: `${SHOTS}/general.png` });

    await page.click('.sheet-page[data-page="shortcuts"]');
    await until(async () => (await heading(page)) === "Shortcuts", "Shortcuts drawn");
    await until(async () => (await page.locator("#sheet-body .set-card .shortcut-row").count()) > 0, "hotkey rows");
    assert.equal(await focused(page), "shortcuts");
    await page.screenshot({ path: `${SHOTS}/shortcuts.png` });

    await page.click("#sheet-close");
    await page.waitForSelector("#sheet", { state: "hidden" });
    assert.equal((await events(page, "sheet-closed")).length, 1);
    await page.click("#settings");
    await until(async () => (await heading(page)) === "Shortcuts", "the last page again");

    await openSheet(page, "no-such-page");
    assert.equal(await heading(page), "General");
    assert.ok(await page.locator('.sheet-page[data-page="general"][aria-current="page"]').count());
    await page.close();
  });

  it("the sidebar search filters pages and its keys move through the list", async () => {
    const page = await open();
    await openSheet(page, "general");
    const search = page.locator("#sheet-search");
    await search.fill("glass");
    assert.deepEqual(await listed(page), ["look"]);
    assert.deepEqual(await page.locator("#sheet-pages .sheet-group").allTextContents(), ["Picker"]);
    await search.fill("zzz");
    assert.deepEqual(await listed(page), []);
    assert.equal(await page.locator("#sheet-pages .sheet-none").textContent(), "No settings match");

    await search.fill("hotkeys");
    await search.press("Enter");
    await until(async () => (await heading(page)) === "Shortcuts", "Enter opens the first listed page");
    // The search text stays across redraws.
    assert.equal(await search.inputValue(), "hotkeys");

    await search.fill("");
    await search.press("ArrowDown");
    assert.equal(await focused(page), "sessions");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), "stats");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(page), "sheet-search");

    // The drawer's keys are off while the sheet is open: a typed letter does not reach its search.
    await page.locator('.sheet-page[data-page="stats"]').focus();
    await page.keyboard.press("a");
    await page.keyboard.press("Control+k");
    assert.equal(await page.locator("#search").inputValue(), "");
    assert.equal(await page.locator(".action-bar").count(), 0);
    await page.close();
  });

  it("dresses rows into a card with badges and info buttons; a switch writes its key", async () => {
    const page = await open({ fixture: true });
    await openSheet(page, "shortcuts");
    await until(async () => (await page.locator("#sheet-body .set-card .set-row").count()) === 3, "three rows in one card");
    assert.equal(await page.locator("#sheet-body .set-card").count(), 1);
    assert.equal(await page.locator("#sheet-body .set-card .set-badge").count(), 3);
    // The pin row's own badge, the others the page's (keyboard) unless their label matches.
    const infoLabels = await page.locator("#sheet-body .info-button").evaluateAll((b) => b.map((x) => x.getAttribute("aria-label")));
    assert.deepEqual(infoLabels, ["About Shortcuts", "About Ordering", "About Pin to top", "About Guarded"]);
    const bare = page.locator(".set-row", { hasText: "Bare switch" });
    assert.equal(await bare.locator(".info-button").count(), 0);
    assert.equal(await bare.locator(".set-detail").count(), 0);
    assert.equal(await page.locator(".set-row", { hasText: "Guarded" }).locator(".set-pill").textContent(), "Always on");
    assert.equal(await page.locator("#sheet-body .set-note").count(), 0, "notes moved into info buttons");

    const pin = page.locator(".set-row", { hasText: "Pin to top" }).getByRole("switch");
    assert.equal(await pin.getAttribute("aria-checked"), "false");
    await pin.click();
    await until(async () => (await page.locator(".set-row", { hasText: "Pin to top" }).getByRole("switch").getAttribute("aria-checked")) === "true", "redrawn on");
    await until(async () => (await preview.call("settings")).result.pinToTop === true, "pinToTop stored");
    assert.deepEqual(await events(page, "setting-changed"), [{ key: "pinToTop", value: true }]);
    await page.close();
  });

  it("Esc closes an info popover, then the sheet", async () => {
    const page = await open({ fixture: true });
    await openSheet(page, "shortcuts");
    const info = page.getByRole("button", { name: "About Pin to top" });
    await info.click();
    const pop = page.locator(".info-pop");
    await pop.waitFor();
    assert.equal(await pop.locator(".info-pop-name").textContent(), "Pin to top");
    assert.equal(await pop.locator(".info-pop-text").textContent(), "Pinned clips stay first.");
    const [card, at, box] = await Promise.all([page.locator(".settings-card").boundingBox(), info.boundingBox(), pop.boundingBox()]);
    assert.ok(box.y >= at.y + at.height, "below its button");
    assert.ok(box.x >= card.x + 12 - 0.5 && box.x + box.width <= card.x + card.width - 12 + 0.5, "inside the card");
    await page.screenshot({ path: `${SHOTS}/popover.png` });

    // Only one is open at a time.
    await page.getByRole("button", { name: "About Guarded" }).click();
    assert.equal(await page.locator(".info-pop").count(), 1);

    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".info-pop").count(), 0);
    assert.equal(await page.locator("#sheet").isVisible(), true);
    assert.deepEqual(await events(page, "sheet-closed"), []);
    await page.keyboard.press("Escape");
    await page.waitForSelector("#sheet", { state: "hidden" });
    assert.equal((await events(page, "sheet-closed")).length, 1);
    assert.ok((await page.evaluate(() => window.__left)) >= 1, "the page's state is dropped on close");
    await page.close();
  });
});
