// The themes in Chromium against the real host: every custom property the style sheets read is set
// by the theme, defined by a sheet or given by the page, in every theme light and dark; the first
// frame is themed before `settings` answers; and the Appearance page writes, tells the drawer and
// redraws.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-themes";

// The theme's variables as the page layout names them.
const THEME_LIST = [
  "--accent", "--accent-rgb", "--accent-ui", "--accent-text", "--accent-strong", "--accent-cue", "--on-accent", "--bg",
  "--wash", "--card", "--ink-rgb", "--text", "--text-2", "--hairline", "--card-shadow", "--outline", "--field",
  "--hover-fill", "--link", "--drawer-edge", "--search-edge", "--glass-tint", "--chip-top", "--chip-mid", "--chip-foot",
  "--chip-sheen", "--chip-edge", "--chip-idle", "--chip-ink",
];

// Read by the sheets and set on elements by the page: a type pill's colours, the footer's button
// count, the desktop's font, the swatches of Settings and the colour tools, the info popover's
// arrow, a heat-map cell's level, and the Spotlight hover's pointer and radius.
const PAGE_GIVEN = [
  "--type", "--type-dark", "--footer-buttons", "--desktop-font", "--swatch", "--swatch-bg", "--swatch-light",
  "--swatch-accent", "--arrow-x", "--level", "--mx", "--my", "--spot-r",
];

