// The pause button and menu, the header tip pill with the update notice, and the welcome walkthrough,
// against the real host with the recording stand-in for the shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, names, until } from "./standin.js";

const calls = (page, name) =>
  page.evaluate(() => window.__calls).then((all) => all.filter((_, i) => names(all)[i] === name));

/** One fresh host and browser per group: each group starts from a first run. */
function harness() {
  const h = { preview: null, browser: null, errors: [] };
  before(async () => {
    h.preview = await startPreview({ port: 0 });
    h.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });
  after(async () => {
    await h.browser?.close();
    await h.preview?.close();
    assert.deepEqual(h.errors, [], "the page threw");
  });
  h.host = async (method, params = {}) => {
    const answer = await h.preview.call(method, params);
    assert.equal(answer.error, undefined, method);
    return answer.result;
  };
  h.open = async (options = {}, viewport = { width: 900, height: 600 }) => {
    const page = await h.browser.newPage({ viewport });
    page.on("pageerror", (error) => h.errors.push(error.message));
    await page.addInitScript(installStandIn, options);
    await page.goto(h.preview.url);
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "rpc" && c.args.method === "page"));
    return page;
  };
  return h;
}

const openDrawer = (page, view = null) => page.evaluate((v) => window.__emit("picker-opened", { view: v }), view);

describe("pause", () => {
  const h = harness();

  it("a click re-reads the settings, then each preset pauses for its minutes", async () => {
    const page = await h.open({ settings: { onboardingShown: true } });
    const button = page.locator("#pause");
    await button.waitFor({ state: "visible" });
    assert.equal(await button.getAttribute("title"), "Pause capturing new copies");
    const presets = [["Pause for 15m", 15], ["Pause for 30m", 30], ["Pause for 1h", 60], ["Pause for 3h", 180], ["Pause for 8h", 480]];
    for (const [label, minutes] of presets) {
      await h.host("setSetting", { key: "capturePaused", value: false });
      const reads = (await calls(page, "rpc:settings")).length;
      await button.click();
      await page.locator(".menu .menu-item", { hasText: "Pause for 15m" }).waitFor();
      assert.equal((await calls(page, "rpc:settings")).length, reads + 1, "one fresh read of the settings");
      assert.deepEqual(await page.locator(".menu .menu-item").allTextContents(), ["Pause", ...presets.map(([l]) => l)]);
      const before = (await calls(page, "rpc:pauseFor")).length;
      await page.locator(".menu .menu-item", { hasText: label }).click();
      await until(async () => (await calls(page, "rpc:pauseFor")).length === before + 1, label);
      assert.deepEqual((await calls(page, "rpc:pauseFor")).at(-1).args.params, { minutes });
      // The call is recorded as it leaves the page; the host's answer comes after.
      await until(async () => (await h.host("settings")).capturePaused === true, `${label} reached the host`);
    }
    await page.close();
  });

  it("the host's pauseChanged repaints; paused with 30 min left, the menu resumes", async () => {
    await h.host("setSetting", { key: "capturePaused", value: false });
    const page = await h.open({ settings: { onboardingShown: true } });
    const button = page.locator("#pause");
    await button.waitFor({ state: "visible" });
    await h.host("pauseFor", { minutes: 30 });
    await page.evaluate(() => window.__emit("host-event", { event: "pauseChanged" }));
    await page.waitForFunction(() => document.getElementById("pause").classList.contains("paused"));
    assert.equal(await button.getAttribute("title"), "Capture paused · resumes in 30m · click to resume");
    assert.equal(await button.getAttribute("data-icon"), "pause-circle-fill");

    await button.click();
    await page.locator(".menu .menu-note", { hasText: "Paused · resumes in 30m" }).waitFor();
    await page.locator(".menu .menu-item", { hasText: "Resume Capture" }).click();
    await until(async () => (await h.host("settings")).capturePaused === false, "the pause lifted in the host");
    await page.evaluate(() => window.__emit("host-event", { event: "pauseChanged" }));
    await page.waitForFunction(() => !document.getElementById("pause").classList.contains("paused"));
    assert.equal(await button.getAttribute("title"), "Pause capturing new copies");
    await page.close();
  });
});

