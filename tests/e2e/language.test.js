// A change of language while the settings sheet is open, in Chromium against the real host: the
// pages draw English and the page translation words it, so the open sheet follows every change,
// back to English too (a small German table is served in place of l10n/de.json).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const GERMAN = {
  "General": "Allgemein",
  "Language": "Sprache",
  "Launch at login": "Beim Anmelden starten",
  "Storage": "Speicher",
  "Keep clips for": "Clips behalten für",
  "Search clipboard": "Zwischenablage durchsuchen",
};

describe("language of the open sheet", () => {
  let preview;
  let browser;
  const errors = [];

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("General and Storage follow German and back to English without being drawn again", async () => {
    const page = await browser.newPage({ viewport: { width: 900, height: 640 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/l10n/de.json", (route) => route.fulfill({ json: GERMAN }));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    const language = (code) => page.evaluate((code) => window.__emit("host-event", { event: "languageChanged", language: code }), code);
    const shown = () => page.locator("#sheet-body").evaluate((body) =>
      [body.querySelector("h2")?.textContent, ...[...body.querySelectorAll(".set-label")].map((label) => label.textContent)]);
    const showing = async (want) => {
      let seen = [];
      await until(async () => {
        seen = await shown();
        return want.every((text) => seen.includes(text));
      }, want.join(", ")).catch(() => assert.fail(`wanted ${want.join(", ")}, shown ${seen.join(", ")}`));
    };

    await language("de");
    await until(async () => (await page.getAttribute("#search", "placeholder")) === "Zwischenablage durchsuchen", "German");
    for (const [id, german, english] of [
      ["general", ["Allgemein", "Sprache", "Beim Anmelden starten"], ["General", "Language", "Launch at login"]],
      ["history", ["Speicher", "Clips behalten für"], ["Storage", "Keep clips for"]],
    ]) {
      await page.evaluate((id) => import("/src/drawer/settings/entry.js").then((m) => m.openSheet(id)), id);
      await showing(german);
      await language("en");
      await showing(english);
      await language("de");
      await showing(german);
    }
    await page.close();
  });
});
