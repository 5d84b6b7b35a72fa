// The Quick Palette page in Chromium against the real host, with the recording stand-in for the shell:
// its sections and empty text, counts, a hostile clip drawn as text, the copy's chip and header
// messages on a fake clock, reloading on a push, fitting the window, a sensitive clip masked and the
// close button.
// PALETTE_SHOTS, when set, keeps a picture of the page there.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = process.env.PALETTE_SHOTS ?? "";
const HOSTILE = "<img src=x onerror=window.__ran=1>";

const commands = (page, cmd) =>
  page.evaluate((c) => window.__calls.filter((call) => call.cmd === c).map((call) => call.args), cmd);
const rpcs = (page, method) =>
  page.evaluate((m) => window.__calls.filter((c) => c.cmd === "rpc" && c.args.method === m).map((c) => c.args.params ?? {}), method);
const drawn = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".palette-rows > *")].map((e) =>
      e.classList.contains("palette-row")
        ? [e.querySelector(".palette-text").textContent, e.querySelector(".palette-count")?.textContent ?? ""]
        : [e.className, e.textContent],
    ),
  );
const title = (page) => page.evaluate(() => document.querySelector(".palette-title").textContent);

describe("the Quick Palette page", () => {
  let preview;
  let browser;
  const errors = [];

  const host = async (method, params) => {
    const answer = await preview.call(method, params);
    assert.equal(answer.error, undefined, method);
    return answer.result;
  };
  const copyTimes = async (text, times) => {
    let id;
    for (let i = 0; i < times; i += 1) id = (await host("copied", { text })).id ?? id;
    return id;
  };

  async function open() {
    const page = await browser.newPage({ viewport: { width: 300, height: 400 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, {});
    await page.goto(preview.url + "palette.html");
    await until(() => commands(page, "palette_resize").then((c) => c.length > 0), "the first fit");
    return page;
  }

  before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("shows the empty text alone, then sections with counts above 1 once a push says clips changed", async () => {
    const page = await open();
    assert.deepEqual(await drawn(page), [["palette-empty", "Pin a clip or copy something a few times, and it shows up here."]]);
    // The rows fit once drawn and again once the look is painted (its font can change their height):
    // the latest fit is the card's height.
    await until(async () => {
      const fits = await commands(page, "palette_resize");
      const card = await page.evaluate(() => document.querySelector(".palette").getBoundingClientRect().height);
      return fits.at(-1).height === Math.ceil(card);
    }, "a fit to the card's height");

    const pinned = await copyTimes("pinned often", 4);
    await host("pin", { id: pinned, on: true });
    await copyTimes(HOSTILE, 3);
    await copyTimes("twice", 2);
    await page.evaluate(() => window.__emit("host-event", { event: "clipsChanged" }));
    await until(() => drawn(page).then((rows) => rows.length > 1), "the reload");
    assert.deepEqual(await drawn(page), [
      ["palette-section", "Pinned"],
      ["pinned often", ""],
      ["palette-section", "Frequent"],
      [HOSTILE, "×3"],
    ]);
    // The hostile clip is text: no element was made from it and nothing of it ran.
    assert.equal(await page.evaluate(() => document.querySelectorAll(".palette-rows img").length), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    if (SHOTS) await page.locator(".palette").screenshot({ path: `${SHOTS}/palette.png` });

    // Counts only above 1, only in Frequent; no section without rows; an empty preview keeps its row.
    await page.evaluate(() =>
      import("/src/palette.js").then(({ drawRows }) =>
        drawRows(document.querySelector(".palette-rows"), {
          pinned: [],
          frequent: [
            { id: "a", type: "text", preview: "once", title: "", copyCount: 1 },
            { id: "b", type: "url", preview: "", title: "", copyCount: 2 },
          ],
        }),
      ),
    );
    assert.deepEqual(await drawn(page), [["palette-section", "Frequent"], ["once", ""], [" ", "×2"]]);
    await page.close();
  });

  it("copies a row, marks its chip for 800 ms and says so in the header for 1,600 ms, restarted", async () => {
    const first = await copyTimes("first to copy", 5);
    await copyTimes("second to copy", 4);
    const page = await open();
    await until(() => drawn(page).then((rows) => rows.some(([text]) => text === "second to copy")), "the rows");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);

    const row = (text) => page.locator(".palette-row", { hasText: text });
    await row("first to copy").click();
    await until(() => commands(page, "copy").then((c) => c.length === 1), "the copy");
    assert.deepEqual(await rpcs(page, "paletteUse"), [{ id: first }]);
    assert.deepEqual(await commands(page, "copy"), [{ text: "first to copy" }]);
    await until(() => title(page).then((t) => t === "Copied. Press Ctrl V to paste"), "the header message");
    const chip = () => row("first to copy").locator(".palette-kind").evaluate((c) => ({ done: c.classList.contains("done") }));
    assert.equal((await chip()).done, true);
    await page.clock.runFor(799);
    assert.equal((await chip()).done, true);
    await page.clock.runFor(1);
    assert.equal((await chip()).done, false);

    // A second copy 1 s in restarts the header's time.
    await page.clock.runFor(200);
    await row("second to copy").click();
    await until(() => commands(page, "copy").then((c) => c.length === 2), "the second copy");
    await page.clock.runFor(1599);
    assert.equal(await title(page), "Copied. Press Ctrl V to paste");
    await page.clock.runFor(1);
    assert.equal(await title(page), "Quick Palette");
    await page.close();
  });

  it("a sensitive clip shows a lock and the word Sensitive, never its text, while masking is on", async () => {
    const token = "ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
    const id = await copyTimes(token, 1);
    await host("pin", { id, on: true });
    await host("setSetting", { key: "maskSensitive", value: true });
    const page = await open();
    const masked = page.locator(".palette-row.masked");
    await until(() => masked.count().then((n) => n === 1), "the masked row");
    assert.equal(await masked.locator(".palette-text").textContent(), "Sensitive");
    assert.equal(await masked.locator(".palette-text svg").count(), 1);
    // Nowhere in the page: not in a row, not in a tooltip.
    assert.equal(await page.evaluate((t) => document.documentElement.outerHTML.includes(t.slice(0, 12)), token), false);
    if (SHOTS) await page.locator(".palette").screenshot({ path: `${SHOTS}/palette-masked.png` });
    await masked.click();
    await until(() => commands(page, "copy").then((c) => c.length === 1), "the copy");
    assert.deepEqual(await commands(page, "copy"), [{ text: token }]);

    // Even a row that came with text is drawn masked.
    await page.evaluate(() =>
      import("/src/palette.js").then(({ drawRows }) =>
        drawRows(document.querySelector(".palette-rows"), {
          pinned: [{ id: "a", type: "text", preview: "leaked", title: "leaked too", copyCount: 1, sensitive: true }],
          frequent: [],
        }),
      ),
    );
    assert.deepEqual(await drawn(page), [["palette-section", "Pinned"], ["Sensitive", ""]]);
    assert.equal(await page.locator(".palette-row").getAttribute("title"), null);

    await host("setSetting", { key: "maskSensitive", value: false });
    await page.evaluate(() => window.__emit("host-event", { event: "clipsChanged" }));
    await until(() => drawn(page).then((rows) => rows.some(([text]) => text === token)), "the row in clear");
    assert.equal(await page.locator(".palette-row.masked").count(), 0);
    await page.close();
  });

  it("the close button turns the setting off", async () => {
    const page = await open();
    await page.locator(".palette-close").click();
    await until(() => rpcs(page, "setSetting").then((c) => c.length === 1), "the setting");
    assert.deepEqual(await rpcs(page, "setSetting"), [{ key: "quickPalette", value: false }]);
    await page.close();
  });
});
