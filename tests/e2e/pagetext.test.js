// What the drawer page writes back from what was typed, in Chromium against the real host: a
// search with dollar signs in the empty state, in English and in German (a small table served in
// place of l10n/de.json), and which searches are worth remembering when emoji are counted.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const FIXTURE = { labels: () => [], vaultLock: () => null, pin: () => null, content: () => null };
const GERMAN = { "No results for “%@”": "Keine Ergebnisse für „%@“", "Search clipboard": "Zwischenablage durchsuchen" };
// Each would be a replacement pattern if put into a text with String.replace.
const TYPED = ["zz$&", "a$'b", "$`x", "$$", "$1"];

const calls = (page) => page.evaluate(() => window.__calls);
const remembered = async (page) =>
  (await calls(page)).filter((c) => c.cmd === "rpc" && c.args.method === "rememberSearch").map((c) => c.args.params.query);

describe("typed text on the drawer page", () => {
  let preview;
  let browser;
  const errors = [];

  async function open() {
    const page = await browser.newPage({ viewport: { width: 1000, height: 500 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/l10n/de.json", (route) => route.fulfill({ json: GERMAN }));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    return page;
  }

  // The empty state's title once the search has been drawn; the last title seen on a timeout.
  async function titleFor(page, typed, want) {
    await page.fill("#search", typed);
    let seen = null;
    try {
      await until(async () => (seen = await page.locator(".empty-title").textContent().catch(() => null)) === want, want);
    } catch {
      // Fall through: the comparison below names what was shown.
    }
    return seen;
  }

  before(async () => {
    // An empty store: every search ends in the empty state.
    preview = await startPreview({ port: 0, fixture: FIXTURE });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("a search with dollar signs shows as typed in the empty state, in English and in German", async () => {
    const page = await open();
    for (const typed of TYPED) {
      const want = `No results for “${typed}”`;
      assert.equal(await titleFor(page, typed, want), want);
    }
    await page.evaluate(() => window.__emit("host-event", { event: "languageChanged", language: "de" }));
    await until(async () => (await page.getAttribute("#search", "placeholder")) === "Zwischenablage durchsuchen", "German");
    for (const typed of TYPED) {
      const want = `Keine Ergebnisse für „${typed}“`;
      assert.equal(await titleFor(page, typed, want), want);
    }
    await page.close();
  });

  it("one emoji alone is not remembered as a search; two are", async () => {
    const page = await open();
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const loaded = async (query) =>
      (await calls(page)).some((c) => c.cmd === "rpc" && c.args.method === "page" && c.args.params.query === query);
    for (const typed of ["😀", "𝒜", "😀😀"]) {
      await page.fill("#search", typed);
      await page.clock.runFor(5_000);
      await until(() => loaded(typed), `the load for ${typed}`);
    }
    await until(async () => (await remembered(page)).length > 0, "rememberSearch");
    assert.deepEqual(await remembered(page), ["😀😀"]);
    await page.close();
  });
});
