// A tour of the pages in German and Japanese, in Chromium against the real host with a small history
// of each kind: every text the tour draws finds its key in ui/l10n/<code>.json. The page module's
// test hook (window.__l10nProbe) collects each text that matched no key; values that a pattern
// matched but had no translation for are printed beside (names belong there, English words do not).
// German comes from the browser's locale with appLanguage "", Japanese from appLanguage "ja".
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const TABLES = path.resolve(here, "../../ui/l10n");
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
const SHEETS = ["sessions", "stats", "general", "shortcuts", "actions", "look", "hover", "rules", "privacy", "history", "backups", "about"];
const VIEWS = ["all", "frequent", "snippets", "stack", "slots", "emoji", "vault"];

/** Runs in the page before it starts: the hook the page module reports to. */
function installProbe() {
  window.__l10nProbe = { misses: [], values: [] };
}

/** Lets the page finish what a step started: its loads, then two frames. */
const settle = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

describe("the tour in German and Japanese", { skip: !existsSync(path.join(TABLES, "de.json")) && "no tables in ui/l10n" }, () => {
  let preview;
  let browser;
  const errors = [];
  const labels = {};

  const host = async (method, params = {}) => {
    const answer = await preview.call(method, params);
    assert.equal(answer.error, undefined, `${method}: ${answer.error}`);
    return answer.result;
  };

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    // Clips of each kind, some copied often, one pinned.
    for (const text of [
      "Meeting notes for Thursday", "https://example.com/docs?utm_source=mail", "#3366ff", "ada@example.com",
      "function add(a, b) {\n  return a + b;\n}", "{\"name\": \"Ada\", \"age\": 36}", "+1 555 0100", "42.5",
      "SELECT id FROM clips WHERE pinned = 1;",
    ]) {
      await host("copied", { text });
    }
    for (let i = 0; i < 3; i += 1) await host("copied", { text: "often copied" });
    const pinned = await host("copied", { text: "kept on top" });
    await host("pin", { id: pinned.id, on: true });
    await host("copied", { text: "/home/ada/report.pdf", files: ["/home/ada/report.pdf"] });
    const incoming = path.join(preview.dataDir, "incoming", "1-1.png");
    await mkdir(path.dirname(incoming), { recursive: true });
    await writeFile(incoming, PIXEL);
    await host("copiedPicture", { path: incoming, width: 1, height: 1 });
    // Labels, one named as a settings word: its name stays as written.
    for (const name of ["Settings", "Work"]) labels[name] = (await host("createLabel", { name })).id;
    await host("addToLabel", { labelId: labels.Settings, clipId: pinned.id });
    await host("saveSnippet", { name: "Greeting", keyword: "gr;", group: "", body: "Dear {Name=friend}, thanks." });
    await host("slotSave", { slot: 1, text: "slot one text" });
    await host("stackCollect", { on: true });
    await host("copied", { text: "stacked copy" });
    await host("setSetting", { key: "capturePaused", value: true });
    await host("noteSave", { id: null, title: "Shopping", content: "# Shopping\n\n- [ ] milk\n- [x] bread\n", force: true, tags: ["home"] });
    await host("setSetting", { key: "vaultDetection", value: false });
    await host("vaultSetUp", { password: "correct horse battery" });
    await host("vaultSaveCard", { label: "Travel", name: "Ada L", number: "4111111111111111", expiry: "12/30", cvv: "", notes: "" });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  /**
   * The drawer in a browser speaking `locale`, with appLanguage `choice`.
   * @returns {Promise<import("playwright-core").Page>}
   */
  async function openDrawer(locale, choice) {
    const context = await browser.newContext({ locale, viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installProbe);
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, appLanguage: choice } });
    await page.goto(preview.url);
    await started(page);
    return page;
  }

  /** The texts a step left without a key, and the values printed beside. */
  async function walk(page, steps) {
    const misses = new Map();
    const values = new Map();
    for (const [name, step] of steps) {
      await page.evaluate(() => {
        window.__l10nProbe.misses.length = 0;
        window.__l10nProbe.values.length = 0;
      });
      await step(page);
      await settle(page);
      const found = await page.evaluate(() => window.__l10nProbe);
      for (const text of found.misses) misses.set(text, misses.get(text) ?? name);
      for (const [value, text] of found.values) values.set(value, values.get(value) ?? `${name}: ${text}`);
    }
    return { misses, values };
  }

  const drawer = (view) => async (page) => {
    await page.evaluate((view) => import("/src/drawer/page.js").then((m) => m.go(view)), view);
  };
  const sheet = (id) => async (page) => {
    await page.evaluate((id) => import("/src/drawer/settings/entry.js").then((m) => m.openSheet(id)), id);
    await page.waitForSelector("#sheet-body h2");
  };

  function tourSteps() {
    return [
      ["start", async () => {}],
      ...VIEWS.map((view) => [`view ${view}`, drawer(view)]),
      ...Object.entries(labels).map(([name, id]) => [`label ${name}`, drawer(`label:${id}`)]),
      ["view all again", drawer("all")],
      ...SHEETS.map((id) => [`settings ${id}`, sheet(id)]),
    ];
  }

  for (const [code, locale, choice] of [["de", "de-DE", ""], ["ja", "en-US", "ja"]]) {
    it(`${code}: every text of the tour has a key`, async () => {
      const page = await openDrawer(locale, choice);
      assert.equal(await page.evaluate(() => document.documentElement.lang), code);
      const { misses, values } = await walk(page, tourSteps());
      if (values.size) {
        console.log(`${code}: values with letters and no translation (names are fine here):`);
        for (const [value, where] of values) console.log(`  ${JSON.stringify(value)}  (${where})`);
      }
      const listed = [...misses].map(([text, where]) => `${where}: ${JSON.stringify(text)}`);
      assert.deepEqual(listed, [], `${code}: texts with no key`);
      await page.context().close();
    });
  }
});
