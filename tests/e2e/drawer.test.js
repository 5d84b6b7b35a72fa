// The drawer page in headless Chromium against the real host, with a recording stand-in for the
// shell: its start-up, search typing, stale answers, host pushes and clip text drawn as text.
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, names, until } from "./standin.js";

// Methods the host has not grown yet answer from here; the host's own answer wins once it has one.
const FIXTURE = { labels: () => [], vaultLock: () => null, pin: () => null, content: () => null };

const calls = (page) => page.evaluate(() => window.__calls);
const pageCalls = async (page) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.args.method === "page");

async function seed(preview, texts) {
  for (const text of texts) {
    const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
    assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
  }
}

describe("drawer page", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(options = {}, viewport = { width: 1280, height: 560 }) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, options);
    await page.goto(preview.url);
    await until(async () => (await pageCalls(page)).length > 0, "the first page load");
    return page;
  }

  before(async () => {
    preview = await startPreview({ port: 0, fixture: FIXTURE });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await seed(preview, ["old thing", "new thing", "https://example.com/a"]);
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("starts in order: settings, language, stack, glass, listeners, then the opening and the welcome", async () => {
    const page = await open();
    await until(async () => names(await calls(page)).includes("open_view"), "the welcome request");
    const order = names(await calls(page));
    const at = (name) => {
      const i = order.indexOf(name);
      assert.ok(i >= 0, `${name} was never called: ${order.join(", ")}`);
      return i;
    };
    assert.equal(order.filter((n) => n.startsWith("rpc:"))[0], "rpc:settings");
    const sequence = ["rpc:settings", "set_language", "rpc:stack", "glass_state", "drawer_resizable", "rpc:page", "open_view"];
    for (let i = 1; i < sequence.length; i++) {
      const [a, b] = [at(sequence[i - 1]), order.lastIndexOf(sequence[i])];
      assert.ok(a < b, `${sequence[i - 1]} before ${sequence[i]}: ${order.join(", ")}`);
    }
    // The shell's events are heard from the page's start, before the first opening.
    for (const name of ["picker-opened", "picker-view", "glass", "expand-snippet", "host-event"]) {
      assert.ok(at("listen:" + name) < at("drawer_resizable"), `listen:${name} before the opening: ${order.join(", ")}`);
    }
    const welcome = (await calls(page)).find((c) => c.cmd === "open_view");
    assert.deepEqual(welcome.args, { view: "welcome" });
    assert.equal(await page.locator("#grid .card").count(), 3);
    await page.close();
  });

  // What the first drawing does not need loads on first use: the settings sheet and its pages, the
  // panels, the emoji tables and the template library.
  it("the first drawing loads no sheet, page, panel or emoji table; each loads when first used", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    await until(async () => (await page.locator("#grid .card").count()) === 3, "the cards");
    const loaded = () => page.evaluate(() => performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname));
    const lazy = [
      "/src/drawer/settings/sheet.js", "/src/drawer/settings/rules.js", "/src/drawer/settings/stats.js",
      "/src/drawer/settings/general.js", "/src/drawer/panels/clippanels.js", "/src/drawer/panels/devpanels.js",
      "/src/drawer/panels/templates.js", "/src/drawer/tabs/emojicatalogue.js", "/src/drawer/tabs/emoji-data.js",
    ];
    const first = await loaded();
    assert.ok(first.includes("/src/drawer/main.js"), `resources are listed: ${first.join(", ")}`);
    assert.deepEqual(lazy.filter((module) => first.includes(module)), []);
    const uses = [
      {
        what: "the settings sheet", modules: ["/src/drawer/settings/sheet.js", "/src/drawer/settings/rules.js"],
        use: async () => {
          await page.click("#settings");
          await page.waitForSelector("#sheet:not([hidden])");
        },
      },
      {
        what: "Peek", modules: ["/src/drawer/panels/clippanels.js"],
        use: async () => {
          await page.keyboard.press("Escape");
          await page.waitForSelector("#sheet", { state: "hidden" });
          await page.keyboard.press("Control+y");
        },
      },
      { what: "the emoji view", modules: ["/src/drawer/tabs/emoji-data.js"], use: () => page.evaluate(() => window.__emit("picker-view", { view: "emoji" })) },
    ];
    for (const { what, modules, use } of uses) {
      await use();
      await until(async () => {
        const now = await loaded();
        return modules.every((module) => now.includes(module));
      }, `${what} loaded`);
    }
    await page.close();
  });

  it("no welcome once onboarding was shown; the opening event reloads with its view", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    const before = (await pageCalls(page)).length;
    await page.evaluate(() => window.__emit("picker-opened", { view: "search:red shoes" }));
    await until(async () => (await pageCalls(page)).length > before, "the opening's load");
    const last = (await pageCalls(page)).at(-1);
    assert.equal(last.args.params.query, "red shoes");
    assert.equal(await page.inputValue("#search"), "red shoes");
    assert.ok(!names(await calls(page)).includes("open_view"));
    await page.close();
  });

  it("typing sends one page call after the keys stop and remembers the search 1.5 s later", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const before = (await pageCalls(page)).length;
    await page.focus("#search");
    await page.keyboard.type("new");
    await page.clock.runFor(59);
    assert.equal((await pageCalls(page)).length, before, "a load before 60 ms had passed: " + JSON.stringify(await pageCalls(page)));
    await page.clock.runFor(2);
    await until(async () => (await pageCalls(page)).length === before + 1, "one load");
    assert.equal((await pageCalls(page)).at(-1).args.params.query, "new");
    const remembered = async () => (await calls(page)).filter((c) => c.cmd === "rpc" && c.args.method === "rememberSearch");
    await page.clock.runFor(1400);
    assert.equal((await remembered()).length, 0);
    await page.clock.runFor(100);
    await until(async () => (await remembered()).length === 1, "rememberSearch");
    assert.deepEqual((await remembered())[0].args.params, { query: "new" });

    await page.fill("#search", "x");
    await page.clock.runFor(5_000);
    await until(async () => (await pageCalls(page)).at(-1).args.params.query === "x", "the load for x");
    assert.equal((await remembered()).length, 1, "a single character was remembered");
    await page.close();
  });

  it("drops the answer of an older search that arrives after a newer one", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    await page.evaluate(() => window.__hold("old"));
    await page.fill("#search", "old");
    await until(async () => (await pageCalls(page)).some((c) => c.args.params.query === "old"), "the old load");
    await page.fill("#search", "new");
    // Exactly the newer search's rows: the start's unfiltered rows hold "new thing" too.
    await until(async () => (await page.locator("#grid .card .preview").allTextContents()).join("|") === "new thing", "new rows");
    await page.evaluate(() => window.__release("old"));
    await page.fill("#search", "new ");
    await until(async () => (await pageCalls(page)).some((c) => c.args.params.query === "new "), "a later load");
    const texts = await page.locator("#grid .card .preview").allTextContents();
    assert.deepEqual(texts, ["new thing"]);
    await page.close();
  });

  it("reacts to host pushes as the push table says", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    // Each push is followed by clipsChanged, whose load marks the end of the first push's effects.
    const cases = [
      { push: { event: "screenShareChanged", on: true }, wants: [] },
      { push: { event: "slotsChanged" }, wants: [] },
      { push: { event: "stackChanged" }, wants: ["rpc:stack"] },
      { push: { event: "languageChanged", language: "de" }, wants: ["set_language"] },
      { push: { event: "lookChanged" }, wants: ["rpc:page"] },
    ];
    for (const { push, wants } of cases) {
      const start = (await calls(page)).length;
      await page.evaluate((p) => window.__emit("host-event", p), push);
      for (const want of wants) {
        await until(async () => names((await calls(page)).slice(start)).includes(want), `${want} after ${push.event}`);
      }
      const mark = (await calls(page)).length;
      await page.evaluate(() => window.__emit("host-event", { event: "clipsChanged" }));
      await until(async () => names((await calls(page)).slice(mark)).includes("rpc:page"), "the marker load");
      // Cards ask for their sources' icons as they are drawn: not a reaction to the push.
      const between = names((await calls(page)).slice(start, mark)).filter((n) => n !== "app_icon");
      if (!wants.includes("rpc:page")) assert.ok(!between.includes("rpc:page"), `${push.event} reloaded: ${between}`);
      if (wants.length === 0) assert.deepEqual(between, [], `${push.event} did something`);
    }
    await page.close();
  });

  it("follows glass and picker-view from the shell", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    await page.evaluate(() => window.__emit("glass", { on: true, rounded: true }));
    assert.equal(await page.evaluate(() => document.documentElement.className), "glass");
    assert.equal(await page.getAttribute("html", "data-corners"), "round");

    await page.evaluate(() => window.__emit("picker-view", { view: "settings:about" }));
    await until(async () => (await page.locator("#sheet:not([hidden]) #sheet-body h2").allTextContents()).includes("About"), "the sheet on About");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#sheet", { state: "hidden" });
    const before = (await calls(page)).length;
    await page.evaluate(() => window.__emit("picker-view", { view: "emoji" }));
    await until(async () => /^[1-9][\d,]* emoji$/.test(await page.locator("#count").textContent()), "the emoji view");
    const after = names((await calls(page)).slice(before));
    assert.deepEqual(after, ["rpc:emojiRecents"], "the emoji view loaded more");
    assert.equal(await page.getAttribute("#search", "placeholder"), "Search emoji: try “heart”, “fire”, “cat”");
    assert.equal(await page.evaluate(() => document.activeElement.id), "search");

    // Settings tells the page of a change on its bus; pinToTop reloads and shows pins.
    await page.evaluate(() => window.__emit("picker-view", { view: "all" }));
    await until(async () => (await page.locator("#grid .card").count()) > 0, "the clips again");
    const loads = (await pageCalls(page)).length;
    await page.evaluate(() => import("/src/drawer/events.js").then((events) => events.send("setting-changed", { key: "pinToTop", value: true })));
    await until(async () => (await pageCalls(page)).length > loads, "the reload for pinToTop");
    await until(async () => (await page.locator('#grid .card button[title="Pin"]').count()) > 0, "pin buttons");
    await page.close();
  });

  it("draws clip text as text: markup in a clip is neither parsed nor run", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    await seed(preview, [evil]);
    await page.evaluate(() => window.__emit("host-event", { event: "clipsChanged" }));
    const card = page.locator("#grid .card").first();
    await until(async () => (await card.locator(".preview").textContent()) === evil, "the new clip");
    assert.equal(await card.locator(".preview img, .preview b").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await card.locator(".app").textContent(), "T");
    await page.close();
  });

  it("an opening heard while the page still starts keeps its view, and the start does not undo it", async () => {
    const page = await browser.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.addInitScript(() => window.__holdMethod("stack"));
    await page.goto(preview.url);
    await until(async () => names(await calls(page)).includes("rpc:stack"), "the start-up's stack call");
    await page.evaluate(() => window.__emit("picker-opened", { view: "search:new" }));
    await page.evaluate(() => window.__releaseMethod("stack"));
    await until(async () => (await pageCalls(page)).length > 0, "the first load");
    const queries = (await pageCalls(page)).map((c) => c.args.params.query);
    assert.deepEqual(queries, ["new"], "the start's own opening loaded");
    assert.equal(await page.inputValue("#search"), "new");
    await until(async () => (await page.locator("#grid .card .preview").allTextContents()).join() === "new thing", "the search's cards");
    await page.close();
  });

  // The shell tells the page before the window maps: the first frame on the screen has the cards as the
  // user reads them, not the last frame with its old ages redrawn once the host answered.
  it("an opening draws the rows in hand with their ages as of the opening, before its load is answered", async () => {
    const page = await open({ settings: { onboardingShown: true } });
    await until(async () => (await page.locator("#grid .card").count()) === 3, "the cards");
    const card = page.locator("#grid .card").first();
    assert.doesNotMatch(await card.textContent(), /2d ago/);
    await page.evaluate(() => {
      const real = Date.now;
      Date.now = () => real() + 2 * 24 * 60 * 60 * 1000;
      window.__hold("");
    });
    const loads = (await pageCalls(page)).length;
    await page.evaluate(() => window.__emit("picker-opened", { view: null }));
    await until(async () => (await pageCalls(page)).length > loads, "the opening's load");
    await until(async () => /2d ago/.test(await card.textContent()), "the ages of this opening while its load is held");
    await page.evaluate(() => window.__release(""));
    await page.close();
  });

  it("a failed first settings answer is tried again at the next opening", async () => {
    const page = await browser.newPage();
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { failSettings: 1, settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(() => page.evaluate(() => document.body.dataset.settings === "failed"), "the failed start");
    assert.equal((await pageCalls(page)).length, 0);
    await page.evaluate(() => window.__emit("picker-opened", { view: null }));
    await until(async () => (await pageCalls(page)).length > 0, "a load after the retry");
    const settings = names(await calls(page)).filter((n) => n === "rpc:settings");
    assert.equal(settings.length, 2);
    await until(async () => (await page.locator("#grid .card").count()) > 0, "cards");
    await page.close();
  });
});

