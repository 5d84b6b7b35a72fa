// A tour of the pages in one language (tour_de.test.js, tour_ja.test.js), in Chromium against the
// real host with a small history of each kind: every text the tour draws finds its key in ui/l10n/<code>.json. The page module's
// test hook (window.__l10nProbe) collects each text that matched no key; values that a pattern
// matched but had no translation for are printed beside (names belong there, English words do not).
// German comes from the browser's locale with appLanguage "", Japanese from appLanguage "ja".
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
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
const SHOTS = process.env.TOUR_SHOTS ?? "";
const VIEWS = ["all", "frequent", "snippets", "stack", "slots", "emoji", "vault"];
// The action bar's chips that open a panel of the drawer's own; the others paste, type, open or save
// outside the page.
const PANEL_CHIPS = new Set([
  "smart", "fixSpelling", "qrCode", "transform", "editClip", "markdownPreview", "regexTest", "csvTable", "chart",
  "extractText", "scanImage", "decodeQR", "redact",
]);
const tableOf = (code) => JSON.parse(readFileSync(path.join(TABLES, `${code}.json`), "utf8"));

/** Runs in the page before it starts: the hook the page module reports to. */
function installProbe() {
  window.__l10nProbe = { misses: [], values: [] };
}

/**
 * Lets the page finish what a step started: the host calls in flight (the shortcuts panel opens only
 * once the hotkeys are answered), then two frames.
 */
const settle = async (page) => {
  // A call still unanswered by then (text recognition on a loaded machine) is not waited for longer.
  await until(() => page.evaluate(() => !(window.__inFlight > 0)), "the host's answers", 30_000).catch(() => {});
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
};

/**
 * The tour in each of `languages` ([code, browser locale, appLanguage]); `extras` adds the Language
 * menu's case and the screenshots. One file per language, so each has a deadline of its own and ctest
 * runs them side by side.
 */
