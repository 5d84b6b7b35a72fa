// Card and row geometry in Chromium against the real host, on a laptop and a desktop screen, in both
// layouts: a picture is scaled into its card or row with its shape kept, and the facts line (words,
// pin mark, copy count) never runs under the footer buttons; where it has no room it ends in an
// ellipsis. Pictures of each case are left in /tmp/qm-shots/layout-*.png.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { rgbPng } from "./png.js";
import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const FIXTURE = { labels: () => [], vaultLock: () => null, content: () => null };
const PICTURE = { width: 1600, height: 900 };
const LONG = ("Quarterly planning notes: move the design review to Thursday, ask finance for the revised numbers, " +
  "book the large room for the all-hands and send the agenda out by Friday noon.\n").repeat(12);
const PINNED = "Pinned: the door code is on the wiki page under Office";
const SHOTS = "/tmp/qm-shots";

// A PNG of the given size: bands of colour, so a stretched or cut picture shows in the screenshots.
const bandsPng = (width, height) =>
  rgbPng(width, height, (x, y) => [
    Math.floor((x / width) * 255),
    Math.floor((y / height) * 255),
    (Math.floor(x / 100) + Math.floor(y / 100)) % 2 ? 230 : 60,
  ]);

// Runs in the page: every card's boxes that the checks read.
function measureCards() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  return [...document.querySelectorAll("#grid .card")].map((card) => {
    const style = getComputedStyle(card);
    const outer = card.getBoundingClientRect();
    const px = (v) => Number.parseFloat(v) || 0;
    // Inside the border and padding: where the card's content may go.
    const content = {
      left: outer.left + px(style.borderLeftWidth) + px(style.paddingLeft),
      right: outer.right - px(style.borderRightWidth) - px(style.paddingRight),
      top: outer.top + px(style.borderTopWidth) + px(style.paddingTop),
      bottom: outer.bottom - px(style.borderBottomWidth) - px(style.paddingBottom),
    };
    const meta = card.querySelector(".meta");
    const facts = meta
      ? [...meta.children].filter((c) => getComputedStyle(c).display !== "none").map((c) => ({
        what: c.getAttribute("class") || "the words",
        box: box(c),
        cut: c.scrollWidth > c.clientWidth + 0.5,
        overflow: getComputedStyle(c).textOverflow,
      }))
      : [];
    const buttons = [...card.querySelectorAll(".card-buttons .icon-button")]
      .filter((b) => b.getBoundingClientRect().width > 0)
      .map((b) => ({ title: b.title, box: box(b) }));
    const img = card.querySelector(".preview.picture img");
    const picture = img && {
      box: box(img),
      preview: box(img.closest(".preview")),
      natural: { width: img.naturalWidth, height: img.naturalHeight },
      fit: getComputedStyle(img).objectFit,
    };
    return { text: card.querySelector(".preview")?.textContent.slice(0, 30) ?? "", content, facts, buttons, picture };
  });
}

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const inside = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 &&
  inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

// The picture as drawn inside its box: `contain` scales it whole into the box, anything else fills it.
function drawn({ box, natural, fit }) {
  if (fit !== "contain" && fit !== "scale-down") return { width: box.width, height: box.height };
  const scale = Math.min(box.width / natural.width, box.height / natural.height, fit === "scale-down" ? 1 : Infinity);
  return { width: natural.width * scale, height: natural.height * scale };
}

