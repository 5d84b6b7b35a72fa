// Peek, Edit before paste and Compare in Chromium against the real host, the shell stood in: what
// each Peek view shows (and what a masked clip never shows), Peek's keys, an edited paste that
// leaves the stored clip alone, and the comparison of marked clips.
import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

// A 1 × 1 opaque PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
const SECRET_LINK = "https://ann:hunter2pw@intranet.example.com/in?token=abc";
const PARAMS = ["utm_source=news", ...Array.from({ length: 19 }, (_, i) => `k${i + 1}=v${i + 1}`)];
const LINK = "https://shop.example.com/list?" + PARAMS.join("&");
const JSON_CLIP = '{"name": "quill", "sizes": [1, 2.5], "ok": true, "gone": null}';
const FILES = ["/srv/share/report q3.txt", "/srv/share/other.txt"];
const DRAFT = "Dear Sam,\nthe draft one";
const SAME_A = '{"alpha": 1, "beta": 2}';
const SAME_B = '{"beta": 2,   "alpha": 1}';
const THIRD = "a third marked clip";
const LINES_A = "first line\nkept line\nold ending";
const LINES_B = "first line\nkept line\nnew ending";
const MARKUP = '<img src=x onerror="document.title=1"> <b>bold</b>';
const MASK = "••••••••  (sensitive: reveal the clip to see it)";
// Longer than Peek shows: it shows the first 100,000 characters and says so.
const LONG = ("Long clip begins here.\n" + "0123456789".repeat(12_000)).slice(0, 120_000);

