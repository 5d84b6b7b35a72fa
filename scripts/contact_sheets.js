// Contact sheets of the drawer page, for a person to look at (not a test): the page in Chromium against
// the real host with the recording stand-in for the shell, twelve clips, the first card selected, the
// third marked, the fifth under the pointer.
//   themes-GROUP.png   every theme of the group, light and dark
//   effects-dark.png   the sixteen background effects on Super Black, dark
//   effects-light.png  the same on Paper, light
//   pages.png          the Appearance, Hover effects and Customize surfaces, dark and light
// Looks are changed as the Appearance page changes them (`look-changed`), on one page per sheet.
//
//   QM_HOST_BINARY=build/bin/quillmoor-host QM_UI_DIR=$PWD/ui node scripts/contact_sheets.js [OUT_DIR [KIND...]]
// (OUT_DIR defaults to build/sheets; KIND is themes, effects or pages, all by default; needs imagemagick's
// montage.)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

import { startPreview } from "../tests/e2e/server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "../tests/e2e/standin.js";
import { EFFECTS } from "../ui/src/kit/backgrounds.js";
import { GROUPS, THEMES } from "../ui/src/kit/themes.js";

const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const OUT = path.resolve(process.argv[2] ?? "build/sheets");
const KINDS = new Set(process.argv.length > 3 ? process.argv.slice(3) : ["themes", "effects", "pages"]);
const VIEWPORT = { width: 960, height: 540 };
// The settings pages are tall: the Appearance page's gallery sits below its choices.
const TALL = { width: 960, height: 1000 };
const CLIPS = [
  ["Meeting moved to Thursday 10:30, room 4B", "thunderbird"],
  ["https://quillmoor.app/docs/themes", "firefox"],
  ["git log --oneline --since=yesterday", "gnome-terminal"],
  ["Invoice 2041: 3 hours of design review, 240.00 EUR", "libreoffice"],
  ["The quick brown fox jumps over the lazy dog", "gedit"],
  ["SELECT name, total FROM invoices WHERE paid = 0 ORDER BY total DESC;", "code"],
  ["Flat 2, 18 Harbour Street, Kingsbridge TQ7 1AB", "firefox"],
  ["#3A7BD5", "inkscape"],
  ["Remember to water the tomatoes", "gedit"],
  ["const total = items.reduce((sum, item) => sum + item.price, 0);", "code"],
  ["alice@example.org", "thunderbird"],
  ["12 eggs, 500 g flour, 2 lemons, butter", "gedit"],
];

mkdirSync(OUT, { recursive: true });
const tiles = mkdtempSync(path.join(os.tmpdir(), "qm-sheets-"));
const preview = await startPreview({ port: 0 });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
const errors = [];

async function drawer(settings, viewport = VIEWPORT) {
  const page = await browser.newPage({ viewport });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
  await page.goto(preview.url);
  await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
  await started(page);
  await until(async () => (await page.locator("#grid .card").count()) >= CLIPS.length, "twelve cards");
  return page;
}

// The first card is selected at opening; Ctrl-click marks the third, then the pointer rests on the fifth.
async function pose(page) {
  await page.locator("#grid .card").nth(2).click({ modifiers: ["Control"] });
  await page.keyboard.press("Home");
  await page.hover("#grid .card:nth-child(5)");
}

// The look as the Appearance page sends it, then a moment for the backdrop to be drawn.
async function look(page, change) {
  await page.evaluate(async (c) => {
    const events = await import("/src/drawer/events.js");
    events.send("look-changed", c);
  }, change);
  await page.waitForTimeout(350);
}

async function shot(page, name, label) {
  const file = path.join(tiles, `${name}.png`);
  await page.screenshot({ path: file });
  return { file, label };
}

function montage(list, out, columns, geometry = "480x270+6+6") {
  execFileSync("montage", [
    ...list.flatMap(({ file, label }) => ["-label", label, file]),
    "-tile", `${columns}x`, "-geometry", geometry, "-pointsize", "14", "-background", "#777777",
    path.join(OUT, out),
  ]);
  console.log(path.join(OUT, out));
}

try {
  // Oldest first: the page lists the newest first, so the first clip ends last.
  for (const [text, source] of [...CLIPS].reverse()) {
    const answer = await preview.call("copied", { text, source });
    if (answer.error) throw new Error(answer.error);
  }
  const page = await drawer({ appTheme: "superBlack", appearance: "dark" });
  await pose(page);
  for (const group of KINDS.has("themes") ? GROUPS : []) {
    const list = [];
    for (const theme of THEMES.filter((t) => t.group === group)) {
      for (const appearance of ["light", "dark"]) {
        await look(page, { appTheme: theme.id, appearance, drawerBackgroundEffect: "plain", drawerBackgroundTint: "theme" });
        list.push(await shot(page, `${theme.id}-${appearance}`, `${theme.name}, ${appearance}`));
      }
    }
    montage(list, `themes-${group.toLowerCase()}.png`, 4);
  }
  for (const [themeId, appearance] of KINDS.has("effects") ? [["superBlack", "dark"], ["paper", "light"]] : []) {
    const list = [];
    for (const effect of EFFECTS) {
      await look(page, { appTheme: themeId, appearance, drawerBackgroundEffect: effect.id, drawerBackgroundTint: "theme" });
      list.push(await shot(page, `${themeId}-${effect.id}`, `${effect.name}`));
    }
    montage(list, `effects-${appearance}.png`, 4);
  }
  await page.close();

  const surfaces = [];
  for (const [themeId, appearance] of KINDS.has("pages") ? [["superBlack", "dark"], ["paper", "light"]] : []) {
    for (const sheet of ["look", "hover"]) {
      const p = await drawer({ appTheme: themeId, appearance }, TALL);
      await p.evaluate((name) => import("/src/drawer/settings/entry.js").then((m) => m.openSheet(name)), sheet);
      await p.waitForSelector(sheet === "look" ? ".theme-gallery" : '.hover-tile[data-look="glow"]');
      // The sheet scrolls: the gallery of themes is what the Appearance page adds.
      if (sheet === "look") await p.evaluate(() => document.querySelector(".theme-gallery").scrollIntoView({ block: "start" }));
      await p.waitForTimeout(400);
      surfaces.push(await shot(p, `${sheet}-${appearance}`, `${sheet === "look" ? "Appearance" : "Hover effects"}, ${appearance}`));
      await p.close();
    }
    const p = await drawer({ appTheme: themeId, appearance }, TALL);
    await p.waitForSelector("#customize", { state: "visible" });
    await p.click("#customize");
    await p.waitForSelector(".customize[role=dialog]");
    await p.waitForTimeout(300);
    surfaces.push(await shot(p, `customize-${appearance}`, `Customize, ${appearance}`));
    await p.close();
  }
  if (surfaces.length) montage(surfaces, "pages.png", 3, "600x625+6+6");
} finally {
  await browser.close();
  await preview.close();
  rmSync(tiles, { recursive: true, force: true });
}
if (errors.length) {
  console.error("the page threw:\n" + errors.join("\n"));
  process.exitCode = 1;
}