describe("card and row layout", () => {
  let preview;
  let browser;
  const errors = [];

  before(async () => {
    preview = await startPreview({ port: 0, fixture: FIXTURE });
    const incoming = path.join(preview.dataDir, "incoming", "layout-1.png");
    await mkdir(path.dirname(incoming), { recursive: true });
    await writeFile(incoming, bandsPng(PICTURE.width, PICTURE.height));
    const picture = await preview.call("copiedPicture", { path: incoming, ...PICTURE, source: "org.gnome.Screenshot" });
    assert.ok(!("error" in picture), `copiedPicture failed: ${picture.error}`);
    // Copied three times: its facts line also carries the copy count.
    for (let i = 0; i < 3; i++) {
      const answer = await preview.call("copied", { text: LONG, source: "org.gnome.TextEditor" });
      assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
    }
    const pinned = await preview.call("copied", { text: PINNED, source: "firefox" });
    assert.ok(!("error" in pinned), `copied failed: ${pinned.error}`);
    assert.ok(!("error" in (await preview.call("pin", { id: pinned.result.id, on: true }))));
    await mkdir(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  const LAPTOP = { width: 1366, height: 768 };
  const DESKTOP = { width: 1920, height: 1080 };
  // The denser ones move the buttons' room by their smaller padding. (Compact rows have no facts line.)
  const CASES = [
    { layoutMode: "cards", screen: LAPTOP, density: "relaxed" },
    { layoutMode: "cards", screen: DESKTOP, density: "relaxed" },
    { layoutMode: "rows", screen: LAPTOP, density: "relaxed" },
    { layoutMode: "rows", screen: DESKTOP, density: "relaxed" },
    { layoutMode: "cards", screen: LAPTOP, density: "compact" },
    { layoutMode: "rows", screen: LAPTOP, density: "comfortable" },
  ];
  for (const { layoutMode, screen, density } of CASES) {
    const name = `${layoutMode}-${screen.width}x${screen.height}-${density}`;
    it(`${name}: the picture fits its ${layoutMode === "rows" ? "row" : "card"} and the facts stay clear of the buttons`, async () => {
      const page = await browser.newPage({ viewport: screen });
      page.on("pageerror", (error) => errors.push(error.message));
      const settings = { onboardingShown: true, layoutMode, density, pinToTop: true, alwaysShowCardActions: true };
      await page.addInitScript(installStandIn, { settings });
      await page.goto(preview.url);
      await until(() => page.evaluate(() => {
        const img = document.querySelector("#grid .card .preview.picture img");
        return document.querySelectorAll("#grid .card").length === 3 && img?.complete && img.naturalWidth > 0;
      }), "the cards and the picture");
      // Decoded off the main path: drawn only once this settles.
      await page.evaluate(() => document.querySelector("#grid .card .preview.picture img").decode());
      const shot = path.join(SHOTS, `layout-${name}.png`);
      await page.screenshot({ path: shot });
      const cards = await page.evaluate(measureCards);
      const what = `(see ${shot}): ${JSON.stringify(cards)}`;

      const withPicture = cards.filter((card) => card.picture);
      assert.equal(withPicture.length, 1, "one picture card " + what);
      const { picture, content } = withPicture[0];
      assert.deepEqual(picture.natural, PICTURE);
      assert.ok(inside(picture.box, content), "the picture's box leaves its card " + what);
      assert.ok(inside(picture.box, picture.preview), "the picture's box leaves its preview " + what);
      const shape = drawn(picture);
      const ratio = shape.width / shape.height;
      assert.ok(Math.abs(ratio - PICTURE.width / PICTURE.height) < 0.02, `the picture is drawn ${ratio.toFixed(3)}:1 ` + what);
      // Fitted: as large as its preview lets it be in one direction.
      assert.ok(shape.width >= picture.preview.width - 1 || shape.height >= picture.preview.height - 1,
        `the picture is drawn ${shape.width}x${shape.height} in a ${picture.preview.width}x${picture.preview.height} preview ` + what);

      assert.ok(cards.some((card) => card.buttons.some((b) => b.title === "Unpin")), "no pinned card " + what);
      for (const card of cards) {
        assert.ok(card.buttons.length >= 3, `${card.text}: the buttons do not show ` + what);
        assert.ok(card.facts.length > 0, `${card.text}: no facts line ` + what);
        for (const fact of card.facts) {
          for (const button of card.buttons) {
            assert.ok(!overlaps(fact.box, button.box), `${card.text}: ${fact.what} runs under ${button.title} ` + what);
          }
          assert.ok(inside(fact.box, card.content), `${card.text}: ${fact.what} leaves the card ` + what);
          if (fact.cut) assert.equal(fact.overflow, "ellipsis", `${card.text}: ${fact.what} is cut without an ellipsis ` + what);
        }
      }
      await page.close();
    });
  }
});