describe("themes", () => {
  let preview;
  let browser;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  async function open({ settings = {}, colorScheme = "dark", holdSettings = false, answers = {} } = {}) {
    const page = await browser.newPage({ viewport: { width: 900, height: 900 }, colorScheme });
    page.on("pageerror", (error) => errors.push(error.message));
    const setSettings = [];
    await page.route("**/rpc", async (route) => {
      const { method, params } = route.request().postDataJSON();
      if (method === "setSetting") setSettings.push(params);
      await route.fallback();
    });
    page.setSettings = setSettings;
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true, ...settings }, answers });
    if (holdSettings) await page.addInitScript(() => window.__holdMethod("settings"));
    await page.goto(preview.url);
    if (!holdSettings) {
      await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
      await started(page);
    }
    return page;
  }

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("every theme light and dark sets each variable the sheets read, and each it sets is read", async () => {
    const page = await open();
    // Draw the pieces whose rules are in sheets made at run time (the settings sheet's pages).
    await page.evaluate(async () => (await import("/src/drawer/settings/entry.js")).openSheet("look"));
    await page.waitForSelector(".theme-tile");
    const found = await page.evaluate(async ({ list, given }) => {
      const themes = await import("/src/kit/themes.js");
      // The sheets as written: the object model drops a var() from a shorthand that a longhand after
      // it overrides in part.
      const sourceOf = async (sheet) => (sheet.href ? (await fetch(sheet.href)).text() : sheet.ownerNode?.textContent ?? "");
      const text = (await Promise.all([...document.styleSheets].map(sourceOf))).join("\n").replace(/\/\*[\s\S]*?\*\//g, "");
      const read = [...new Set([...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]))];
      const defined = new Set([...text.matchAll(/(?:^|[;{\s])(--[\w-]+)\s*:/g)].map((m) => m[1]));
      const problems = [];
      if (JSON.stringify([...themes.THEME_VARIABLES].sort()) !== JSON.stringify([...list].sort())) {
        problems.push(`the theme sets ${themes.THEME_VARIABLES.join(" ")}`);
      }
      for (const name of list) if (!read.includes(name)) problems.push(`${name} is set but never read`);
      const root = document.documentElement;
      // Without the theme nothing gives its variables a value: no default hides a missing one.
      for (const name of list) root.style.removeProperty(name);
      const bare = getComputedStyle(root);
      for (const name of list) if (bare.getPropertyValue(name).trim() !== "") problems.push(`${name} is defined by a sheet`);
      for (const theme of themes.THEMES) {
        for (const appearance of ["light", "dark"]) {
          for (const name of list) root.style.removeProperty(name);
          themes.applyTheme(theme.id, appearance, { effect: "plain", tint: "theme" });
          const computed = getComputedStyle(root);
          for (const name of read) {
            if (list.includes(name)) {
              const value = root.style.getPropertyValue(name).trim();
              const colour = name.endsWith("-rgb") ? `rgb(${value})` : value;
              if (!CSS.supports("color", colour)) problems.push(`${theme.id} ${appearance}: ${name} "${value}"`);
              if (computed.getPropertyValue(name).trim() !== value) problems.push(`${theme.id} ${appearance}: a sheet overrides ${name}`);
            } else if (!defined.has(name) && !given.includes(name)) {
              problems.push(`${name} is read but nobody sets it`);
            }
          }
        }
      }
      return { problems: [...new Set(problems)], read: read.length };
    }, { list: THEME_LIST, given: PAGE_GIVEN });
    assert.deepEqual(found.problems, []);
    assert.ok(found.read > THEME_LIST.length, "the sheets were read");
    await page.close();
  });

  it("more contrast still outranks the theme's own variables", async () => {
    const page = await open({ settings: { appTheme: "paper", appearance: "light" } });
    const values = await page.evaluate(() => {
      document.documentElement.dataset.contrast = "more";
      const style = getComputedStyle(document.documentElement);
      return ["--text", "--text-2", "--hairline"].map((name) => style.getPropertyValue(name).trim());
    });
    assert.equal(values[1], values[0], "secondary text as strong as the text");
    assert.match(values[2], /0\.5\)$/, "edges at half the text colour");
    await page.close();
  });

  it("under the system look the default theme takes the desktop's greys, another theme keeps its own", async () => {
    const backdrop = (page) => page.evaluate(() => getComputedStyle(document.querySelector("main.drawer")).backgroundColor);
    const GNOME_DARK = "rgb(34, 34, 38)";
    for (const [theme, neutral] of [["superBlack", true], ["paper", false]]) {
      const page = await open({ settings: { systemLook: true, appTheme: theme, appearance: "dark" } });
      await until(() => page.evaluate(() => document.documentElement.dataset.look === "system"), "the system look");
      assert.equal((await backdrop(page)) === GNOME_DARK, neutral, theme);
      await page.close();
    }
  });

  it("what floats over the drawer is opaque in dark, where cards are see-through", async () => {
    const page = await open({ settings: { appearance: "dark" } });
    const seen = await page.evaluate(() => {
      const drawer = document.querySelector("main.drawer");
      const colourOf = (className) => {
        const node = document.createElement("div");
        node.className = className;
        drawer.append(node);
        const colour = getComputedStyle(node).backgroundColor;
        node.remove();
        return colour;
      };
      return Object.fromEntries(["card", "menu", "panel", "sheet-card", "toast", "suggest", "filters", "marked-bar", "info-pop"]
        .map((name) => [name, colourOf(name)]));
    });
    assert.equal(seen.card, "rgba(28, 28, 30, 0.46)");
    for (const [name, colour] of Object.entries(seen)) if (name !== "card") assert.equal(colour, "rgb(0, 0, 0)", name);
    await page.close();
  });

  it("the accent's marks and words reach their contrast on Banana's light backdrop", async () => {
    const page = await open({ settings: { appTheme: "banana", appearance: "light" }, colorScheme: "light" });
    await until(() => page.evaluate(() => document.documentElement.style.getPropertyValue("--accent") === "#FACC15"), "Banana");
    const found = await page.evaluate(() => {
      const lum = (rgb) => {
        const [r, g, b] = rgb.map((c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
      const channels = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      const bg = channels(getComputedStyle(document.querySelector("main.drawer")).backgroundColor);
      const probe = (tag, className, property) => {
        const node = document.createElement(tag);
        node.className = className;
        node.textContent = "x";
        document.querySelector("main.drawer").append(node);
        const value = getComputedStyle(node)[property];
        node.remove();
        return ratio(channels(value), bg);
      };
      return {
        markedRing: probe("div", "card marked", "boxShadow"),
        menuDot: probe("span", "menu-dot", "backgroundColor"),
        toastAction: probe("button", "toast-action", "color"),
      };
    });
    assert.ok(found.markedRing >= 3, `marked ring ${found.markedRing}`);
    assert.ok(found.menuDot >= 3, `menu dot ${found.menuDot}`);
    assert.ok(found.toastAction >= 4.5, `toast action ${found.toastAction}`);
    await page.close();
  });

  it("the desktop's accent paints while asked for, and the theme's comes back when not", async () => {
    const page = await open({ settings: { useSystemAccent: true }, answers: { system_accent: "#ff8000" } });
    const accent = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--accent"));
    await until(async () => (await accent()) === "#ff8000", "the desktop's accent");
    await page.evaluate(async () => (await import("/src/drawer/events.js")).send("look-changed", { useSystemAccent: false }));
    await until(async () => (await accent()) === "#2B6BEB", "superBlack's own accent");
    await page.close();
  });

  it("the first frame is the default theme before settings answer, then the chosen one", async () => {
    await call("setSetting", { key: "appTheme", value: "paper" });
    const page = await open({ holdSettings: true });
    await until(() => page.evaluate(() => document.documentElement.dataset.appearance), "the first paint");
    const first = await page.evaluate(() => ({
      bg: document.documentElement.style.getPropertyValue("--bg"),
      neutral: "neutral" in document.documentElement.dataset,
      drawer: getComputedStyle(document.querySelector("main.drawer")).backgroundColor,
      settings: document.body.dataset.settings ?? null,
    }));
    assert.deepEqual(first, { bg: "#000000", neutral: true, drawer: "rgb(0, 0, 0)", settings: null });
    await page.evaluate(() => window.__releaseMethod("settings"));
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await until(() => page.evaluate(() => document.documentElement.style.getPropertyValue("--bg") === "#0B0A09"), "Paper's dark backdrop");
    assert.equal(await page.evaluate(() => "neutral" in document.documentElement.dataset), false);
    await page.close();
    await call("setSetting", { key: "appTheme", value: null });
  });

  describe("the Appearance page", () => {
    async function mount(options) {
      const page = await open(options);
      await page.evaluate(async () => {
        const { appearancePage } = await import("/src/drawer/settings/appearance.js");
        const events = await import("/src/drawer/events.js");
        window.__looks = [];
        events.on("look-changed", (look) => window.__looks.push(look));
        const box = document.createElement("div");
        box.id = "page-under-test";
        box.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:20;background:var(--bg);padding:14px";
        document.body.append(box);
        window.__draws = 0;
        window.__redraw = async () => {
          box.replaceChildren(...(await appearancePage(window.__redraw)));
          window.__draws += 1;
        };
        await window.__redraw();
      });
      return page;
    }
    const redrawn = async (page, act) => {
      const draws = await page.evaluate(() => window.__draws);
      await act();
      await until(async () => (await page.evaluate(() => window.__draws)) > draws, "a redraw");
    };
    const looks = (page) => page.evaluate(() => window.__looks);
    const row = (page, label) => page.locator("#page-under-test .set-row", { has: page.locator(".set-label", { hasText: new RegExp(`^${label}$`) }) });

    it("a tile writes the theme, then the tint back to the theme's, and tells the drawer both", async () => {
      await call("setSetting", { key: "drawerBackgroundTint", value: "violet" });
      const page = await mount();
      const tiles = page.locator("#page-under-test .theme-tile");
      assert.equal(await tiles.count(), 52);
      assert.deepEqual(await page.locator("#page-under-test .theme-tile.on").evaluateAll((on) => on.map((t) => t.dataset.theme)), ["superBlack"]);
      await page.screenshot({ path: `${SHOTS}/appearance-chromium.png`, fullPage: true });
      page.setSettings.length = 0;
      await redrawn(page, () => page.locator('#page-under-test .theme-tile[data-theme="banana"]').click());
      assert.deepEqual(page.setSettings, [{ key: "appTheme", value: "banana" }, { key: "drawerBackgroundTint", value: "theme" }]);
      assert.deepEqual(await looks(page), [{ appTheme: "banana", drawerBackgroundTint: "theme" }]);
      const stored = await call("settings");
      assert.equal(stored.appTheme, "banana");
      assert.equal(stored.drawerBackgroundTint, "theme");
      assert.deepEqual(await page.locator("#page-under-test .theme-tile.on").evaluateAll((on) => on.map((t) => t.dataset.theme)), ["banana"]);
      // The drawer heard it and painted Banana.
      await until(() => page.evaluate(() => document.documentElement.style.getPropertyValue("--accent") === "#FACC15"), "the drawer in Banana");
      await page.close();
      await call("setSetting", { key: "appTheme", value: null });
      await call("setSetting", { key: "drawerBackgroundTint", value: null });
    });

    it("a stored theme that no longer exists shows the default selected", async () => {
      const page = await mount({ settings: { appTheme: "retired" } });
      assert.deepEqual(await page.locator("#page-under-test .theme-tile.on").evaluateAll((on) => on.map((t) => t.dataset.theme)), ["superBlack"]);
      await page.close();
    });

    it("each choice writes its key and tells the drawer; Glass is off and cannot be turned on", async () => {
      const page = await mount();
      const glass = row(page, "Glass").getByRole("switch");
      assert.equal(await glass.getAttribute("aria-checked"), "false");
      assert.equal(await glass.isDisabled(), true);
      const choices = [
        ["Appearance", "Light", "appearance", "light"],
        ["Layout", "Rows", "layoutMode", "rows"],
        ["Image crop", "Fill", "imageFit", "fill"],
        ["Tint", "Cyber Emerald", "drawerBackgroundTint", "emerald"],
        ["Background", "Plain", "drawerBackgroundEffect", "plain"],
      ];
      for (const [label, choice, key, value] of choices) {
        page.setSettings.length = 0;
        await page.evaluate(() => (window.__looks = []));
        await redrawn(page, () => row(page, label).getByRole("radio", { name: choice, exact: true }).click());
        assert.deepEqual(page.setSettings, [{ key, value }], label);
        assert.deepEqual(await looks(page), [{ [key]: value }], label);
        assert.equal(await row(page, label).getByRole("radio", { name: choice, exact: true }).getAttribute("aria-checked"), "true", label);
      }
      await until(() => page.evaluate(() => document.documentElement.dataset.appearance === "light"), "the drawer in light");
      page.setSettings.length = 0;
      await page.evaluate(() => (window.__looks = []));
      await redrawn(page, () => row(page, "Use the system accent").getByRole("switch").click());
      assert.deepEqual(page.setSettings, [{ key: "useSystemAccent", value: true }]);
      assert.deepEqual(await looks(page), [{ useSystemAccent: true }]);
      await page.close();
      for (const [, , key] of choices) await call("setSetting", { key, value: null });
      await call("setSetting", { key: "useSystemAccent", value: null });
    });

    it("the system look re-reads the settings and sends the hover keys the host now answers", async () => {
      const page = await mount();
      await redrawn(page, () => row(page, "Match the system's look").getByRole("switch").click());
      const stored = await call("settings");
      assert.equal(stored.systemLook, true);
      const [look] = await looks(page);
      const hoverKeys = ["hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed", "hoverAreaSurface", "hoverAreaControl", "hoverAreaMenu"];
      assert.deepEqual(Object.keys(look).sort(), ["systemLook", ...hoverKeys].sort());
      assert.equal(look.systemLook, true);
      for (const key of hoverKeys.slice(0, 4)) assert.equal(look[key], stored[key], key);
      assert.equal(look.hoverEffectStyle, "plain", "the system look's hover default");
      await until(() => page.evaluate(() => document.documentElement.dataset.look === "system"), "the drawer in the system look");
      await page.close();
      await call("setSetting", { key: "systemLook", value: null });
    });
  });
});
