// Colour and JSON cards in headless Chromium against the real host: the swatch with its hex and
// rgb, the kind "color" only for text clips, and JSON laid out and coloured by token as text.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const FIXTURE = { labels: () => [], vaultLock: () => null, pin: () => null, content: () => null };
const JSON_CLIP = "{\"zeta\": 1, \"alpha\": \"<b>bold</b>\", \"ok\": true, \"none\": null}";
const CLIPS = ["#1e90ff", "rgba(0,0,0,.5)", "https://example.com/#1e90ff", JSON_CLIP];

describe("colour and JSON cards", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(settings) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 700 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) === CLIPS.length, "the cards");
    return page;
  }

  // A card by the clip's text, with the parts the tests look at.
  const cardOf = (page, index) => page.evaluate((at) => {
    const card = document.querySelectorAll("#grid .card")[at];
    const swatch = card.querySelector(".preview .swatch");
    return {
      kind: card.querySelector(".type").textContent,
      swatch: swatch && {
        role: swatch.getAttribute("role"), label: swatch.getAttribute("aria-label"),
        seeThrough: swatch.classList.contains("see-through"), background: getComputedStyle(swatch).backgroundColor,
      },
      hex: card.querySelector(".colour-hex")?.textContent ?? null,
      rgb: card.querySelector(".colour-rgb")?.textContent ?? null,
    };
  }, index);

  before(async () => {
    preview = await startPreview({ port: 0, fixture: FIXTURE });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const text of CLIPS) {
      const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
      assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
    }
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("a colour shows a swatch, its hex and rgb; a link holding one does not", async () => {
    const page = await open({ layoutMode: "cards" });
    // Newest first: the JSON, the link, translucent black, dodger blue.
    assert.deepEqual(await cardOf(page, 3), {
      kind: "Color",
      swatch: { role: "img", label: "Color swatch", seeThrough: false, background: "rgb(30, 144, 255)" },
      hex: "#1E90FF", rgb: "rgb(30, 144, 255)",
    });
    const black = await cardOf(page, 2);
    assert.equal(black.swatch.seeThrough, true);
    assert.deepEqual([black.hex, black.rgb], ["#00000080", "rgba(0, 0, 0, 0.5)"]);
    assert.deepEqual(await cardOf(page, 1), { kind: "Link", swatch: null, hex: null, rgb: null });
    await page.close();
  });

  it("in rows a colour keeps its kind but shows its text", async () => {
    const page = await open({ layoutMode: "rows" });
    const blue = await cardOf(page, 3);
    assert.deepEqual([blue.kind, blue.swatch], ["Color", null]);
    assert.equal(await page.locator("#grid .card").nth(3).locator(".preview").textContent(), "#1e90ff");
    await page.close();
  });

  it("JSON is laid out with sorted keys, coloured by token, markup kept as text, search hits inside tokens", async () => {
    const page = await open({ layoutMode: "cards" });
    const json = page.locator("#grid .card").first().locator(".preview");
    assert.equal(await json.getAttribute("class"), "preview mono");
    assert.equal(await json.evaluate((e) => e.textContent),
      "{\n  \"alpha\" : \"<b>bold</b>\",\n  \"none\" : null,\n  \"ok\" : true,\n  \"zeta\" : 1\n}");
    const spans = await json.evaluate((e) => [...e.querySelectorAll("span")].map((s) => [s.className, s.textContent]));
    assert.deepEqual(spans, [
      ["tk-key", "\"alpha\""], ["tk-str", "\"<b>bold</b>\""], ["tk-key", "\"none\""], ["tk-kw", "null"],
      ["tk-key", "\"ok\""], ["tk-kw", "true"], ["tk-key", "\"zeta\""], ["tk-num", "1"],
    ]);
    assert.equal(await json.locator("b").count(), 0);

    await page.fill("#search", "bold");
    await until(async () => (await page.locator("#grid .card").count()) === 1, "the search's one card");
    const marks = await page.locator("#grid .card .preview").evaluate((e) =>
      [...e.querySelectorAll("mark")].map((m) => [m.parentElement.className, m.textContent]));
    assert.deepEqual(marks, [["tk-str", "bold"]]);
    await page.close();
  });
});