export function tour(languages, { extras = false } = {}) {
describe(`the tour in ${languages.map(([code]) => code).join(", ")}`, { skip: !existsSync(path.join(TABLES, "de.json")) && "no tables in ui/l10n" }, () => {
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
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    // Clips of each kind, some copied often, one pinned.
    for (const text of [
      "Meeting notes for Thursday", "https://example.com/docs?utm_source=mail", "#3366ff", "ada@example.com",
      "function add(a, b) {\n  return a + b;\n}", "{\"name\": \"Ada\", \"age\": 36}", "+1 555 0100", "42.5",
      "SELECT id FROM clips WHERE pinned = 1;", "name,age\nAda,36\nBob,41\nCy,29", "# Plan\n\n- **first** step\n- second step",
      "1700000000",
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
  async function openDrawer(code, locale, choice) {
    const page = await openPage(code, locale, choice, "");
    await started(page);
    return page;
  }

  /** A page of ui/ (the drawer for ""), its language table loaded. */
  async function openPage(code, locale, choice, file, viewport = { width: 1366, height: 768 }) {
    const context = await browser.newContext({ locale, viewport });
    // A click waits for its element far longer than Playwright's 30 s: two busy cores took longer.
    context.setDefaultTimeout(90_000);
    const page = await context.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installProbe);
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, appLanguage: choice } });
    await page.goto(preview.url + file);
    await until(() => page.evaluate((code) => document.documentElement.lang === code, code), `the language ${code}`);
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
      if (process.env.TOUR_TRACE) console.log("step", name);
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
      ["close settings", closeAll],
      ...["#filters", "#customize", "#tab-menu", "#shortcuts", "#pause", "#appearance", "#layout", "#new-label", "#restore"]
        .map((selector) => [`open ${selector}`, opened((page) => page.click(selector))]),
      ["label menu", opened((page) => page.locator("#chips .chip.label", { hasText: "Work" }).click({ button: "right" }))],
      ["suggestions", opened(async (page) => {
        await page.fill("#search", "is:");
        await until(() => page.locator(".suggest, .suggestions, [role=listbox]").count(), "suggestions", 5_000).catch(() => {});
      })],
      ["empty search", opened(async (page) => {
        await page.fill("#search", "nothing matches zzqx");
        await until(() => page.locator("#grid .empty").count(), "the empty state");
        await page.fill("#search", "");
      })],
      ...cardSteps(),
      ["welcome", opened((page) => page.evaluate(() =>
        import("/src/drawer/panels/welcome.js").then((m) => {
          // It settles when the walkthrough closes: not waited for.
          m.openWalkthrough({ direct: true, xwaylandOnly: false });
        })))],
    ];
  }

  /** Each card's action bar, and each panel its chips open: one card of each kind in the fixture. */
  function cardSteps() {
    const CARDS = 20;
    const bar = async (page, i) => {
      const card = page.locator("#grid .card").nth(i);
      if (!(await card.count())) return false;
      await card.click({ button: "right" });
      await until(() => page.locator(".action-bar").count(), "the action bar");
      return true;
    };
    return Array.from({ length: CARDS }, (_, i) => [`action bar ${i} and its panels`, async (page) => {
      if (!(await bar(page, i))) return;
      const tokens = await page.evaluate((wanted) => [...document.querySelectorAll(".action-bar .action-chip[data-token]")]
        .map((chip) => chip.dataset.token).filter((token) => wanted.includes(token)), [...PANEL_CHIPS]);
      if (process.env.TOUR_TRACE) console.log("  chips", tokens.join(" "));
      await settle(page);
      await closeAll(page);
      for (const token of tokens) {
        await bar(page, i);
        await page.click(`.action-bar .action-chip[data-token="${token}"]`);
        // The panel's module loads on first use; its texts are drawn once it shows.
        await until(() => page.locator(".panel").count(), `the ${token} panel of card ${i}`, 10_000).catch(() => {});
        await settle(page);
        await closeAll(page);
      }
    }]);
  }

  // Escape until no panel, menu, bar or sheet is left: a panel's filter or result takes one first.
  async function closeAll(page) {
    const open = () => page.evaluate(() =>
      document.querySelectorAll(".panel-shade, .panel, .menu, .action-bar, #sheet:not([hidden])").length);
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Escape");
    await settle(page);
    // Closed only when nothing is open twice in a row: a panel whose module or answer came late
    // opens after the first look.
    let quiet = 0;
    await until(async () => {
      if ((await open()) === 0) {
        quiet += 1;
        if (quiet === 2) return true;
      } else {
        quiet = 0;
        await page.keyboard.press("Escape");
      }
      await settle(page);
      return false;
    }, "everything closed", 20_000);
  }

  /** A step that opens something, lets it draw, then closes what is open. */
  const opened = (open) => async (page) => {
    await open(page);
    await settle(page);
    await closeAll(page);
  };

  /** The Notes window's views; `code`'s table finds the buttons by their translated titles. */
  function notesSteps(code) {
    const table = code === "en" ? {} : tableOf(code);
    const T = (text) => table[text] ?? text;
    const escape = async (page) => {
      await settle(page);
      await page.keyboard.press("Escape");
      await settle(page);
    };
    const more = (item) => async (page) => {
      await page.click(`.nb-tools [title="${T("More")}"]`);
      await page.locator(".menu-item", { hasText: T(item) }).first().click();
      await until(() => page.locator(".panel, .menu[role=menu], .nb-graph-canvas, .share-panel").count(), item, 5_000).catch(() => {});
      await escape(page);
    };
    return [
      ["start", async (page) => {
        await until(() => page.evaluate(() => window.__calls.some((c) => c.cmd === "notes_ready")), "notes_ready");
      }],
      ["each filter", async (page) => {
        const filters = page.locator(".nb-filter");
        for (let i = 0; i < (await filters.count()); i += 1) {
          await filters.nth(i).click();
          await settle(page);
        }
        await page.click('.nb-filter[data-filter="all"]');
      }],
      ["sort menu", async (page) => {
        await page.click(".nb-sort");
        await escape(page);
      }],
      ["a search with no note", async (page) => {
        await page.fill(".nb-search input", "nothing matches zzqx");
        await until(() => page.locator(".nb-empty").count(), "no notes");
        await page.fill(".nb-search input", "");
        await until(() => page.locator(".nb-card").count(), "the notes again");
      }],
      ["the note read", async (page) => {
        await page.locator(".nb-card", { hasText: "Shopping" }).click();
        await page.waitForSelector(".nb-read");
      }],
      ["the note edited, side by side", async (page) => {
        await page.click(".nb-mode");
        await page.waitForSelector("textarea.nb-editor");
        await page.click(`.nb-tools [title="${T("Side by side")}"]`);
        await settle(page);
        await page.click(".nb-mode");
        await page.waitForSelector(".nb-read");
      }],
      ["tags", async (page) => {
        await page.click(`.nb-tools [title="${T("Tags")}"]`);
        await escape(page);
      }],
      ["more menu", async (page) => {
        await page.click(`.nb-tools [title="${T("More")}"]`);
        await escape(page);
      }],
      ...["Outline", "Versions", "Share Link", "Shared Links", "Open Graph"].map((item) => [`more: ${item}`, more(item)]),
      ["from a template", async (page) => {
        await page.click(".nb-from-template");
        await until(() => page.locator(".templates-panel").count(), "the templates");
        await escape(page);
      }],
      ["diagrams and a new one", async (page) => {
        await page.click('.nb-filter[data-filter="diagrams"]');
        await page.click(".nb-new");
        await until(() => page.locator(".dg-start").count(), "Start a diagram");
        await settle(page);
        await page.locator(".dg-starter").first().click();
        await until(() => page.locator(".dg").count(), "the diagram editor");
        await settle(page);
        await page.click(`.dg-bar [title="${T("Add a shape")}"]`);
        await escape(page);
      }],
    ];
  }

  function paletteSteps() {
    return [["start", async (page) => {
      await until(() => page.evaluate(() => window.__calls.some((c) => c.cmd === "palette_resize")), "the palette's fit");
    }]];
  }

  if (extras) it("the Language menu: 日本語 is saved, the open sheet follows the push, the shell gets ja.json", async () => {
    const page = await openDrawer("en", "en-US", "");
    await sheet("general")(page);
    await page.locator("#sheet-body .set-menu-button").click();
    await page.locator(".menu .menu-item", { hasText: "日本語" }).click();
    await until(async () => (await host("settings")).appLanguage === "ja", "appLanguage ja");
    await page.evaluate(() => window.__emit("host-event", { event: "languageChanged", language: "ja" }));
    const ja = JSON.parse(readFileSync(path.join(TABLES, "ja.json"), "utf8"));
    await until(() => page.locator("#sheet-body h2").textContent().then((text) => text === ja.General), "General in Japanese");
    const handed = await page.evaluate(() => window.__calls.filter((c) => c.cmd === "set_language").map((c) => c.args.table));
    assert.deepEqual(handed.at(-1), ja);
    await page.context().close();
    await host("setSetting", { key: "appLanguage", value: "" });
  });

  if (extras) it("screenshots of the drawer, General and Notes", { skip: !SHOTS && "TOUR_SHOTS names no folder" }, async () => {
    for (const [code, locale, choice] of [["de", "de-DE", ""], ["ja", "en-US", "ja"], ["ru", "en-US", "ru"]]) {
      const page = await openDrawer(code, locale, choice);
      await settle(page);
      await page.screenshot({ path: `${SHOTS}/drawer-${code}.png` });
      if (code === "de") {
        await sheet("general")(page);
        await settle(page);
        await page.screenshot({ path: `${SHOTS}/general-de.png` });
      }
      await page.context().close();
    }
    const notes = await openPage("ja", "en-US", "ja", "notes.html", { width: 1100, height: 720 });
    await notesSteps("ja")[0][1](notes);
    await settle(notes);
    await notes.screenshot({ path: `${SHOTS}/notes-ja.png` });
    await notes.context().close();
  });

  for (const [code, locale, choice] of languages) {
    it(`${code}: every text of the tour has a key`, async () => {
      const page = await openDrawer(code, locale, choice);
      const { misses, values } = await walk(page, tourSteps());
      for (const [file, steps] of [["notes.html", notesSteps(code)], ["palette.html", paletteSteps()]]) {
        const other = await openPage(code, locale, choice, file);
        const more = await walk(other, steps);
        for (const [text, where] of more.misses) misses.set(text, misses.get(text) ?? `${file} ${where}`);
        for (const [value, where] of more.values) values.set(value, values.get(value) ?? `${file} ${where}`);
        await other.context().close();
      }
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
}
