// The page translation in the drawer with 200 cards, in Chromium against the real host:
// - switching to German with General open in the settings sheet: "Deutsch" picked from the Language
//   menu writes `appLanguage`, and the time runs from the host's push reaching the page until the
//   sheet, a card and the search field read German, the sheet shows the write, and the module has
//   handed the shell its table (goal 100 ms or less); the next drawn frame is printed beside;
// - one search keystroke ("n", 200 cards to 100, sheet closed) in English and in German on the same
//   page, each after one untimed keystroke, in turns (German first on even loads): from the key to
//   the redrawn cards reading their language, and the part after the host's last answer (the redraw
//   itself, where the German lookups run): goal German within 10 % of English for the redraw;
// - the module's compile of the German table, as at start.
// Medians of 10 page loads; every figure with the load average and the cores.
//
//   QM_HOST_BINARY=build/bin/quillmoor-host QM_UI_DIR=$PWD/ui node bench/l10n_switch.js
import { createRequire } from "node:module";
import os from "node:os";

import { startPreview } from "../tests/e2e/server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "../tests/e2e/standin.js";

const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const LOADS = 10;
const CARDS = 200;
const SWITCH_GOAL_MS = 100;
const SEARCH_GOAL = 1.1; // German over English
const KEY = "n";
const WORDS = { en: "chars", de: "Zeichen" }; // in every card's meta line

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const load = () => `load average ${os.loadavg().map((n) => n.toFixed(2)).join(" ")}; cores ${os.cpus().length}`;

// Four kinds of clip; the key's letter is in the texts and the code only.
function clipText(i) {
  switch (i % 4) {
    case 0: return `https://example.com/page/${i}`;
    case 1: return `#${((i * 2654435761) >>> 8).toString(16).padStart(6, "0").slice(0, 6)}`;
    case 2: return `function f${i}() { return ${i}; }`;
    default: return `Meeting notes ${i}: bring the report`;
  }
}

/**
 * Runs in the page after the stand-in, as the shell's side of it: every host push the preview
 * server relays reaches the page as a "host-event", and the time each arrived is kept. Also keeps
 * the time of the last key pressed.
 */
function relayPushes() {
  window.__pushes = [];
  const stream = new EventSource("/events");
  window.__relayOpen = new Promise((resolve) => stream.addEventListener("open", resolve, { once: true }));
  stream.addEventListener("message", (message) => {
    const push = JSON.parse(message.data);
    window.__pushes.push({ push, t: performance.now() });
    window.__emit("host-event", push);
  });
  // The shell's invoke serialises its message; the stand-in would copy the whole table into its
  // record of calls as well, which the shell does not.
  const invoke = window.__QUILLMOOR__.core.invoke;
  window.__shellTables = [];
  window.__QUILLMOOR__.core.invoke = (cmd, args) => {
    if (cmd !== "set_language") return invoke(cmd, args);
    JSON.stringify(args);
    window.__shellTables.push({ table: args.table, t: performance.now() });
    return Promise.resolve(null);
  };
  window.addEventListener("keydown", (event) => { window.__keyAt = event.timeStamp; }, true);
  // Whether the cards are `count` and a card's meta line holds `word`.
  window.__cardsRead = ({ count, word }) => {
    const cards = document.querySelectorAll("#grid .card");
    return cards.length === count && (cards[0].querySelector(".meta")?.textContent.includes(word) ?? false);
  };
  // Checks `ready` once per task (so the microtasks before it, the module's observer among them,
  // have run), and keeps the time it first held; null past the deadline.
  window.__when = (ready, deadlineMs = 30_000) => new Promise((resolve) => {
    const end = performance.now() + deadlineMs;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (ready() || now > end) {
        channel.port1.close();
        resolve(now > end ? null : now);
      } else {
        channel.port2.postMessage(null);
      }
    };
    channel.port2.postMessage(null);
  });
}

const cardsRead = (page, count, word) => page.evaluate((ask) => window.__cardsRead(ask), { count, word });

const preview = await startPreview({ port: 0 });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
const times = { switch: [], drawn: [], compile: [], key: { en: [], de: [] }, redraw: { en: [], de: [] } };
const loads = {};
const note = (what) => (loads[what] = load());
let tableSize = "";
let failed = false;
let matches = 0;

async function openDrawer() {
  await preview.call("setSetting", { key: "appLanguage", value: "en" });
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  page.on("pageerror", (error) => {
    failed = true;
    console.error("the page threw:", error.message);
  });
  await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
  await page.addInitScript(relayPushes);
  await page.goto(preview.url);
  await started(page);
  await page.evaluate(() => window.__relayOpen);
  await until(() => cardsRead(page, CARDS, "chars"), "the cards");
  return page;
}

// One keystroke of the key into the search field: from the key to the redrawn cards, and from the
// host's last answer to them. Then Backspace, untimed, back to every card.
async function keystroke(page, word, matches) {
  await page.evaluate(() => performance.clearResourceTimings());
  await page.evaluate((ask) => {
    window.__waiting = window.__when(() => window.__cardsRead(ask));
  }, { count: matches, word });
  await page.keyboard.press(KEY);
  const done = await page.evaluate(() => window.__waiting);
  if (done === null) throw new Error(`the search did not redraw reading "${word}"`);
  const got = await page.evaluate((done) => {
    const answers = performance.getEntriesByType("resource")
      .filter((entry) => entry.name.endsWith("/rpc") && entry.responseEnd <= done)
      .map((entry) => entry.responseEnd);
    return { key: done - window.__keyAt, redraw: done - Math.max(...answers) };
  }, done);
  await page.keyboard.press("Backspace");
  await until(() => cardsRead(page, CARDS, word), "every card again");
  return got;
}

