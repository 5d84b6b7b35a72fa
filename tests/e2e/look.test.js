// How the drawer page looks in Chromium against the real host: file cards on a laptop-wide window
// (names keep their room and end in an ellipsis, the "and N more" line stays in the card) and the
// page font, Inter, with its tailed l under the system look.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn } from "./standin.js";

const FIXTURE = { labels: () => [], vaultLock: () => null, pin: () => null, content: () => null };
// Where a failing run leaves its picture of the cards.
const SHOT = path.join(os.tmpdir(), "qm-file-cards-1366.png");

describe("drawer look", () => {
  let preview;
  let browser;
  let page;
  let folder;
  const errors = [];

  async function open(settings) {
    const opened = await browser.newPage({ viewport: { width: 1366, height: 700 } });
    opened.on("pageerror", (error) => errors.push(error.message));
    await opened.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
    await opened.goto(preview.url);
    await opened.waitForFunction(() => document.querySelectorAll("#grid .card .preview.files").length === 2);
    return opened;
  }

  before(async () => {
    // A deep folder, so the folder's text alone could fill the line.
    folder = await mkdtemp(path.join(os.tmpdir(), "qm-look-"));
    const deep = path.join(folder, "Documents", "Quarterly reports", "Finance department archive 2024");
    await mkdir(deep, { recursive: true });
    const names = ["Q3-report.pdf", "Q3-summary-for-the-board-meeting.xlsx", "notes.txt", "budget.ods", "plan.md"];
    const paths = names.map((name) => path.join(deep, name));
    for (const p of paths) await writeFile(p, "x");

    preview = await startPreview({ port: 0, fixture: FIXTURE });
    for (const files of [paths, paths.slice(0, 1)]) {
      const answer = await preview.call("copied", { text: files.join("\n"), files, source: "org.gnome.Nautilus" });
      assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
    }
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    page = await open({});
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    if (folder) await rm(folder, { recursive: true, force: true });
    assert.deepEqual(errors, [], "the page threw");
  });

  it("file names take the room first and end in an ellipsis; the count line stays in the card", async () => {
    for (const density of ["relaxed", "comfortable", "compact"]) {
      const shown = await open({ density });
      const shot = SHOT.replace(".png", `-${density}.png`);
      await shown.screenshot({ path: shot });
      const cards = await shown.$$eval("#grid .card", (cards) =>
        cards
          .filter((card) => card.querySelector(".preview.files"))
          .map((card) => {
            // Seen means wholly inside every box that clips it, the card's included.
            const seen = (el) => {
              const r = el.getBoundingClientRect();
              if (r.height === 0) return false;
              for (let box = el.parentElement; box; box = box.parentElement) {
                if (getComputedStyle(box).overflow !== "visible") {
                  const b = box.getBoundingClientRect();
                  if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5) {
                    return false;
                  }
                }
                if (box === card) return true;
              }
              return true;
            };
            const lines = [...card.querySelectorAll(".file-line")].map((line) => {
              const name = line.querySelector(".file-name");
              const folder = line.querySelector(".file-folder");
              return {
                name: name.textContent,
                seen: seen(line),
                cut: name.scrollWidth > name.clientWidth,
                overflow: getComputedStyle(name).textOverflow,
                folderWidth: folder.getBoundingClientRect().width,
              };
            });
            const more = card.querySelector(".file-more");
            return { lines, more: more && { text: more.textContent, seen: seen(more) } };
          }),
      );
      const what = `${density} (see ${shot}): ${JSON.stringify(cards)}`;
      const five = cards.find((c) => c.lines.length === 3);
      assert.ok(five, "no card with three file lines: " + what);
      assert.deepEqual(five.more, { text: "and 2 more", seen: true }, "the count line, " + what);
      for (const card of cards) {
        const seen = card.lines.filter((line) => line.seen);
        assert.ok(seen.length > 0, "no file line is seen, " + what);
        // A line either shows whole or not at all: none is cut across.
        for (const line of seen) {
          if (!line.cut) continue;
          // Cut only once the folder has given all its room, and then with an ellipsis.
          assert.equal(line.overflow, "ellipsis", `${line.name} is cut without an ellipsis, ${what}`);
          assert.ok(line.folderWidth < 1, `${line.name} is cut while its folder keeps ${line.folderWidth}px, ${what}`);
        }
      }
      if (density === "relaxed") {
        assert.equal(five.lines.filter((l) => l.seen).length, 3, "three lines fit a relaxed card, " + what);
        assert.ok(five.lines.some((l) => l.cut), "the long name should be cut at 1366 px, " + what);
        assert.ok(five.lines.some((l) => !l.cut && l.folderWidth >= 1), "a short name leaves room for its folder, " + what);
      }
      await shown.close();
    }
  });

  it("the page carries the Inter font", async () => {
    const font = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        check: document.fonts.check("16px Inter"),
        family: getComputedStyle(document.body).fontFamily,
      };
    });
    assert.ok(font.check, "document.fonts.check('16px Inter') is false");
    assert.match(font.family, /^Inter\b/);
    // The face drawn is Inter's own, not a fallback: its metrics differ from the fallback stack's.
    const widths = await page.evaluate(() => {
      const probe = (family) => {
        const span = document.createElement("span");
        span.style.cssText = `font: 400 40px ${family}; position: absolute; white-space: nowrap`;
        span.textContent = "Illegal quillmoor 0123456789";
        document.body.append(span);
        const width = span.getBoundingClientRect().width;
        span.remove();
        return width;
      };
      return { inter: probe("Inter, monospace"), fallback: probe("monospace") };
    });
    assert.notEqual(widths.inter, widths.fallback, "Inter is not installed: the page falls back");
  });

  it("the system look with Inter turns on its tailed l (cv05) down to the card text", async () => {
    const features = await page.evaluate(() => {
      const root = document.documentElement;
      const saved = [root.dataset.look, root.dataset.font];
      root.dataset.look = "system";
      root.dataset.font = "inter";
      const read = (selector) => getComputedStyle(document.querySelector(selector)).fontFeatureSettings;
      const on = { body: read("body"), name: read(".file-name"), type: read(".card .type") };
      delete root.dataset.font;
      const off = read(".file-name");
      [root.dataset.look, root.dataset.font] = saved;
      if (saved[0] === undefined) delete root.dataset.look;
      if (saved[1] === undefined) delete root.dataset.font;
      return { on, off };
    });
    for (const [where, value] of Object.entries(features.on)) assert.match(value, /cv05/, `${where}: ${value}`);
    assert.equal(features.off, "normal");
  });
});
