// Words at the edges in Chromium against the real host, in the drawer's window on a 1366×768 and a
// 1920×1080 screen: the settings sidebar shows every language's page names whole on one line; the
// sheet's info popovers stay inside the sheet; and the pop-ups opened from the right end of the
// drawer keep their margin there, however much longer their words are than the English. The page
// translation words a pop-up after it is put in the page, so one placed by its English size runs to
// the screen's edge. Pictures are left in /tmp/qm-shots/edges-*.png.
import assert from "node:assert/strict";
import { mkdir, readdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/qm-shots";
const TABLES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui/l10n");
// The drawer's window on each screen: the full width, 0.62 of the height.
const WINDOWS = [{ width: 1366, height: 476 }, { width: 1920, height: 670 }];
// The pop-up a button opens, and the selector of what it opens.
const POPUPS = [["#tab-menu", ".menu"], ["#shortcuts", ".keys-panel"], ["#customize", ".customize"], ["#filters", ".filters"]];
const EDGE = 8;

describe("words at the edges", () => {
  let preview;
  let browser;
  let languages;
  const errors = [];

  async function open(language, viewport, settings = {}) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, appLanguage: language, ...settings } });
    await page.goto(preview.url);
    await started(page);
    await until(() => page.evaluate((code) => document.documentElement.lang === code || code === "en", language), `the page in ${language}`);
    return page;
  }
  const openSheet = (page, id) => page.evaluate((id) => import("/src/drawer/settings/entry.js").then((m) => m.openSheet(id)), id);

  before(async () => {
    languages = ["en", ...(await readdir(TABLES)).filter((f) => f.endsWith(".json")).map((f) => f.slice(0, -5))];
    assert.ok(languages.length >= 16, `the tables: ${languages}`);
    preview = await startPreview({ port: 0 });
    assert.ok(!("error" in (await preview.call("copied", { text: "A clip", source: "firefox" }))));
    await mkdir(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  // One page through every language: the page follows a change of language as it comes.
  it("in every language, the settings sidebar names each page whole on one line, and pop-ups at the drawer's right end keep their margin", async () => {
    const page = await open("en", WINDOWS[0]);
    const sidebar = [];
    const popups = [];
    for (const language of languages) {
      await page.evaluate((code) => window.__emit("host-event", { event: "languageChanged", language: code }), language);
      await until(() => page.evaluate((code) => document.documentElement.lang === code, language), `the page in ${language}`);
      await openSheet(page, "privacy");
      await until(() => page.evaluate(() => document.querySelectorAll("#sheet-pages .sheet-page").length > 10), "the sidebar");
      for (const viewport of WINDOWS) {
        await page.setViewportSize(viewport);
        const titles = await page.evaluate(() => [...document.querySelectorAll("#sheet-pages .sheet-page-title")].map((t) => ({
          text: t.textContent,
          cut: t.scrollWidth > t.clientWidth + 0.5,
          lines: Math.round(t.getBoundingClientRect().height / Number.parseFloat(getComputedStyle(t).lineHeight)),
        })));
        if (["de", "ja"].includes(language)) await page.screenshot({ path: path.join(SHOTS, `edges-sidebar-${language}-${viewport.width}.png`) });
        for (const t of titles) if (t.cut || t.lines !== 1) sidebar.push(`${language} at ${viewport.width}: ${JSON.stringify(t)}`);
      }
      await page.keyboard.press("Escape");
      await until(() => page.evaluate(() => document.getElementById("sheet").hidden), "the sheet closed");

      await page.setViewportSize(WINDOWS[0]);
      for (const [button, popup] of POPUPS) {
        await page.click(button);
        await until(() => page.locator(popup).count(), `${popup} from ${button}`);
        const box = await page.evaluate((selector) => {
          const r = document.querySelector(selector).getBoundingClientRect();
          const d = document.querySelector("main.drawer").getBoundingClientRect();
          return { left: r.left - d.left, right: d.right - r.right, bottom: d.bottom - r.bottom };
        }, popup);
        if (box.left < EDGE - 1.5 || box.right < EDGE - 1.5 || box.bottom < EDGE - 1.5) {
          popups.push(`${language} ${popup}: ${JSON.stringify(box)}`);
          await page.screenshot({ path: path.join(SHOTS, `edges-popup-${language}-${button.slice(1)}.png`) });
        }
        await page.keyboard.press("Escape");
        await until(async () => (await page.locator(popup).count()) === 0, `${popup} closed`);
      }
    }
    await page.close();
    assert.deepEqual(sidebar, [], "page names cut or wrapped in the sidebar");
    assert.deepEqual(popups, [], `pop-ups closer than ${EDGE}px to the drawer's edge`);
  });

  it("every info popover of the sheet stays inside it", async () => {
    const page = await open("en", WINDOWS[0]);
    // German's long words at both sizes; English and Japanese where the sheet is lowest.
    const RUNS = [["de", WINDOWS[0]], ["de", WINDOWS[1]], ["en", WINDOWS[0]], ["ja", WINDOWS[0]]];
    for (const [language, viewport] of RUNS) {
      await page.evaluate((code) => window.__emit("host-event", { event: "languageChanged", language: code }), language);
      await until(() => page.evaluate((code) => document.documentElement.lang === code, language), `the page in ${language}`);
      await page.setViewportSize(viewport);
      await openSheet(page, "general");
      await until(() => page.evaluate(() => document.querySelectorAll("#sheet-pages .sheet-page").length > 10), "the sidebar");
      const pages = await page.evaluate(() => [...document.querySelectorAll("#sheet-pages .sheet-page")].map((e) => e.dataset.page));
      const outside = [];
      let opened = 0;
      for (const id of pages) {
        await openSheet(page, id);
        await until(() => page.evaluate((id) => document.getElementById("sheet-body").dataset.page === id, id), `the page ${id}`);
        // Each button pressed as a person would, one after another: it opens its popover at once,
        // and a second press closes it.
        const spots = await page.evaluate(() => [...document.querySelectorAll("#sheet-body .info-button")].map((button) => {
          button.click();
          const pops = document.querySelectorAll(".info-pop");
          const spot = { count: pops.length };
          if (pops.length === 1) {
            const box = pops[0].getBoundingClientRect();
            const card = pops[0].closest(".sheet-card").getBoundingClientRect();
            Object.assign(spot, {
              inside: box.left >= card.left - 0.5 && box.right <= card.right + 0.5 && box.top >= card.top - 0.5 && box.bottom <= card.bottom + 0.5,
              name: pops[0].firstChild.textContent,
              box: [box.left, box.top, box.right, box.bottom].map(Math.round),
              card: [card.left, card.top, card.right, card.bottom].map(Math.round),
            });
          }
          button.click();
          return spot;
        }));
        opened += spots.length;
        for (const spot of spots) {
          assert.equal(spot.count, 1, `${id}: one popover open`);
          if (!spot.inside) outside.push(`${id}: ${JSON.stringify(spot)}`);
        }
      }
      if (language === "de") {
        // A picture of a tall one: the Vault's explanation at the lowest sheet.
        await openSheet(page, "privacy");
        await until(() => page.evaluate(() => document.getElementById("sheet-body").dataset.page === "privacy"), "privacy");
        await page.locator("#sheet-body .info-button").nth(6).click();
        await page.screenshot({ path: path.join(SHOTS, `edges-popover-de-${viewport.width}.png`) });
        await page.keyboard.press("Escape");
      }
      assert.ok(opened > 20, `${language}: only ${opened} info buttons`);
      assert.deepEqual(outside, [], `${language} at ${viewport.width}: popovers leave the sheet`);
    }
    await page.close();
  });
});