// A change of language as the shell would bring it, untimed: the setting, its push, the page read.
async function language(page, code) {
  await preview.call("setSetting", { key: "appLanguage", value: code });
  await until(() => cardsRead(page, CARDS, WORDS[code]), `the cards in ${code}`);
}

// A keystroke's times in a language, after one untimed keystroke in it.
async function searchIn(page, code) {
  await keystroke(page, WORDS[code], matches);
  const got = await keystroke(page, WORDS[code], matches);
  times.key[code].push(got.key);
  times.redraw[code].push(got.redraw);
}

try {
  for (let i = 0; i < CARDS; i++) {
    const answer = await preview.call("copied", { text: clipText(i), source: "org.gnome.TextEditor" });
    if ("error" in answer) throw new Error(`copied: ${answer.error}`);
  }
  const found = await preview.call("page", { query: KEY, limit: CARDS });
  matches = found.result.length;

  // The compile, on fresh pages in English: the table's first compile, as at start.
  for (let i = 0; i < LOADS; i++) {
    const page = await openDrawer();
    const got = await page.evaluate(async () => {
      const { compileTable } = await import("/src/kit/l10n.js");
      const table = await (await fetch("l10n/de.json")).json();
      const t0 = performance.now();
      const compiled = compileTable(table);
      const t1 = performance.now();
      return { ms: t1 - t0, keys: compiled.exact.size, patterns: compiled.patterns.length };
    });
    times.compile.push(got.ms);
    tableSize = `${got.keys} keys, ${got.patterns} patterns`;
    await page.close();
  }
  note("compile");

  for (let i = 0; i < LOADS; i++) {
    const page = await openDrawer();
    await page.evaluate(() => import("/src/drawer/settings/entry.js").then((m) => m.openSheet("general")));
    await until(() => page.evaluate(() => document.querySelector("#sheet-body h2")?.textContent === "General"), "General");
    await page.click("#sheet-body .set-menu-button");
    const item = page.locator(".menu[role=menu] .menu-item", { hasText: "Deutsch" });
    await item.waitFor();
    await page.evaluate(() => {
      const german = () =>
        window.__shellTables.some((handed) => handed.table.General === "Allgemein") &&
        document.querySelector("#sheet-body h2")?.textContent === "Allgemein" &&
        document.querySelector("#sheet-body .set-menu-name")?.textContent === "Deutsch" &&
        document.getElementById("search").placeholder === "Zwischenablage durchsuchen" &&
        (document.querySelector("#grid .card .meta")?.textContent.includes("Zeichen") ?? false);
      window.__waiting = window.__when(german).then(async (done) => {
        if (done === null) return null;
        const push = window.__pushes.find((p) => p.push.event === "languageChanged" && p.push.language === "de");
        // The next drawn frame: a message posted from the frame's callback runs once it is drawn.
        const drawn = await new Promise((resolve) => requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now());
          channel.port2.postMessage(null);
        }));
        return { switch: done - push.t, drawn: drawn - push.t };
      });
    });
    await item.click();
    const switched = await page.evaluate(() => window.__waiting);
    if (switched === null) throw new Error("the page did not read German");
    times.switch.push(switched.switch);
    times.drawn.push(switched.drawn);
    note("switch");

    await page.keyboard.press("Escape");
    await until(() => page.evaluate(() => document.getElementById("sheet").hidden), "the sheet closed");
    await page.focus("#search");
    let shown = "de";
    for (const code of i % 2 ? ["en", "de"] : ["de", "en"]) {
      if (code !== shown) await language(page, (shown = code));
      await searchIn(page, code);
    }
    note("search");
    await page.close();
  }
} finally {
  await browser.close();
  await preview.close();
}

const ms = (values) => `${median(values).toFixed(2)} ms`;
const verdict = (ok) => {
  failed ||= !ok;
  return ok ? "ok" : "SLOW";
};
const switchMs = median(times.switch);
console.log(`switch to German, push to page read German: median ${ms(times.switch)} over ${LOADS} loads ` +
  `(goal ${SWITCH_GOAL_MS} ms) ${verdict(switchMs <= SWITCH_GOAL_MS)}; ${loads.switch}`);
console.log(`switch to German, push to the next drawn frame: median ${ms(times.drawn)}; ${loads.switch}`);
for (const part of ["key", "redraw"]) {
  const ratio = median(times[part].de) / median(times[part].en);
  const what = part === "key" ? "key to redrawn cards" : "host's answer to redrawn cards";
  const goal = part === "redraw" ? ` (goal ${SEARCH_GOAL.toFixed(2)}) ${verdict(ratio <= SEARCH_GOAL)}` : "";
  console.log(`search keystroke, ${what}: English ${ms(times[part].en)}, German ${ms(times[part].de)}, ` +
    `German/English ${ratio.toFixed(2)}${goal}; ${loads.search}`);
}
console.log(`German table compile: median ${ms(times.compile)} (${tableSize}); ${loads.compile}`);
console.log(`${CARDS} cards; the search "${KEY}" leaves ${matches}`);
process.exitCode = failed ? 1 : 0;