describe("header tips and the update notice", () => {
  const h = harness();
  const TEXTS = {
    quickPalette: "Try the Quick Palette", rules: "Automate capture with Rules",
    theme: "Pick a theme you like", launchAtLogin: "Start Quillmoor at login",
  };

  async function shownTips(page, openings) {
    const seen = [];
    for (let i = 0; i < openings; i++) {
      const before = (await calls(page, "rpc:showHeaderTip")).length;
      await openDrawer(page);
      await until(async () => (await calls(page, "rpc:showHeaderTip")).length > before, "a tip shown");
      const { id } = (await calls(page, "rpc:showHeaderTip")).at(-1).args.params;
      await page.locator("#header-tip", { hasText: TEXTS[id] }).waitFor();
      seen.push(id);
    }
    return seen;
  }

  it("rotates across openings; a right-click dismissal is kept by the host", async () => {
    const page = await h.open({ settings: { onboardingShown: true }, answers: { launch_at_login: false } });
    assert.deepEqual(await shownTips(page, 5), ["quickPalette", "rules", "theme", "launchAtLogin", "quickPalette"]);
    const pill = page.locator("#header-tip");
    assert.equal(await pill.getAttribute("title"), "Right-click to dismiss this tip");
    assert.equal(await pill.evaluate((p) => p.classList.contains("pitch")), false);

    await pill.click({ button: "right" });
    await until(async () => (await calls(page, "rpc:dismissHeaderTip")).length === 1, "the dismissal");
    assert.deepEqual((await calls(page, "rpc:dismissHeaderTip"))[0].args.params, { id: "quickPalette" });
    await pill.waitFor({ state: "hidden" });
    assert.deepEqual((await h.host("headerTips")).dismissed, ["quickPalette"]);
    assert.equal((await h.host("settings")).quickPalette, undefined, "the feature stays off");
    assert.deepEqual(await shownTips(page, 4), ["rules", "theme", "launchAtLogin", "rules"]);
    await page.close();
  });

  it("a refused launch_at_login shows no launch-at-login tip", async () => {
    const page = await h.open({ settings: { onboardingShown: true }, reject: { launch_at_login: "unknown command" } });
    // Four openings go round every eligible tip at least once.
    const seen = await shownTips(page, 4);
    assert.ok(seen.includes("rules") && seen.includes("theme") && !seen.includes("launchAtLogin"), seen.join(", "));
    await page.close();
  });

  it("a pill that would run into the close button gets no-room", async () => {
    const wide = await h.open({ settings: { onboardingShown: true }, answers: { launch_at_login: false } }, { width: 900, height: 600 });
    await shownTips(wide, 1);
    assert.equal(await wide.locator("#header-tip").evaluate((p) => p.classList.contains("no-room")), false);
    await wide.setViewportSize({ width: 330, height: 600 });
    await wide.waitForFunction(() => document.getElementById("header-tip").classList.contains("no-room"));
    assert.equal(await wide.locator("#header-tip").isVisible(), false);
    await wide.setViewportSize({ width: 900, height: 600 });
    await wide.waitForFunction(() => !document.getElementById("header-tip").classList.contains("no-room"));
    await wide.close();
  });

  // The host of this build never knows a newer version: a stand-in answer for updateStatus.
  async function withUpdate(url) {
    const page = await h.browser.newPage({ viewport: { width: 900, height: 600 } });
    page.on("pageerror", (error) => h.errors.push(error.message));
    await page.route("**/rpc", async (route) => {
      if (JSON.parse(route.request().postData()).method !== "updateStatus") return route.continue();
      const latest = { version: "9.9.0", url };
      const status = { on: true, current: "1.0.2", latest, checkedAt: null, failed: false, dismissed: null };
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ result: status }) });
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(h.preview.url);
    await page.locator("#header-tip.pitch", { hasText: "Version 9.9.0 is available" }).waitFor();
    return page;
  }

  it("the update notice: a click opens its https address, a right-click dismisses that version", async () => {
    const page = await withUpdate("https://example.org/download");
    const pill = page.locator("#header-tip");
    assert.equal(await pill.getAttribute("title"), "Opens the download page. Right-click to dismiss.");
    await pill.click();
    await until(async () => (await calls(page, "open_url")).length === 1, "open_url");
    assert.deepEqual((await calls(page, "open_url"))[0].args, { url: "https://example.org/download" });
    await pill.click({ button: "right" });
    await pill.waitFor({ state: "hidden" });
    await until(async () => (await h.host("updateStatus")).dismissed === "9.9.0", "the version dismissed in the host");
    await page.close();

    const plain = await withUpdate("http://example.org/download");
    await plain.locator("#header-tip").click();
    // The right-click's call comes after the click was handled.
    await plain.locator("#header-tip").click({ button: "right" });
    await until(async () => (await calls(plain, "rpc:dismissUpdate")).length === 1, "the dismissal");
    assert.equal((await calls(plain, "open_url")).length, 0, "only an https address opens");
    await plain.close();
  });

  it("a right-click on the update notice hides the pill: the tip it covered does not come back", async () => {
    const page = await withUpdate("https://example.org/download");
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === "rpc" && c.args.method === "page"));
    const before = (await calls(page, "rpc:showHeaderTip")).length;
    await openDrawer(page);
    await until(async () => (await calls(page, "rpc:showHeaderTip")).length > before, "a tip chosen under the notice");
    const pill = page.locator("#header-tip");
    assert.equal(await pill.evaluate((p) => p.classList.contains("pitch")), true, "the notice still covers the tip");
    await pill.click({ button: "right" });
    await until(async () => (await calls(page, "rpc:dismissUpdate")).length === 1, "the dismissal");
    assert.equal(await pill.isHidden(), true, `the pill shows "${await pill.textContent()}"`);
    assert.equal((await calls(page, "rpc:dismissHeaderTip")).length, 0, "the covered tip is not dismissed for good");
    await page.close();
  });
});

