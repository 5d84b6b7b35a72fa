// The Stats and Sessions pages in Chromium against the real host, with a recording stand-in for the
// shell. Each page is mounted alone into the drawer's sheet, with a redraw that draws it again.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-stats";

describe("stats and sessions pages", () => {
  let preview;
  let browser;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  // `refuse` maps a host method to an error the preview answers in place of the host's.
  async function open(pageName, refuse = {}) {
    const page = await browser.newPage({ viewport: { width: 760, height: 900 } });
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
    const drawn = await page.evaluate(async (name) => {
      const stats = await import("/src/drawer/settings/stats.js");
      window.__draws = 0;
      window.__notes = [];
      (await import("/src/drawer/events.js")).on("note", (note) => window.__notes.push(note.message));
      window.__redraw = async () => {
        const elements = await stats[name](window.__redraw);
        document.getElementById("sheet-body").replaceChildren(...elements);
        window.__draws += 1;
      };
      document.getElementById("sheet").hidden = false;
      try {
        await window.__redraw();
        return true;
      } catch {
        return false;
      }
    }, pageName);
    return { page, drawn };
  }

  async function redrawn(page, act) {
    const draws = await page.evaluate(() => window.__draws);
    await act();
    await until(async () => (await page.evaluate(() => window.__draws)) > draws, "a redraw");
  }

  const texts = (locator) => locator.allTextContents();

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("an empty history shows only the overview and its note; a failed stats call draws nothing", async () => {
    const { page, drawn } = await open("statsPage");
    assert.ok(drawn);
    assert.deepEqual(await texts(page.locator(".set-group-title")), ["Overview"]);
    assert.equal(await page.locator(".set-note").textContent(), "No clips yet. Start copying and your stats will fill in.");
    await page.close();

    const refused = await open("statsPage", { stats: "The store is busy." });
    assert.equal(refused.drawn, false);
    await refused.page.close();
  });

  it("the stats page draws the host's figures", async () => {
    for (const [text, source] of [["alpha", "Editor"], ["https://example.com/x", "Browser"], ["beta", "Editor"]]) {
      await call("copied", { text, source });
    }
    const first = await call("page", { query: "alpha", limit: 200 });
    await call("use", { id: first[0].id });
    const { page, drawn } = await open("statsPage");
    assert.ok(drawn);
    assert.deepEqual(await texts(page.locator(".set-group-title")),
      ["Overview", "Last 30 days", "Copy activity", "Most-copied-from apps", "Clips by type", "Most reused clips"]);
    const tile = (n) => page.locator(".stats-tile").nth(n);
    assert.deepEqual(await texts(tile(0).locator("div")), ["Clips saved", "3", "Kept until you delete them"]);
    assert.deepEqual(await texts(tile(1).locator("div")), ["Captured today", "3", "Daily average: 3"]);
    assert.equal(await tile(2).locator(".stats-tile-detail").textContent(), "Same as the week before");
    assert.equal(await page.locator(".stats-day").count(), 30);
    assert.equal(await page.locator(".stats-day.today").getAttribute("title"), `${(await call("stats")).perDay[29].day}: 3 clips`);
    assert.equal(await page.locator(".stats-heat-cell").count(), 7 * 24);
    assert.match(await page.locator(".set-note").first().textContent(), /^Total: 3 {3}· {3}Busiest day: [A-Z][a-z]{2} \d+ \(3\)$/);
    assert.deepEqual(await texts(page.locator(".stats-barrow-name")), ["Editor", "Browser", "Text", "Link", "alpha"]);
    assert.deepEqual(await texts(page.locator(".stats-barrow-value")), ["2", "1", "66%", "33%", "1×"]);
    await page.screenshot({ path: `${SHOTS}/stats.png`, fullPage: true });
    await page.close();
  });

  it("the sessions page opens a sitting, copies it as one, saves and removes it", async () => {
    const { page, drawn } = await open("sessionsPage");
    assert.ok(drawn);
    const sitting = page.locator(".sitting");
    assert.equal(await sitting.count(), 1);
    assert.match(await sitting.locator(".sitting-title").textContent(), /^Today \d\d:\d\d to \d\d:\d\d$/);
    assert.equal(await sitting.locator(".sitting-meta").textContent(), "3 clips   ·   Editor");
    assert.equal(await sitting.locator(".sitting-body").isVisible(), false);

    await sitting.locator(".sitting-head").click();
    assert.deepEqual(await texts(sitting.locator(".sitting-clip")), ["alpha", "https://example.com/x", "beta"]);
    await sitting.getByRole("button", { name: "Copy all as one" }).click();
    await until(() => page.evaluate(() => window.__notes.includes("Copied 3 clips as one")), "the copy note");
    const copies = await page.evaluate(() => window.__calls.filter((c) => c.cmd === "copy").map((c) => c.args.text));
    assert.deepEqual(copies, ["alpha\nhttps://example.com/x\nbeta"]);
    await page.screenshot({ path: `${SHOTS}/sessions-open.png`, fullPage: true });

    await redrawn(page, () => sitting.getByRole("button", { name: "Save this session" }).click());
    assert.ok(await page.evaluate(() => window.__notes.includes("Session saved")));
    assert.deepEqual(await texts(page.locator(".set-group-title")), ["Saved sessions", "Recent"]);
    assert.equal(await page.locator(".set-note").last().textContent(), "No other sittings yet.");
    assert.equal(await page.locator(".sitting .sitting-meta").textContent(), "3 clips");
    const saved = await call("savedSessions");
    assert.equal(saved.length, 1);
    await page.screenshot({ path: `${SHOTS}/sessions-saved.png`, fullPage: true });

    await redrawn(page, () => page.getByRole("button", { name: "Remove from saved sessions" }).click());
    assert.deepEqual(await call("savedSessions"), []);
    assert.equal(await page.locator(".set-group-title").count(), 0);
    assert.equal(await page.locator(".sitting").count(), 1);
    await page.close();
  });

  it("an open sitting stays open across redraws, one at a time", async () => {
    const { page } = await open("sessionsPage");
    await page.locator(".sitting-head").click();
    await redrawn(page, () => page.evaluate(() => window.__redraw()));
    assert.equal(await page.locator(".sitting.open").count(), 1);
    await page.locator(".sitting-head").click();
    assert.equal(await page.locator(".sitting.open").count(), 0);
    await page.close();
  });

  it("the settings sheet draws both pages from its own table", async () => {
    const { page } = await open("sessionsPage");
    await page.evaluate(() => document.getElementById("sheet-body").replaceChildren());
    for (const [id, part] of [["sessions", ".sitting"], ["stats", ".stats-tile"]]) {
      await page.evaluate(async (which) => (await import("/src/drawer/settings/entry.js")).openSheet(which), id);
      await page.locator(`#sheet ${part}`).first().waitFor();
      await page.screenshot({ path: `${SHOTS}/sheet-${id}.png` });
    }
    await page.close();
  });
});
