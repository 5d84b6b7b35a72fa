// The emoji catalogue in the drawer page, in Chromium against the real host: the first build with
// the colour probe (goal 50 ms or less) and one search over it (goal 5 ms or less; it runs on every
// keystroke). Medians of 10 page loads.
//
//   QM_HOST_BINARY=build/bin/quillmoor-host node bench/emoji_page.js
import { createRequire } from "node:module";
import os from "node:os";

import { startPreview } from "../tests/e2e/server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "../tests/e2e/standin.js";

const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const LOADS = 10;
const GOALS = { build: 50, search: 5 };

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const preview = await startPreview({ port: 0 });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
const times = { build: [], search: [], unprobed: [] };
let size = 0;
try {
  for (let i = 0; i < LOADS; i++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 560 } });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(() => page.evaluate(() => document.querySelector("#count")?.textContent !== ""), "the page");
    const got = await page.evaluate(async () => {
      // The page has already loaded the module; only the build and the search are timed.
      const { buildCatalogue, emojiCatalogue, searchEmoji } = await import("/src/drawer/tabs/emojicatalogue.js");
      const t0 = performance.now();
      const entries = emojiCatalogue();
      const t1 = performance.now();
      searchEmoji("heart", []);
      const t2 = performance.now();
      // The same build with every glyph counted as drawn: what the probe itself costs is the rest.
      buildCatalogue(() => true);
      const t3 = performance.now();
      return { build: t1 - t0, search: t2 - t1, unprobed: t3 - t2, size: entries.length };
    });
    times.build.push(got.build);
    times.search.push(got.search);
    times.unprobed.push(got.unprobed);
    size = got.size;
    await page.close();
  }
} finally {
  await browser.close();
  await preview.close();
}

const load = os.loadavg().map((n) => n.toFixed(2)).join(" ");
let failed = false;
for (const [what, goal] of Object.entries(GOALS)) {
  const m = median(times[what]);
  const ok = m <= goal;
  failed ||= !ok;
  console.log(`emoji ${what}: median ${m.toFixed(2)} ms over ${LOADS} loads (goal ${goal} ms) ${ok ? "ok" : "SLOW"}`);
}
console.log(`emoji build without the probe: median ${median(times.unprobed).toFixed(2)} ms`);
console.log(`catalogue ${size} entries; load average ${load}; cores ${os.cpus().length}`);
process.exitCode = failed ? 1 : 0;