describe("welcome", () => {
  const h = harness();

  async function welcome(options = {}) {
    await h.host("setSetting", { key: "onboardingShown", value: false });
    const page = await h.open(options);
    await openDrawer(page, "welcome");
    await page.locator(".welcome-panel .welcome-title", { hasText: "Welcome to Quillmoor" }).waitFor();
    return page;
  }

  const title = (page) => page.locator(".welcome-panel .welcome-title").textContent();
  const shown = () => h.host("settings").then((s) => s.onboardingShown === true);

  const ways = [
    { name: "Next, then Get started", run: async (page) => {
      await page.locator(".welcome-panel button", { hasText: "Next" }).click();
      await page.locator(".welcome-panel button", { hasText: "Get started" }).click();
    } },
    { name: "Return and the right arrow", run: async (page) => {
      await page.keyboard.press("Enter");
      await page.locator(".welcome-panel .welcome-title", { hasText: "Paste in one key" }).waitFor();
      await page.keyboard.press("ArrowRight");
    } },
    { name: "Back, then Skip", run: async (page) => {
      await page.locator(".welcome-panel button", { hasText: "Next" }).click();
      await page.locator(".welcome-panel .welcome-title", { hasText: "Paste in one key" }).waitFor();
      await page.locator(".welcome-panel button", { hasText: "Back" }).click();
      await page.locator(".welcome-panel .welcome-title", { hasText: "Welcome to Quillmoor" }).waitFor();
      assert.equal(await page.locator(".welcome-panel button", { hasText: "Back" }).isVisible(), false);
      await page.keyboard.press("ArrowLeft");
      assert.equal(await title(page), "Welcome to Quillmoor");
      await page.locator(".welcome-panel button", { hasText: "Skip" }).click();
    } },
    { name: "Esc", run: (page) => page.keyboard.press("Escape") },
    { name: "a click on the shade", run: (page) => page.locator(".panel-shade").click({ position: { x: 4, y: 4 } }) },
  ];
  for (const { name, run } of ways) {
    it(`${name} closes it and leaves onboardingShown true`, async () => {
      const page = await welcome();
      assert.equal(await shown(), false);
      await run(page);
      await page.locator(".welcome-panel").waitFor({ state: "detached" });
      await until(shown, "onboardingShown in the host");
      await page.waitForFunction(() => document.activeElement?.id === "search");
      await page.close();
    });
  }

  it("without an open shortcut, and the Wayland sentence where only XWayland copies are seen", async () => {
    const page = await welcome({ answers: { app_info: { version: "1.0.2", os: "linux", session: "wayland", xwaylandCopiesOnly: true } } });
    const text = page.locator(".welcome-panel .welcome-text");
    assert.match(await text.textContent(), /^Everything you copy .* Press the shortcut in Settings in any app to pop it up/);
    assert.equal(await page.locator(".welcome-panel .welcome-dot.on").count(), 1);
    assert.equal(await page.locator(".welcome-panel .welcome-logo").evaluate((img) => img.complete && img.naturalWidth > 0), true);
    await page.keyboard.press("Enter");
    await page.locator(".welcome-panel .welcome-title", { hasText: "Paste in one key" }).waitFor();
    assert.match(await text.textContent(), / On Wayland, Quillmoor sees copies made in apps that run on X11 \(XWayland\)\.$/);
    await page.keyboard.press("Escape");
    await page.close();
  });

  it("on a Wayland desktop that sees every copy and gives no global keys: how to bind a key, no XWayland sentence", async () => {
    await h.host("setHotkeysActive", { active: [{ action: "open", combo: null, problem: "unavailable" }] });
    const info = { version: "1.0.2", os: "linux", session: "wayland", desktop: "sway", xwaylandCopiesOnly: false };
    const page = await welcome({ answers: { app_info: info } });
    const text = page.locator(".welcome-panel .welcome-text");
    assert.equal(await text.textContent(),
      "Everything you copy (text, links, images, files) is saved and searchable. This desktop gives programs no global keys: bind \u201Cquillmoor open\u201D to a key in its own settings to pop Quillmoor up from any app, then type to search and press Return to paste a clip.");
    await page.keyboard.press("Enter");
    await page.locator(".welcome-panel .welcome-title", { hasText: "Paste in one key" }).waitFor();
    assert.doesNotMatch(await text.textContent(), /XWayland/);
    await page.screenshot({ path: "/tmp/shots-welcome-sway.png" });
    await page.keyboard.press("Escape");
    await page.close();
    await h.host("setHotkeysActive", { active: [] });
  });
});