const calls = (page, cmd) => page.evaluate((name) => window.__calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const rpcs = async (page, method) => (await calls(page, "rpc")).filter((c) => c.method === method).map((c) => c.params);
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");
const texts = (page, selector) => page.locator(selector).allTextContents();

async function shot(page, name) {
  await mkdir("/tmp/shots", { recursive: true });
  // The shade fades in: a picture taken at once shows the page through the panel. An animation cut
  // short (a hover's, when the pointer moves on) rejects its `finished`: it has ended all the same.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  await page.screenshot({ path: `/tmp/shots/peek-${name}.png` });
}

async function copied(preview, params) {
  const answer = await preview.call("copied", params);
  assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
  return answer.result.id;
}

describe("clip panels", () => {
  let preview;
  let browser;
  let fileId;
  let draftId;
  let longId;
  const errors = [];

  async function open() {
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) >= 10, "the cards");
    return page;
  }

  async function peek(page, card) {
    await card.click();
    await page.keyboard.press("Control+y");
    await until(() => page.locator(".peek-panel").count(), "the peek panel");
    return page.locator(".peek-panel");
  }

  const card = (page, text) => page.locator("#grid .card", { hasText: text }).first();
  // Newest first: the draft, then the texts seeded in the opposite order.
  const at = (page, index) => page.locator(`#grid .card[data-index="${index}"]`);

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    assert.ok(!("error" in (await preview.call("setSetting", { key: "maskSensitive", value: true }))));

    longId = await copied(preview, { text: LONG });
    const incoming = path.join(preview.dataDir, "incoming", "1-1.png");
    await mkdir(path.dirname(incoming), { recursive: true });
    await writeFile(incoming, PIXEL);
    const picture = await preview.call("copiedPicture", { path: incoming, width: 1, height: 1 });
    assert.ok(!("error" in picture), `copiedPicture failed: ${picture.error}`);
    await rm(path.join(preview.dataDir, "items", picture.result.id + ".png"));

    fileId = await copied(preview, { text: FILES.join("\n"), files: FILES });
    await writeFile(path.join(preview.dataDir, "items", fileId + ".png"), PIXEL);
    const thumb = await preview.call("fileThumbnail", { id: fileId });
    assert.ok(!("error" in thumb), `fileThumbnail failed: ${thumb.error}`);

    for (const text of [MARKUP, LINES_B, LINES_A, THIRD, SAME_B, SAME_A, SECRET_LINK, LINK, "#1e90ff", JSON_CLIP]) {
      await copied(preview, { text, source: "org.gnome.TextEditor" });
    }
    draftId = await copied(preview, { text: DRAFT });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  const PEEKS = [
    {
      name: "a masked clip shows neither its text, its counts nor Open link",
      shot: "masked",
      card: (page) => page.locator("#grid .card.masked").first(),
      async check(panel, page) {
        assert.deepEqual(await texts(page, ".peek-main"), [MASK]);
        const all = await panel.textContent();
        for (const told of ["hunter2pw", "intranet", "token", "Characters", "Words", "Lines", "Site", "Parameters"]) {
          assert.ok(!all.includes(told), `the masked peek shows ${told}`);
        }
        assert.equal(await panel.locator(".peek-tiles, .peek-link").count(), 0);
        assert.deepEqual(await texts(page, ".peek-actions button"), ["Paste", "Copy"]);
        assert.equal(await texts(page, ".peek-app-name").then((t) => t.join()), "org.gnome.TextEditor");
      },
    },
    {
      name: "a link with 20 parameters shows 14 of them, the rest counted, and opens",
      shot: "link",
      card: (page) => card(page, "shop.example.com"),
      async check(panel, page) {
        assert.equal(await panel.locator(".peek-site").textContent(), "shop.example.com");
        assert.equal(await panel.locator(".peek-site.secure").count(), 1);
        const shown = await texts(page, ".peek-param");
        assert.equal(shown.length, 14);
        assert.equal(shown[0], "utm_source  =  newstracking");
        assert.equal(shown[13], "k13  =  v13");
        assert.equal(await panel.locator(".peek-tracking").count(), 1);
        assert.equal(await panel.locator(".peek-more").textContent(), "and 6 more");
        assert.equal(await panel.locator(".peek-full").textContent(), LINK);
        // One word on one line: those two tiles read in the singular.
        assert.deepEqual(await texts(page, ".peek-tile-label"), ["Characters", "Word", "Line"]);
        await panel.locator(".peek-actions button", { hasText: "Open link" }).click();
        await until(async () => (await calls(page, "open_url")).length === 1, "the link opened");
        assert.deepEqual(await calls(page, "open_url"), [{ url: LINK }]);
        assert.equal(await page.locator(".peek-panel").count(), 0);
      },
    },
    {
      name: "a colour shows its nine notations and copies one",
      shot: "colour",
      card: (page) => card(page, "1e90ff"),
      async check(panel, page) {
        assert.deepEqual(await texts(page, ".peek-format-value"), [
          "#1E90FF", "rgb(30, 144, 255)", "hsl(210, 100%, 56%)", "hsb(210, 88%, 100%)", "cmyk(88%, 44%, 0%, 0%)",
          "Color(red: 0.118, green: 0.565, blue: 1.0)", "NSColor(srgbRed: 0.118, green: 0.565, blue: 1.0, alpha: 1.0)",
          "0xFF1E90FF", "bg-[#1e90ff]",
        ]);
        await panel.locator('.peek-copy[title="Copy AppKit"]').click();
        await until(async () => (await toast(page)) === "Copied AppKit", "the note");
        const copies = await calls(page, "copy");
        assert.equal(copies.at(-1).text, "NSColor(srgbRed: 0.118, green: 0.565, blue: 1.0, alpha: 1.0)");
      },
    },
    {
      name: "JSON is laid out and coloured by token",
      shot: "json",
      card: (page) => card(page, "quill"),
      async check(panel, page) {
        assert.equal(await panel.locator(".peek-text.mono").count(), 1);
        assert.ok((await texts(page, ".peek-text .tk-key")).includes('"sizes"'));
        assert.ok((await texts(page, ".peek-text .tk-str")).includes('"quill"'));
        assert.ok((await texts(page, ".peek-text .tk-num")).includes("2.5"));
        assert.deepEqual((await texts(page, ".peek-text .tk-kw")).sort(), ["null", "true"]);
        const rows = await texts(page, ".peek-row-label");
        assert.ok(rows.includes("Depth") && rows.includes("Top level"), `rows: ${rows}`);
      },
    },
    {
      name: "a clip holding markup shows it as text",
      shot: "text",
      card: (page) => card(page, "onerror"),
      async check(panel, page) {
        assert.equal(await panel.locator(".peek-text").textContent(), MARKUP);
        assert.equal(await panel.locator(".peek-text").getAttribute("class"), "panel-text tall peek-text");
        assert.equal(await panel.locator("img, b").count(), 0);
        assert.notEqual(await page.title(), "1");
        assert.equal(await panel.locator(".peek-cut").count(), 0, "a whole clip is not marked as cut");
      },
    },
    {
      name: "a clip past 100,000 characters shows that many, says so, and Copy takes the whole clip",
      shot: "long",
      card: (page) => card(page, "Long clip begins here."),
      async check(panel, page) {
        assert.equal(await panel.locator(".peek-text").textContent(), LONG.slice(0, 100_000));
        assert.deepEqual(await texts(page, ".peek-main .peek-cut"),
          ["Showing the first 100,000 of 120,000 characters. Paste and Copy use the whole clip."]);
        assert.deepEqual(await texts(page, ".peek-tile-value"), ["120000", "5", "2"]);
        await panel.locator(".peek-actions button", { hasText: "Copy" }).click();
        await until(async () => (await calls(page, "copy")).length === 1, "the copy");
        assert.deepEqual(await rpcs(page, "use"), [{ id: longId }]);
        assert.ok((await calls(page, "copy"))[0].text === LONG, "the copy is not the whole clip");
      },
    },
    {
      name: "a picture that is gone says so",
      shot: "picture",
      card: (page) => page.locator('#grid .card:has(.type[data-kind="Image"])').first(),
      async check(panel) {
        await until(() => panel.locator(".peek-picture .peek-missing").count(), "the missing note");
        assert.equal(await panel.locator(".peek-missing").textContent(), "This picture is not on this computer");
      },
    },
    {
      name: "a file clip shows its thumbnail and its first file's name",
      shot: "file",
      card: (page) => card(page, "report q3"),
      async check(panel) {
        const img = panel.locator(".peek-picture.peek-file img");
        await until(() => img.evaluate((e) => e.complete && e.naturalWidth === 1), "the thumbnail");
        assert.ok((await img.getAttribute("src")).endsWith(`/items/${fileId}.png`));
        assert.equal(await img.getAttribute("draggable"), "false");
        assert.equal(await panel.locator(".peek-file-name").textContent(), "report q3.txt");
      },
    },
  ];

  for (const c of PEEKS) {
    it(`Peek: ${c.name}`, async () => {
      const page = await open();
      const panel = await peek(page, c.card(page));
      assert.equal(await panel.locator(".panel-head-hint").textContent(), "space to close");
      await shot(page, c.shot);
      await c.check(panel, page);
      await page.close();
    });
  }

  it("Peek's keys: Space and Ctrl+Y close, the arrows step, Return pastes", async () => {
    const page = await open();
    await peek(page, card(page, "1e90ff"));
    await page.keyboard.press("Space");
    assert.equal(await page.locator(".peek-panel").count(), 0);
    await peek(page, card(page, "1e90ff"));
    await page.keyboard.press("Control+y");
    assert.equal(await page.locator(".peek-panel").count(), 0);

    // The JSON clip is the second card: Left steps to the first, the draft, and peeks at it.
    await peek(page, card(page, "quill"));
    await page.keyboard.press("ArrowLeft");
    await until(async () => (await texts(page, ".peek-text")).join() === DRAFT, "the step");
    assert.equal(await page.locator(".panel-shade").count(), 1);
    await page.keyboard.press("Enter");
    await until(async () => (await calls(page, "paste")).length === 1, "the paste");
    assert.deepEqual(await rpcs(page, "use"), [{ id: draftId }]);
    assert.equal((await calls(page, "paste"))[0].text, DRAFT);
    assert.equal(await page.locator(".peek-panel").count(), 0);
    await page.close();
  });

  it("Edit before paste pastes the edited text once and leaves the clip as it was", async () => {
    const page = await open();
    await card(page, "the draft one").click();
    await page.keyboard.press("Control+e");
    await until(() => page.locator("textarea.panel-editor").count(), "the editor");
    assert.equal(await page.evaluate(() => document.activeElement?.className), "panel-editor");
    assert.equal(await page.inputValue("textarea.panel-editor"), DRAFT);
    assert.equal(await page.locator(".panel .panel-hint").textContent(), "Ctrl+Return pastes. Esc cancels.");
    await page.keyboard.press("End");
    await page.keyboard.type(", edited");
    await shot(page, "editor");
    await page.keyboard.press("Control+Enter");
    await until(async () => (await calls(page, "paste")).length === 1, "the paste");
    assert.deepEqual(await rpcs(page, "use"), [{ id: draftId, text: `${DRAFT}, edited` }]);
    assert.equal((await calls(page, "paste"))[0].text, `${DRAFT}, edited`);
    assert.equal(await page.locator(".panel-shade").count(), 0);
    assert.deepEqual(await preview.call("content", { id: draftId }), { result: DRAFT });
    await page.close();
  });

  const COMPARES = [
    {
      name: "three marked JSON clips: the note, the JSON legend, the same data",
      shot: "compare",
      marked: [5, 6, 7],
      note: ["3 marked, comparing ① and ②"],
      legend: "− first marked clip   ·   + second marked clip   ·   JSON compared by its data",
      lines: ["The two clips are the same."],
    },
    {
      name: "two texts line by line",
      shot: "compare-lines",
      marked: [8, 9],
      note: [],
      legend: "− first marked clip   ·   + second marked clip",
      lines: ["  first line", "  kept line", "− old ending", "+ new ending"],
    },
  ];

  for (const c of COMPARES) {
    it(`Compare: ${c.name}`, async () => {
      const page = await open();
      for (const index of c.marked) await at(page, index).click({ modifiers: ["Control"] });
      await page.locator(".marked-chip", { hasText: "Compare" }).click();
      await until(() => page.locator(".compare-panel").count(), "the compare panel");
      await shot(page, c.shot);
      assert.deepEqual(await texts(page, ".compare-note"), c.note);
      assert.equal(await page.locator(".compare-legend").textContent(), c.legend);
      const lines = await page.locator(".compare-lines > div").allTextContents();
      assert.deepEqual(lines, c.lines);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".panel-shade").count(), 0);
      await page.close();
    });
  }

  it("the emoji view peeks at an emoji and Return pastes it", async () => {
    const page = await open();
    await page.click('#chips .chip[data-key="emoji"]');
    await until(async () => / emoji$/.test(await page.locator("#count").textContent()), "the emoji view");
    await page.fill("#search", "cat face with wry smile");
    await until(async () => (await page.locator("#grid .card").count()) === 1, "one emoji");
    await page.keyboard.press("Control+y");
    await until(() => page.locator(".emoji-peek").count(), "the emoji peek");
    assert.equal(await page.locator(".peek-emoji").textContent(), "😼");
    assert.equal(await page.locator(".emoji-peek .panel-head").textContent(), "Emoji · cat face with wry smilespace to close");
    await shot(page, "emoji");
    await page.keyboard.press("Enter");
    await until(async () => (await calls(page, "paste")).length === 1, "the paste");
    assert.equal((await calls(page, "paste"))[0].text, "😼");
    assert.equal(await page.locator(".panel-shade").count(), 0);
    await page.close();
  });
});
