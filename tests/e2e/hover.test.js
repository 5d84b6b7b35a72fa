// Hover looks and the Customize panel in Chromium against the real host, with the recording stand-in
// for the shell: a hovered card's layer lights, Spotlight follows the pointer, a reduced-motion wish
// shows the layer at once, the Hover page's Reset, and the Customize panel's keys, Reset and
// Columns. HOVER_SHOTS, when set, keeps pictures of the page there.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = process.env.HOVER_SHOTS ?? "";
const HOVER_KEYS = [
  "hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed",
  "hoverAreaSurface", "hoverAreaControl", "hoverAreaMenu",
];

const calls = (page, method) =>
  page.evaluate((m) => window.__calls.filter((c) => c.cmd === "rpc" && c.args.method === m).map((c) => c.args.params ?? {}), method);
const layer = (page, selector) => page.evaluate((s) => {
  const style = getComputedStyle(document.querySelector(s), "::after");
  return { opacity: style.opacity, animation: style.animationName, content: style.content };
}, selector);
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a?.id || a?.dataset?.key || a?.textContent || "";
});

describe("hover looks and the Customize panel", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(settings = {}, { query = "", viewport = { width: 1100, height: 640 } } = {}) {
    const page = await browser.newPage({ viewport });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings } });
    await page.goto(preview.url + query);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    await page.waitForSelector("#grid .card");
    await page.evaluate(() => import("/src/drawer/events.js").then((events) => {
      window.__looks = [];
      events.on("look-changed", (look) => window.__looks.push(look));
    }));
    return page;
  }

  const host = async (method, params) => {
    const answer = await preview.call(method, params);
    assert.equal(answer.error, undefined, method);
    return answer.result;
  };

  before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const text of ["first clip", "second clip", "third clip"]) await host("copied", { text, source: "org.gnome.TextEditor" });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("a hovered card's layer lights, in each look that draws one", async () => {
    for (const look of ["grain", "glow", "lift", "marker"]) {
      const page = await open({ hoverEffectStyle: look });
      const card = "#grid .card:nth-child(2)";
      assert.equal((await layer(page, card)).opacity, "0", `${look}: dark before the pointer comes`);
      await page.hover(card);
      await until(async () => (await layer(page, card)).opacity === "1", `${look}: the hovered card's layer at opacity 1`);
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/hovered-${look}.png` });
      await page.close();
    }
    // Plain draws no layer at all.
    const plain = await open({ hoverEffectStyle: "plain" });
    await plain.hover("#grid .card");
    assert.equal((await layer(plain, "#grid .card")).content, "none");
    await plain.close();
  });

  it("Spotlight follows the pointer over a 300 px card with a 165 px light", async () => {
    const page = await open({ hoverEffectStyle: "spotlight" });
    const card = page.locator("#grid .card").first();
    await card.evaluate((element) => { element.style.width = "300px"; });
    const box = await card.boundingBox();
    assert.equal(Math.round(box.width), 300);
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.move(box.x + 50, box.y + 34);
    const at = (name) => card.evaluate((element, n) => element.style.getPropertyValue(n), name);
    // Whole pixels inside the card, within a pixel of where the pointer went (the box may lie between pixels).
    const near = (value, want) => /^\d+px$/.test(value) && Math.abs(Number.parseInt(value, 10) - want) <= 1;
    await until(async () => near(await at("--mx"), 50), "--mx follows the pointer");
    assert.ok(near(await at("--my"), 34), await at("--my"));
    assert.equal(await at("--spot-r"), "165px");
    await until(async () => (await layer(page, "#grid .card")).opacity === "1", "the light shows");
    await page.close();
  });

  it("under a reduced-motion wish the layer shows at once, with no shine", async () => {
    const page = await open({ hoverEffectStyle: "glossy", hoverEffectSpeed: "gentle" }, { query: "?motion=reduce" });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.motion), "reduce");
    const card = "#grid .card:nth-child(2)";
    await page.hover(card);
    // Read in the same task as the hover took effect: no frame has passed for a fade.
    assert.deepEqual(await layer(page, card), { opacity: "1", animation: "none", content: '""' });
    await page.close();
    // Without the wish the lit layer runs its shine.
    const moving = await open({ hoverEffectStyle: "glossy", hoverEffectSpeed: "gentle" });
    await moving.hover(card);
    assert.equal((await layer(moving, card)).animation, "qm-hover-shine");
    await moving.close();
  });

  it("the Hover page writes a look, and Reset sends the defaults of the look in use", async () => {
    const cases = [
      { system: false, defaults: ["grain", "balanced", "accent", "quick"], detail: "Back to Grain, Balanced, Accent and Quick, on everywhere." },
      { system: true, defaults: ["plain", "subtle", "neutral", "quick"], detail: "Back to Plain, Subtle, Neutral and Quick, on everywhere." },
    ];
    for (const { system, defaults, detail } of cases) {
      await host("setSetting", { key: "systemLook", value: system });
      const page = await open();
      await page.evaluate(() => import("/src/drawer/settings/entry.js").then((m) => m.openSheet("hover")));
      await page.waitForSelector('.hover-tile[data-look="glow"]');
      if (SHOTS && !system) await page.screenshot({ path: `${SHOTS}/hover-page.png` });
      assert.equal(await page.locator(".hover-tile[aria-checked=true]").getAttribute("data-look"), defaults[0]);

      await page.click('.hover-tile[data-look="glow"]');
      await until(async () => (await page.evaluate(() => window.__looks.length)) === 1, "look-changed after a tile");
      assert.deepEqual(await page.evaluate(() => window.__looks[0]), { hoverEffectStyle: "glow" });
      assert.deepEqual(await calls(page, "setSetting"), [{ key: "hoverEffectStyle", value: "glow" }]);
      await until(() => page.evaluate(() => document.getElementById("hover-looks").textContent.includes("inset 0 0 7px")), "the drawer paints Glow");
      await until(async () => (await page.locator(".hover-tile[aria-checked=true]").getAttribute("data-look")) === "glow", "the Glow tile chosen");
      await page.click('.set-row .switch[aria-label="Menus and lists"]');
      await until(async () => (await page.evaluate(() => window.__looks.length)) === 2, "look-changed after a switch");
      assert.deepEqual(await page.evaluate(() => window.__looks[1]), { hoverAreaMenu: false });

      // The row's detail went into its info button.
      assert.equal(await page.locator('.info-button[aria-label="About Reset"]').count(), 1);
      // The switch's write redraws the page once its answer comes: a pop opened before that goes with it.
      await until(async () => {
        if ((await page.locator(".info-pop-text").count()) === 0) await page.click('.info-button[aria-label="About Reset"]');
        return page.locator(".info-pop-text").count().then((n) => n === 1);
      }, "the Reset row's info");
      assert.equal(await page.locator(".info-pop-text").textContent(), detail);
      await page.click('.set-row .sheet-button:text-is("Reset")');
      await until(async () => (await page.evaluate(() => window.__looks.length)) === 3, "look-changed after Reset");
      assert.equal((await calls(page, "resetHover")).length, 1);
      const [style, intensity, tone, speed] = defaults;
      assert.deepEqual(await page.evaluate(() => window.__looks[2]), {
        hoverEffectStyle: style, hoverEffectIntensity: intensity, hoverEffectTone: tone, hoverEffectSpeed: speed,
        hoverAreaSurface: null, hoverAreaControl: null, hoverAreaMenu: null,
      });
      // The host answers the same defaults now, and the page shows them.
      const stored = await host("settings", {});
      assert.deepEqual(HOVER_KEYS.map((key) => stored[key] ?? null), [...defaults, null, null, null]);
      await until(async () => (await page.locator(".hover-tile[aria-checked=true]").getAttribute("data-look")) === style, "the default tile chosen");
      await page.close();
    }
    await host("setSetting", { key: "systemLook", value: false });
  });

  it("Customize: the button shows, opens the panel, arrows wrap, Esc gives the focus back", async () => {
    const page = await open();
    await page.waitForSelector("#customize", { state: "visible" });
    await page.click("#customize");
    await page.waitForSelector('.customize[role=dialog][aria-label="Customize drawer"]');
    assert.equal(await focused(page), "layoutMode:cards", "the first enabled button has the focus");
    // Placed 6 px below the button, its right edge at the button's, inside the drawer.
    const [button, panel] = await Promise.all([page.locator("#customize").boundingBox(), page.locator(".customize").boundingBox()]);
    assert.ok(Math.abs(panel.y - (button.y + button.height + 6)) <= 1.5, `panel top ${panel.y}, button bottom ${button.y + button.height}`);
    assert.ok(Math.abs(panel.x + panel.width - (button.x + button.width)) <= 1.5 || panel.x <= 9);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/customize.png` });

    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(page), "reset", "left from the first wraps to the last");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(page), "layoutMode:cards", "right from the last wraps to the first");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), "layoutMode:rows");
    // The drawer's keys are not reached: Down did not move the selection.
    assert.equal(await page.evaluate(() => document.querySelectorAll("#grid .card.selected").length), 1);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".customize", { state: "detached" });
    assert.equal(await focused(page), "customize", "Esc gives the focus back to the button");

    // A second press on the button closes it; a press outside too.
    await page.click("#customize");
    await page.waitForSelector(".customize");
    await page.click("#customize");
    await page.waitForSelector(".customize", { state: "detached" });
    await page.click("#customize");
    await page.waitForSelector(".customize");
    await page.mouse.click(5, 300);
    await page.waitForSelector(".customize", { state: "detached" });
    await page.close();
  });

  it("Customize: Reset after one change sends one; in rows only Auto columns can be chosen", async () => {
    const page = await open();
    await page.click("#customize");
    await page.waitForSelector(".customize");
    await page.click('.customize [data-key="density:compact"]');
    await until(async () => (await calls(page, "setSetting")).length === 1, "the density saved");
    assert.equal(await page.evaluate(() => document.documentElement.dataset.density), "compact");
    assert.equal(await focused(page), "density:compact", "the focus stays on the choice");
    await page.click('.customize [data-key="reset"]');
    // Reset sends its changes in its click, so all of them are recorded once the first is.
    await until(async () => (await calls(page, "setSetting")).length >= 2, "Reset saved");
    assert.deepEqual(await calls(page, "setSetting"), [{ key: "density", value: "compact" }, { key: "density", value: "relaxed" }]);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.density), undefined);

    const enabled = () => page.locator('.customize [data-key^="drawerColumns:"]').evaluateAll((buttons) =>
      buttons.filter((b) => !b.disabled).map((b) => b.dataset.key.split(":")[1]));
    const fitting = await page.evaluate(() => import("/src/drawer/grid/grid.js").then((grid) =>
      grid.columnCount(document.getElementById("grid"), { layoutMode: "cards", density: "relaxed", drawerColumns: "auto" })));
    assert.ok(fitting >= 2 && fitting < 6, `${fitting} columns fit`);
    assert.deepEqual(await enabled(), ["auto", ...Array.from({ length: fitting }, (_, i) => String(i + 1))]);
    await page.click('.customize [data-key="layoutMode:rows"]');
    await until(async () => (await enabled()).length === 1, "columns disabled in rows");
    assert.deepEqual(await enabled(), ["auto"]);
    assert.ok(await page.locator("#grid.rows").count(), "the grid shows rows");
    await page.click('.customize [data-key="reset"]');
    await until(async () => (await calls(page, "setSetting")).length === 4, "Reset saved the layout");
    assert.deepEqual((await calls(page, "setSetting"))[3], { key: "layoutMode", value: "cards" });
    await page.close();
  });

  it("Customize: the panel is opaque over the cards in dark and light", async () => {
    // The dark card colour is translucent: a panel of it alone shows the cards' text through its own.
    for (const [appTheme, appearance] of [["superBlack", "dark"], ["paper", "dark"], ["paper", "light"]]) {
      const page = await open({ appTheme, appearance });
      await page.click("#customize");
      await page.waitForSelector(".customize");
      const colour = await page.evaluate(() => getComputedStyle(document.querySelector(".customize")).backgroundColor);
      const alpha = /^rgba\(.*,\s*([\d.]+)\)$/.exec(colour)?.[1];
      assert.ok(colour.startsWith("rgb(") || Number(alpha) === 1, `${appTheme} ${appearance}: the panel's colour ${colour}`);
      await page.close();
    }
  });
});
