// A change of language while the settings sheet is open, in Chromium against the real host: the
// pages draw English and the page translation words it, so the open sheet follows every change,
// back to English too (small German and Japanese tables are served in place of the real ones).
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

const STATS_GERMAN = { ...GERMAN, "Stats": "Statistik", "Total: %@": "Gesamt: %@", "Busiest day: %@": "Aktivster Tag: %@" };
const NOTES_GERMAN = { "Edited %@": "Bearbeitet: %@", "%@ words": "%@ Wörter", "%@ characters": "%@ Zeichen" };
const JAPANESE = { "General": "一般", "Language": "言語", "Search clipboard": "クリップボードを検索" };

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

  /** A page of ui/ ("" the drawer) with tables served by `routes`, the lookup probe set if asked. */
  async function openPage(file, routes, probe = false, viewport = { width: 900, height: 640 }) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    for (const [code, route] of Object.entries(routes)) await page.route(`**/l10n/${code}.json`, route);
    if (probe) await page.addInitScript(() => { window.__l10nProbe = { misses: [], values: [], looked: [] }; });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url + file);
    return page;
  }
  async function openGeneral(routes, probe) {
    const page = await openPage("", routes, probe);
    await started(page);
    await page.evaluate(() => import("/src/drawer/settings/entry.js").then((m) => m.openSheet("general")));
    await until(async () => (await page.textContent("#sheet-body h2")) === "General", "General");
    return page;
  }
  const emitLanguage = (page, code) =>
    page.evaluate((code) => window.__emit("host-event", { event: "languageChanged", language: code }), code);
  const heading = (page) => page.textContent("#sheet-body h2");

  it("General and Storage follow German and back to English without being drawn again", async () => {
    const page = await openPage("", { de: (route) => route.fulfill({ json: GERMAN }) });
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    const language = (code) => emitLanguage(page, code);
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

  it("of two changes close together the later one wins, though the earlier table loads last", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const page = await openGeneral({
      de: (route) => held.then(() => route.fulfill({ json: GERMAN })),
      ja: (route) => route.fulfill({ json: JAPANESE }),
    });
    const germanServed = page.waitForResponse("**/l10n/de.json");
    await emitLanguage(page, "de");
    await emitLanguage(page, "ja");
    await until(async () => (await heading(page)) === "一般", "Japanese");
    release();
    await germanServed;
    // Past the German table's arrival and the tasks after it, the page stays Japanese.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await heading(page), "一般");
    assert.equal(await page.getAttribute("#search", "placeholder"), "クリップボードを検索");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ja");
    await page.close();
  });

  it("looks up what the pages draw, never its own writes coming back", async () => {
    const page = await openGeneral({ de: (route) => route.fulfill({ json: GERMAN }) }, true);
    await emitLanguage(page, "de");
    await until(async () => (await heading(page)) === "Allgemein", "German");
    // A redraw of the sheet in German: new English nodes, looked up (or remembered) again.
    await page.evaluate(() => import("/src/drawer/settings/entry.js").then((m) => m.openSheet("history")));
    await until(async () => (await heading(page)) === "Speicher", "Storage in German");
    const looked = await page.evaluate(() => window.__l10nProbe.looked);
    const texts = looked.map(([text]) => text);
    assert.ok(texts.includes("General") && texts.includes("Storage"), `looked up: ${texts.join(" | ")}`);
    const ownWrites = texts.filter((text) => Object.values(GERMAN).includes(text));
    assert.deepEqual(ownWrites, [], "German the module wrote was looked up again");
    const once = new Set(looked.map(([text, deep]) => `${deep} ${text}`));
    assert.equal(once.size, looked.length, "a text was looked up afresh twice in one language");
    await page.close();
  });

  it("Stats writes its day and numbers as the language does, and draws them again on a change", async () => {
    const copied = await preview.call("copied", { text: "a clip for today's count", source: "org.gnome.TextEditor" });
    assert.ok(!("error" in copied), JSON.stringify(copied));
    const page = await openGeneral({ de: (route) => route.fulfill({ json: STATS_GERMAN }) });
    await page.evaluate(() => import("/src/drawer/settings/entry.js").then((m) => m.openSheet("stats")));
    // Today as the browser's own formats write it (its CLDR data may differ from node's).
    const days = await page.evaluate(() => Object.fromEntries(["en", "de"].map((code) =>
      [code, new Intl.DateTimeFormat(code, { month: "short", day: "numeric" }).format(new Date())])));
    const day = (code) => days[code];
    const total = () => page.evaluate(() => document.querySelector(".stats-total")?.textContent ?? "");
    const showing = async (want) => {
      let seen = "";
      await until(async () => (seen = await total()).includes(want), want)
        .catch(() => assert.fail(`wanted "${want}" in "${seen}"`));
    };
    const numberNow = () => page.evaluate(() => import("/src/kit/l10n.js").then((m) => m.formatNumber(1204.5)));
    await showing(`Busiest day: ${day("en")}`);
    assert.equal(await numberNow(), "1,204.5");
    await emitLanguage(page, "de");
    await showing(`Aktivster Tag: ${day("de")}`);
    assert.notEqual(day("de"), day("en"));
    assert.equal(await numberNow(), "1.204,5");
    await emitLanguage(page, "en");
    await showing(`Busiest day: ${day("en")}`);
    await page.close();
  });

  it("the Notes window writes the open note's and the list's times in the new language", async () => {
    const saved = await preview.call("noteSave", { id: null, title: "Times", content: "# Times\n\nsome words\n", force: true });
    assert.ok(!("error" in saved), JSON.stringify(saved));
    const page = await openPage("notes.html", { de: (route) => route.fulfill({ json: NOTES_GERMAN }) }, false,
      { width: 1100, height: 720 });
    await page.locator(".nb-card", { hasText: "Times" }).click();
    await page.waitForSelector(".nb-foot");
    // The note was saved a moment ago: both places show its time of day.
    const listed = await preview.call("notesList", { query: "", filter: "all", sort: "modified" });
    const modified = (listed.result?.items ?? listed.result ?? []).find((item) => item.id === saved.result.id)?.modifiedAt;
    assert.ok(modified, `the note in the list: ${JSON.stringify(listed).slice(0, 300)}`);
    const times = await page.evaluate((ms) => Object.fromEntries(["en", "de"].map((code) =>
      [code, new Intl.DateTimeFormat(code, { hour: "2-digit", minute: "2-digit" }).format(new Date(ms))])), modified);
    const shown = () => page.evaluate(() => ({
      foot: document.querySelector(".nb-foot")?.textContent ?? "",
      card: document.querySelector(".nb-card .nb-card-time")?.textContent ?? "",
    }));
    const showing = async (foot, card) => {
      let seen = {};
      await until(async () => {
        seen = await shown();
        return seen.foot.includes(foot) && seen.card === card;
      }, foot).catch(() => assert.fail(`wanted "${foot}" and "${card}", shown ${JSON.stringify(seen)}`));
    };
    await showing(`Edited ${times.en}`, times.en);
    await emitLanguage(page, "de");
    await showing(`Bearbeitet: ${times.de}`, times.de);
    await emitLanguage(page, "en");
    await showing(`Edited ${times.en}`, times.en);
    await page.close();
  });
});