describe("drawer with 30 clips", () => {
  it("fills the grid with cards (screenshot for a person to look at)", async () => {
    const preview = await startPreview({ port: 0, fixture: FIXTURE });
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    try {
      const texts = Array.from({ length: 30 }, (_, i) =>
        i % 5 === 0 ? `https://example.com/page/${i}` : i % 7 === 0 ? `{"id": ${i}, "ok": true}` : `Clip number ${i}: the quick brown fox jumps over the lazy dog`);
      await seed(preview, texts);
      const page = await browser.newPage({ viewport: { width: 1280, height: 560 } });
      await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
      await page.goto(preview.url);
      await until(async () => (await page.locator("#grid .card").count()) === 30, "30 cards");
      assert.equal(await page.locator("#count").textContent(), "30 of 30");
      const columns = await page.evaluate(() => getComputedStyle(document.querySelector("#grid")).gridTemplateColumns.split(" ").length);
      assert.equal(columns, 4);
      const file = path.join(process.env.QM_SCREENSHOT_DIR ?? os.tmpdir(), "quillmoor-drawer-30.png");
      await page.screenshot({ path: file });
    } finally {
      await browser.close();
      await preview.close();
    }
  });
});

describe("drawer card grid", () => {
  let preview;
  let browser;
  let page;
  const errors = [];

  const texts = () => page.locator("#grid .card .preview").allTextContents();
  // Each card drawn now, by its text, and whether it is the node remembered for that text last time.
  const cardsNow = () => page.evaluate(() => {
    const kept = window.__kept ?? new Map();
    const cards = [...document.querySelectorAll("#grid .card")];
    window.__kept = new Map(cards.map((c) => [c.querySelector(".preview").textContent, c]));
    return cards.map((c, i) => ({
      text: c.querySelector(".preview").textContent, kept: kept.get(c.querySelector(".preview").textContent) === c,
      index: Number(c.dataset.index), place: i,
    }));
  });

  before(async () => {
    preview = await startPreview({ port: 0, fixture: FIXTURE });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await seed(preview, ["alpha", "beta", "gamma"]);
    page = await browser.newPage({ viewport: { width: 1280, height: 560 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await until(async () => (await texts()).length === 3, "three cards");
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("a reload keeps the card of each unchanged clip, builds changed and new ones, drops gone ones, in the answer's order", async () => {
    const idOf = async (text) => (await preview.call("page", { query: text, limit: 5 })).result.find((r) => r.preview === text).id;
    const cases = [
      { name: "nothing changed", act: null, want: ["gamma", "beta", "alpha"], fresh: [] },
      { name: "a new clip", act: () => seed(preview, ["delta"]), want: ["delta", "gamma", "beta", "alpha"], fresh: ["delta"] },
      { name: "a clip copied again", act: () => seed(preview, ["beta"]), want: ["beta", "delta", "gamma", "alpha"], fresh: ["beta"] },
      {
        name: "a deleted clip",
        act: async () => preview.call("delete", { ids: [await idOf("gamma")], byHand: true }),
        want: ["beta", "delta", "alpha"], fresh: [],
      },
    ];
    await cardsNow();
    for (const { name, act, want, fresh } of cases) {
      if (act) {
        await act();
        await page.evaluate(() => window.__emit("host-event", { event: "clipsChanged" }));
        await until(async () => (await texts()).join() === want.join(), `the cards after ${name}`);
      } else {
        // The push's reaction, awaited, so the check below follows its drawing.
        await page.evaluate(async () => (await import("/src/drawer/page.js")).load());
      }
      const cards = await cardsNow();
      assert.deepEqual(cards.map((c) => c.text), want, name);
      for (const card of cards) {
        assert.equal(card.kept, !fresh.includes(card.text), `${name}: ${card.text} kept`);
        assert.equal(card.index, card.place, `${name}: ${card.text}'s index`);
      }
    }
    // A kept card that moved selects its new place.
    await page.locator("#grid .card", { hasText: "alpha" }).click();
    assert.deepEqual(await page.locator("#grid .card.selected .preview").allTextContents(), ["alpha"]);
  });

  it("resize events of one frame lay the grid out once, and a new width keeps every card", async () => {
    await page.setViewportSize({ width: 1280, height: 560 });
    // Laying out the cards reads the grid's width once.
    const reads = await page.evaluate(async () => {
      const grid = document.getElementById("grid");
      const width = Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth");
      let count = 0;
      Object.defineProperty(grid, "clientWidth", {
        configurable: true,
        get() {
          count += 1;
          return width.get.call(this);
        },
      });
      for (let i = 0; i < 20; i++) dispatchEvent(new Event("resize"));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      delete grid.clientWidth;
      return count;
    });
    assert.equal(reads, 1);

    const columnCount = () => page.evaluate(() => getComputedStyle(document.getElementById("grid")).gridTemplateColumns.split(" ").length);
    const wide = await columnCount();
    await cardsNow();
    await page.setViewportSize({ width: 560, height: 560 });
    await until(async () => (await columnCount()) < wide, "fewer columns");
    const cards = await cardsNow();
    assert.ok(cards.length > 0);
    assert.ok(cards.every((c) => c.kept), `cards built anew: ${JSON.stringify(cards)}`);
    await page.setViewportSize({ width: 1280, height: 560 });
  });

  it("a registered view loads and draws by its name, and is disposed of when the page leaves it", async () => {
    await page.evaluate(async () => {
      const { registerView } = await import("/src/drawer/registry.js");
      const { load, setSearch, setView } = await import("/src/drawer/page.js");
      window.__disposed = 0;
      let loadedFor = null;
      registerView("board", {
        load: async ({ search }) => ({ rows: [{ id: "b1" }, { id: "b2" }], after: () => { loadedFor = search; } }),
        draw(grid, { state: s }) {
          const board = document.createElement("p");
          board.id = "board";
          board.textContent = `${s.rows.length} rows for "${loadedFor}"`;
          grid.replaceChildren(board);
          return "on the board";
        },
        dispose: () => { window.__disposed += 1; },
      });
      setView("board");
      setSearch("x");
      await load();
    });
    assert.equal(await page.locator("#grid #board").textContent(), '2 rows for "x"');
    assert.equal(await page.locator("#count").textContent(), "on the board");
    assert.equal(await page.evaluate(() => window.__disposed), 0);
    await page.evaluate(() => window.__emit("picker-view", { view: "all" }));
    await until(async () => (await texts()).length === 3, "the clips again");
    assert.equal(await page.evaluate(() => window.__disposed), 1);
  });
});
