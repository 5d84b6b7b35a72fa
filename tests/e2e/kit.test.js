// The page kit in Chromium: menus and prompts on the drawer page, and the page translation
// watching the document with a small German table served in place of l10n/de.json.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn } from "./standin.js";

const GERMAN = {
  "Resume Capture": "Aufnahme fortsetzen",
  "Search clipboard": "Zwischenablage durchsuchen",
  "%@ of %@": "%@ von %@",
  "Delete “%@”": "„%@“ löschen",
  "Work": "Arbeit",
  "Opens the label %@.": "Öffnet das Etikett %@.",
};

describe("page kit", () => {
  let preview;
  let browser;
  let page;

  before(async () => {
    preview = await startPreview({ port: 0, fixture: { labels: () => [], vaultLock: () => null } });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    page = await browser.newPage({ viewport: { width: 1000, height: 500 } });
    await page.route("**/l10n/de.json", (route) => route.fulfill({ json: GERMAN }));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    // The settings mark comes before the first opening, whose slide-in moves the drawer under
    // anchors given in page coordinates: wait until the drawer has come to rest.
    await page.waitForSelector("main.drawer.opening", { state: "attached" });
    await page.evaluate(() => Promise.all(document.querySelector("main.drawer").getAnimations().map((a) => a.finished.catch(() => {}))));
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
  });

  it("menus open above an anchor near the bottom, wrap with arrows, and close each other", async () => {
    const outcome = await page.evaluate(async () => {
      const menus = await import("/src/kit/menus.js");
      const ran = [];
      const anchor = new DOMRect(100, innerHeight - 40, 80, 24);
      menus.showMenu(anchor, [{ label: "One", action: () => ran.push("one") }, { label: "Two", action: () => ran.push("two") }]);
      const first = document.querySelector(".menu");
      const above = first.getBoundingClientRect().bottom <= anchor.top;
      const press = (key) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      press("ArrowDown");
      press("ArrowDown");
      const wrapped = document.activeElement.textContent;
      menus.showMenu(new DOMRect(10, 10, 10, 10), [{ label: "Other", action: () => ran.push("other") }]);
      const count = document.querySelectorAll(".menu").length;
      press("Enter");
      return { above, wrapped, count, ran, open: menus.menuOpen() };
    });
    assert.deepEqual(outcome, { above: true, wrapped: "One", count: 1, ran: ["other"], open: false });
  });

  it("a menu taller than a short drawer stays inside it, and wrapping up to its last item leaves the drawer still", async () => {
    await page.setViewportSize({ width: 1000, height: 200 });
    try {
      await page.evaluate(async () => {
        const menus = await import("/src/kit/menus.js");
        const items = Array.from({ length: 20 }, (_, i) => ({ label: `Item ${i + 1}`, action() {} }));
        menus.showMenu(new DOMRect(100, innerHeight - 40, 80, 24), items);
      });
      await page.keyboard.press("ArrowUp");
      const seen = await page.evaluate(async () => {
        const drawer = document.querySelector("main.drawer");
        const room = drawer.getBoundingClientRect();
        const box = document.querySelector(".menu").getBoundingClientRect();
        const last = document.activeElement.getBoundingClientRect();
        const seen = {
          focused: document.activeElement.textContent,
          inside: box.top >= room.top && box.bottom <= room.bottom,
          lastShown: last.top >= box.top && last.bottom <= box.bottom,
          drawerScrolled: drawer.scrollTop,
        };
        (await import("/src/kit/menus.js")).closeMenu();
        drawer.scrollTop = 0;
        return seen;
      });
      assert.deepEqual(seen, { focused: "Item 20", inside: true, lastShown: true, drawerScrolled: 0 });
    } finally {
      await page.setViewportSize({ width: 1000, height: 500 });
    }
  });

  it("the name field trims, refuses blanks, and the key recorder waits past a lone modifier", async () => {
    const texts = [];
    for (const typed of ["  Work  ", "   "]) {
      const answer = page.evaluate(async () => (await import("/src/kit/menus.js")).askText(new DOMRect(50, 50, 10, 10), "Name", ""));
      await page.waitForSelector(".menu.ask input");
      await page.keyboard.type(typed);
      await page.keyboard.press("Enter");
      texts.push(await answer);
    }
    assert.deepEqual(texts, ["Work", null]);

    const combo = page.evaluate(async () =>
      (await import("/src/kit/menus.js")).askKeys(new DOMRect(50, 50, 10, 10), "Keys", (e) =>
        ["Control", "Alt", "Shift", "Meta"].includes(e.key) ? null : (e.ctrlKey ? "ctrl+" : "") + e.key.toLowerCase()));
    await page.waitForSelector(".menu.keys-ask");
    await page.keyboard.down("Control");
    assert.equal(await page.locator(".menu.keys-ask").count(), 1, "a lone Ctrl ended the recorder");
    await page.keyboard.press("k");
    await page.keyboard.up("Control");
    assert.equal(await combo, "ctrl+k");
  });

  it("translates the page by table and pattern, leaves personal text and typed text alone, and goes back", async () => {
    const seen = await page.evaluate(async () => {
      const l10n = await import("/src/kit/l10n.js");
      const box = document.createElement("div");
      const line = document.createElement("p");
      line.textContent = "\nResume Capture";
      const count = document.createElement("p");
      count.textContent = "3 of 9";
      const quoted = document.createElement("p");
      quoted.textContent = "Delete “Work”";
      const own = document.createElement("p");
      own.setAttribute("translate", "no");
      own.textContent = "Work";
      const field = document.createElement("textarea");
      field.placeholder = "Search clipboard";
      field.value = "Work";
      // A label named like a key: translated as a word where unmarked, kept where names are marked.
      const word = document.createElement("p");
      word.textContent = "Opens the label Work.";
      const name = document.createElement("p");
      name.dataset.l10n = "names";
      name.innerHTML = "<span title='Opens the label Work.'>Opens the label Work.</span>";
      box.append(line, count, quoted, own, field, word, name);
      document.body.append(box);
      await l10n.startL10n("de");
      await new Promise((resolve) => setTimeout(resolve, 0));
      const german = [line.textContent, count.textContent, quoted.textContent, own.textContent, field.value, field.placeholder,
        word.textContent, name.textContent, name.firstChild.title];
      line.textContent = "Work";
      await new Promise((resolve) => setTimeout(resolve, 0));
      const changed = line.textContent;
      await l10n.startL10n("en");
      const english = [line.textContent, count.textContent, field.placeholder, document.documentElement.lang];
      box.remove();
      return { german, changed, english };
    });
    assert.deepEqual(seen.german, ["\nAufnahme fortsetzen", "3 von 9", "„Work“ löschen", "Work", "Work", "Zwischenablage durchsuchen",
      "Öffnet das Etikett Arbeit.", "Öffnet das Etikett Work.", "Öffnet das Etikett Work."]);
    assert.equal(seen.changed, "Arbeit");
    assert.deepEqual(seen.english, ["Work", "3 of 9", "Search clipboard", "en"]);
  });
});
