// The drawer's background effect in Chromium against the real host: the effect set in the settings
// is drawn on the backdrop at the box's size, plain leaves it clear, a focus with nothing changed
// leaves the drawing as it is, and a resize or a new effect draws it again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const FIXTURE = { labels: () => [], vaultLock: () => null, pin: () => null, content: () => null };

// How the backdrop stands: its pixel size, box, and how many pixels are painted, in the middle
// and in the top rows (under the header veil) as mean alpha.
function backdrop() {
  const canvas = document.getElementById("backdrop");
  const ctx = canvas.getContext("2d");
  const { width, height } = canvas;
  const mean = (y0, y1) => {
    const data = ctx.getImageData(0, y0, width, Math.max(1, y1 - y0)).data;
    let sum = 0;
    for (let i = 3; i < data.length; i += 4) sum += data[i];
    return sum / (data.length / 4);
  };
  return {
    width, height, box: [canvas.clientWidth, canvas.clientHeight], ratio: devicePixelRatio,
    top: mean(0, Math.round(40 * devicePixelRatio)), middle: mean(Math.round(height / 2), Math.round(height / 2) + 20),
    marked: ctx.getImageData(0, height - 1, 1, 1).data[0] === 255,
  };
}

describe("drawer background effect", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(settings, viewport = { width: 1000, height: 560 }) {
    const page = await browser.newPage({ viewport, deviceScaleFactor: 2 });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
    await page.goto(preview.url);
    await started(page);
    return page;
  }

  before(async () => {
    preview = await startPreview({ port: 0, fixture: FIXTURE });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("draws the effect from the settings at the box's size, veiled at the top in dark; plain stays clear", async () => {
    const page = await open({ appearance: "dark", drawerBackgroundEffect: "halo" });
    const drawn = await until(async () => {
      const b = await page.evaluate(backdrop);
      return b.middle > 0 && b;
    }, "the halo drawn");
    assert.deepEqual([drawn.width, drawn.height], [drawn.box[0] * 2, drawn.box[1] * 2]);
    assert.ok(drawn.box[0] > 900 && drawn.box[1] > 400, `box ${drawn.box}`);
    // The veil lays the backdrop's colour over the effect, opaque enough to count above it.
    assert.ok(drawn.top > drawn.middle, `top ${drawn.top}, middle ${drawn.middle}`);
    await page.close();

    const plain = await open({ appearance: "dark", drawerBackgroundEffect: "plain" });
    await until(() => plain.evaluate(() => document.body.dataset.settings === "loaded"), "settings read");
    const clear = await plain.evaluate(backdrop);
    assert.equal(clear.top + clear.middle, 0);
    await plain.close();
  });

  it("a focus with nothing changed keeps the drawing; a resize and a new effect draw it anew", async () => {
    const page = await open({ appearance: "dark", drawerBackgroundEffect: "grid" });
    await until(async () => (await page.evaluate(backdrop)).middle > 0, "the grid drawn");
    // A mark of our own in a corner no effect paints red: gone once the canvas is drawn again.
    const mark = () => page.evaluate(() => {
      const canvas = document.getElementById("backdrop");
      const ctx = canvas.getContext("2d");
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = "rgb(255, 0, 0)";
      ctx.fillRect(0, canvas.height - 1, 1, 1);
      ctx.restore();
    });
    await mark();
    // The focus repaint runs on a settled promise; two frames later it has run.
    await page.evaluate(() => new Promise((resolve) => {
      window.dispatchEvent(new Event("focus"));
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }));
    assert.equal((await page.evaluate(backdrop)).marked, true, "a focus drew the backdrop again");

    await page.setViewportSize({ width: 900, height: 500 });
    const resized = await until(async () => {
      const b = await page.evaluate(backdrop);
      return !b.marked && b;
    }, "the backdrop drawn at the new size");
    assert.ok(resized.box[0] > 880 && resized.box[0] <= 900, `box ${resized.box}`);
    assert.deepEqual([resized.width, resized.height], [resized.box[0] * 2, resized.box[1] * 2]);

    await mark();
    await page.evaluate(() => import("/src/drawer/events.js").then(({ send }) => send("look-changed", { drawerBackgroundEffect: "velvet" })));
    await until(async () => !(await page.evaluate(backdrop)).marked, "the new effect drawn");
    await page.close();
  });
});
