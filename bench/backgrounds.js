// One drawing of each background effect on a 1920×670 canvas at pixel ratio 1 and 2, in Chromium
// (software canvas, as the tests run it), dark, in the drawer page. The time runs until the pixels
// are there (a one-pixel read forces the drawing). Goal: 16 ms or less at ratio 1. Medians of 10.
//
//   QM_HOST_BINARY=build/bin/quillmoor-host QM_UI_DIR=$PWD/ui node bench/backgrounds.js
import { createRequire } from "node:module";
import os from "node:os";

import { startPreview } from "../tests/e2e/server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "../tests/e2e/standin.js";

const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const RUNS = 10;
const GOAL_MS = 16;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const preview = await startPreview({ port: 0 });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
const rows = new Map();
try {
  for (const ratio of [1, 2]) {
    const page = await browser.newPage({ viewport: { width: 1920, height: 670 }, deviceScaleFactor: ratio });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(() => page.evaluate(() => document.body.dataset.settings === "loaded"), "the page");
    const times = await page.evaluate(async (runs) => {
      const { EFFECTS, drawBackdrop } = await import("/src/kit/backgrounds.js");
      const look = { color: "#F26A0D", dark: true, pureBlack: false, themeTint: true, backdrop: "#0B0A09" };
      const out = {};
      const canvas = document.createElement("canvas");
      canvas.style.cssText = "position:fixed;left:0;top:0;width:1920px;height:670px;visibility:hidden";
      document.body.append(canvas);
      // The first drawing and read set the canvas up; not counted.
      drawBackdrop(canvas, { ...look, effect: "plain" });
      canvas.getContext("2d").getImageData(0, 0, 1, 1);
      for (const { id } of EFFECTS) {
        out[id] = [];
        for (let i = 0; i < runs; i++) {
          // The colour alternates by one step: the same inputs would skip the drawing.
          const color = i % 2 ? "#F26A0D" : "#F26A0E";
          const t0 = performance.now();
          drawBackdrop(canvas, { ...look, color, effect: id });
          canvas.getContext("2d").getImageData(0, 0, 1, 1);
          out[id].push(performance.now() - t0);
        }
      }
      return out;
    }, RUNS);
    for (const [id, list] of Object.entries(times)) {
      if (!rows.has(id)) rows.set(id, {});
      rows.get(id)[ratio] = median(list);
    }
    await page.close();
  }
} finally {
  await browser.close();
  await preview.close();
}

const load = os.loadavg().map((n) => n.toFixed(2)).join(" ");
let failed = false;
console.log("effect          ratio 1    ratio 2   (median ms of " + RUNS + ", 1920×670, dark)");
for (const [id, t] of rows) {
  const ok = t[1] <= GOAL_MS;
  failed ||= !ok;
  console.log(`${id.padEnd(14)} ${t[1].toFixed(2).padStart(8)} ${t[2].toFixed(2).padStart(10)}  ${ok ? "" : "SLOW"}`);
}
console.log(`goal ${GOAL_MS} ms at ratio 1; load average ${load}; cores ${os.cpus().length}`);
process.exitCode = failed ? 1 : 0;
