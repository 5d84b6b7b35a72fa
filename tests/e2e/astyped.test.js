// A person's text drawn as typed, in Chromium against the real host: Inter and many coding fonts turn
// "=>" and "->" into arrows and "2x3" into "2×3" unless told not to. Every element that draws a
// person's text (marked not to be translated, or a field) or any monospaced text, in the drawer's
// cards and Peek, the Quick Palette and the Notes window's reading and editor, has its ligatures and
// contextual forms off. Pictures are left in /tmp/qm-shots/typed-*.png.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/qm-shots";
const CODE = "const pick = (a) => a ?? fallback;\nif (x -> y != z) size = \"2x3\";";
const JSON_TEXT = '{"arrow": "=>", "size": "2x3"}';
const NOTE = "Arrows -> and => stay.\n\n```js\nconst pick = (a) => a ?? fallback;\n```\n\nInline `x -> y` too.";

// Runs in the page: every shown element holding text that is a person's or monospaced, with the
// ligatures it is drawn with.
function textsDrawn() {
  const found = [];
  for (const e of document.querySelectorAll("body *")) {
    const field = e.matches("input, textarea");
    const holds = field ? e.value.trim() !== "" : [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!holds || e.getClientRects().length === 0) continue;
    const style = getComputedStyle(e);
    const mono = style.fontFamily.startsWith('"Cascadia Mono"');
    const theirs = field || e.isContentEditable || e.closest('[translate="no"]') !== null;
    if (!mono && !theirs) continue;
    found.push({
      what: `${e.tagName.toLowerCase()}.${[...e.classList].join(".")}`,
      text: (field ? e.value : e.textContent).slice(0, 30),
      ligatures: style.fontVariantLigatures,
    });
  }
  return found;
}

describe("text as typed", () => {
  let preview;
  let browser;
  const errors = [];

  const host = async (method, params) => {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  };

  async function open(file, viewport) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url + file);
    return page;
  }

  // Checks what the page draws now: `wanted` are selectors of elements that must be among them.
  async function check(page, name, wanted) {
    await page.evaluate(() => document.fonts.ready);
    const shot = `${SHOTS}/typed-${name}.png`;
    await page.screenshot({ path: shot });
    const found = await page.evaluate(textsDrawn);
    const what = ` (see ${shot}): ${JSON.stringify(found)}`;
    for (const selector of wanted) {
      assert.ok(found.some((f) => f.what.includes(selector)), `${name}: no ${selector} among the texts` + what);
    }
    const joined = found.filter((f) => f.ligatures !== "none");
    assert.deepEqual(joined.map((f) => `${f.what} "${f.text}"`), [], `${name}: drawn with ligatures` + what);
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    await host("copied", { text: JSON_TEXT, source: "org.gnome.TextEditor" });
    const code = await host("copied", { text: CODE, source: "org.gnome.TextEditor" });
    await host("pin", { id: code.id, on: true });
    await host("noteSave", { id: null, title: "Arrows", content: NOTE, tags: [], force: true });
    await mkdir(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("the drawer's cards and Peek", async () => {
    const page = await open("", { width: 1366, height: 768 });
    await started(page);
    await until(() => page.evaluate(() => document.querySelectorAll("#grid .card").length === 2), "the cards");
    await check(page, "cards", [".preview.mono", "div.preview"]);
    for (const [text, name, wanted] of [[/fallback/, "peek-code", ".peek-text"], [/arrow/, "peek-json", ".peek-text.mono"]]) {
      await page.locator("#grid .card", { has: page.locator(".preview", { hasText: text }) }).click();
      await page.keyboard.press("Control+y");
      await until(() => page.locator(".peek-panel").count(), "the peek panel");
      await check(page, name, [wanted]);
      await page.keyboard.press("Escape");
      await until(async () => (await page.locator(".peek-panel").count()) === 0, "the peek panel closed");
    }
    await page.close();
  });

  it("the Quick Palette's rows", async () => {
    const page = await open("palette.html", { width: 300, height: 400 });
    await until(() => page.evaluate(() => document.querySelector(".palette-text")?.textContent.includes("fallback")), "the pinned row");
    await check(page, "palette", [".palette-text"]);
    await page.close();
  });

  it("a note's reading and its editor", async () => {
    const page = await open("notes.html", { width: 1100, height: 720 });
    await until(() => page.evaluate(() => document.querySelector(".nb-read .nb-code-body") !== null), "the note's reading");
    await check(page, "note-reading", [".nb-code-body", "code"]);
    await page.keyboard.press("Control+e");
    await until(() => page.evaluate(() => document.querySelector(".nb-editor")?.value.includes("fallback")), "the editor");
    await check(page, "note-editor", ["textarea.nb-editor"]);
    await page.close();
  });
});
