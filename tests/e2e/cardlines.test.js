// A preview's lines in Chromium against the real host, at every density and text size, in both
// layouts and on the snippets view (a name above the preview): every line of text is drawn whole
// inside the card's text area or not at all, and a text that does not fit ends on a drawn line, where
// its ellipsis is. A multi-line text, a long Japanese line, code and JSON (monospaced) each have a
// card. Pictures of each case are left in /tmp/qm-shots/lines-*.png.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/qm-shots";
const CLIPS = [
  "Shopping list for Saturday\nMilk and eggs\nTwo loaves of bread\nApples, pears\nCoffee beans\nDish soap\nBatteries",
  "東京都の天気は晴れのち曇り、午後から雨が降る予定です。傘を忘れずに持って行ってください。明日も雨の予報ですが、" +
    "週末は晴れるでしょう。来週の会議は月曜日の午前十時から第二会議室で行います。資料は前日までに共有してください。",
  "const total = items.reduce((sum, item) => sum + item.price, 0);\nif (total >= limit && mode != \"free\") {\n  warn(\"over\");\n  notify(user, total);\n}\nreturn total;",
  '{"name": "quillmoor", "tags": ["clip", "board"], "size": 12, "nested": {"on": true, "off": false}}',
];
const SNIPPET = { name: "Weekly status", keyword: "ws;", group: "", body: CLIPS[0] };

// Runs in the page: each text preview's area (the body it is clipped to, within its own box), its
// own box, the boxes of its lines of text, and whether text is held back below them.
function measureLines() {
  const box = (r) => ({ top: r.top, bottom: r.bottom, left: r.left, right: r.right });
  return [...document.querySelectorAll("#grid .card .preview")]
    .filter((p) => getComputedStyle(p).webkitLineClamp !== "none" && p.getClientRects().length > 0)
    .map((preview) => {
      const body = preview.closest(".row-body").getBoundingClientRect();
      const own = preview.getBoundingClientRect();
      const area = { top: Math.max(body.top, own.top), bottom: Math.min(body.bottom, own.bottom) };
      const lines = [];
      const walker = document.createTreeWalker(preview, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) if (r.width > 0 && r.height > 0) lines.push(box(r));
      }
      return {
        text: preview.textContent.slice(0, 24),
        area, own: box(own), body: box(body), lines,
        heldBack: preview.scrollHeight > preview.clientHeight + 1,
      };
    });
}

describe("preview lines", () => {
  let preview;
  let browser;
  const errors = [];

  before(async () => {
    preview = await startPreview({ port: 0 });
    for (const text of CLIPS) {
      const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
      assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
    }
    const saved = await preview.call("saveSnippet", SNIPPET);
    assert.ok(!("error" in saved), `saveSnippet failed: ${saved.error}`);
    await mkdir(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  function check(cards, what) {
    for (const card of cards) {
      const name = `${card.text}: `;
      assert.ok(card.lines.length > 0, name + "no lines " + what);
      for (const line of card.lines) {
        const shown = line.top >= card.area.top - 0.5 && line.bottom <= card.area.bottom + 0.5;
        const hidden = line.top >= card.area.bottom - 0.5 || line.bottom <= card.area.top + 0.5;
        assert.ok(shown || hidden, `${name}a line at ${line.top.toFixed(1)}–${line.bottom.toFixed(1)} is cut by ` +
          `the text area ${card.area.top.toFixed(1)}–${card.area.bottom.toFixed(1)} ` + what);
      }
      // The clamped box ends inside the body: its last line, which carries the ellipsis, is drawn.
      assert.ok(card.own.bottom <= card.body.bottom + 0.5, `${name}the preview's last line (${card.own.bottom.toFixed(1)}) ` +
        `ends below its body (${card.body.bottom.toFixed(1)}), so its ellipsis is not drawn ` + what);
      assert.ok(card.lines.some((line) => line.top >= card.area.top - 0.5 && line.bottom <= card.area.bottom + 0.5),
        name + "not one line is drawn " + what);
    }
  }

  const DENSITIES = ["relaxed", "comfortable", "compact"];
  const SIZES = ["compact", "regular", "large", "xlarge"];
  for (const layoutMode of ["cards", "rows"]) {
    for (const density of DENSITIES) {
      for (const textSize of SIZES) {
        const name = `${layoutMode}-${density}-${textSize}`;
        it(`${name}: lines are whole and a cut text shows its ellipsis`, async () => {
          const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
          page.on("pageerror", (error) => errors.push(error.message));
          await page.addInitScript(installStandIn, { settings: { onboardingShown: true, layoutMode, density, textSize } });
          await page.goto(preview.url);
          await started(page);
          await until(() => page.evaluate((n) => document.querySelectorAll("#grid .card").length === n, CLIPS.length), "the cards");
          await page.evaluate(() => document.fonts.ready);
          const shot = path.join(SHOTS, `lines-${name}.png`);
          await page.screenshot({ path: shot });
          const cards = await page.evaluate(measureLines);
          assert.equal(cards.length, CLIPS.length, "every clip has a text preview");
          // Each text is longer than its card at every size: the cut must show.
          if (layoutMode === "cards") assert.ok(cards.every((card) => card.heldBack), `a text fits whole (see ${shot})`);
          check(cards, `(see ${shot}): ${JSON.stringify(cards)}`);

          await page.locator("#snippets-pill").click();
          await until(() => page.evaluate(() => document.querySelectorAll("#grid .card .snippet-name").length === 1), "the snippet");
          const snippetShot = path.join(SHOTS, `lines-${name}-snippet.png`);
          await page.screenshot({ path: snippetShot });
          const named = await page.evaluate(measureLines);
          // A compact card or row has room for the name alone; the others show the text below it.
          if (density !== "compact") assert.equal(named.length, 1, `the snippet's text is not shown (see ${snippetShot})`);
          check(named, `(see ${snippetShot})`);
          const title = await page.evaluate(() => {
            const box = document.querySelector("#grid .card .snippet-name").getBoundingClientRect();
            const body = document.querySelector("#grid .card .row-body").getBoundingClientRect();
            return { top: box.top, bottom: box.bottom, bodyTop: body.top, bodyBottom: body.bottom };
          });
          assert.ok(title.top >= title.bodyTop - 0.5 && title.bottom <= title.bodyBottom + 0.5,
            `the snippet's name is cut (see ${snippetShot}): ${JSON.stringify(title)}`);
          await page.close();
        });
      }
    }
  }
});
