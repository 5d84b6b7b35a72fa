// The General and Capture & privacy pages in Chromium against the real host, with a recording
// stand-in for the shell's commands. Each page is mounted alone with a redraw that draws it again
// from fresh settings, as the sheet does.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-general";

const switchOf = (page, label) =>
  page.locator("#page-under-test .set-row", { has: page.locator(".set-label", { hasText: new RegExp(`^${label}$`) }) }).getByRole("switch");
const checked = async (locator) => (await locator.getAttribute("aria-checked")) === "true";

describe("general and privacy pages", () => {
  let preview;
  let browser;
  let folders;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  // `refuse` maps a host method to an error answered in place of the host's; `standIn` goes to
  // the stand-in (answers, reject).
  // Every host method the pages asked for, in order.
  const calledMethods = [];

  async function open(pageName, { refuse = {}, standIn = {} } = {}) {
    const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/rpc", async (route) => {
      const { method } = route.request().postDataJSON();
      calledMethods.push(method);
      if (method in refuse) await route.fulfill({ json: { error: refuse[method] } });
      else await route.fallback();
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...standIn });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    await page.evaluate(async (name) => {
      const general = await import("/src/drawer/settings/general.js");
      window.__changed = [];
      window.__notes = [];
      const events = await import("/src/drawer/events.js");
      events.on("setting-changed", (detail) => window.__changed.push(detail));
      events.on("note", (note) => window.__notes.push(note.message));
      const box = document.createElement("div");
      box.id = "page-under-test";
      box.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:20;background:var(--card);padding:14px";
      document.body.append(box);
      window.__draws = 0;
      window.__failure = null;
      window.__redraw = async () => {
        try {
          box.replaceChildren(...(await general[name](window.__redraw)));
        } catch (reason) {
          window.__failure = String(reason?.message ?? reason);
        }
        window.__draws += 1;
      };
      await window.__redraw();
    }, pageName);
    return page;
  }

  async function redrawn(page, act) {
    const draws = await page.evaluate(() => window.__draws);
    await act();
    await until(async () => (await page.evaluate(() => window.__draws)) > draws, "a redraw");
  }

  const commands = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.cmd === n).map((c) => c.args), name);

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    folders = await mkdtemp(path.join(os.tmpdir(), "qm-shots-"));
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    await rm(folders, { recursive: true, force: true });
    assert.deepEqual(errors, []);
  });

  it("each switch writes its key; all but Quick Palette send setting-changed", async () => {
    const switches = [
      ["Sound effects", "soundEffectsEnabled", "general", true],
      ["Paste to the app in front", "pasteToFrontApp", "general", true],
      ["Expand keywords as you type", "autoExpandEnabled", "general", false],
      ["Quick Palette", "quickPalette", "general", false],
      ["Suggest snippets from repeats", "routineSnippetNudge", "general", true],
      ["Suggest rules from what you repeat", "routineRuleNudge", "general", true],
      ["Burn one-time codes after paste", "routineOtpBurn", "general", false],
      ["Remember filters between opens", "pickerRestoreLastFilters", "general", false],
      ["Auto filter suggestions", "searchAutoSuggest", "general", true],
      ["Show tips in the drawer header", "headerTipsEnabled", "general", true],
      ["Pin to top", "pinToTop", "general", false],
      ["Search inside clips", "searchBody", "general", true],
      ["Pause capture", "capturePaused", "general", false],
      ["Mask sensitive content", "maskSensitive", "privacy", false],
      ["Clean tracking links", "cleanTrackingURLs", "privacy", false],
      ["Save screenshots to Clips", "screenshotCaptureEnabled", "privacy", false],
    ];
    const before = await call("settings");
    for (const [label, key] of switches) assert.ok(before[key] === undefined || before[key] === null, `${label} starts unset`);
    const pages = { general: await open("generalPage"), privacy: await open("privacyPage") };
    for (const [label, key, pageName, unset] of switches) {
      const page = pages[pageName];
      const toggle = switchOf(page, label);
      assert.equal(await checked(toggle), unset, `${label} shows its unset value`);
      await redrawn(page, () => toggle.click());
      assert.equal((await call("settings"))[key], !unset, `${label} wrote ${key}`);
      const expected = key === "quickPalette" ? [] : [{ key, value: !unset }];
      assert.deepEqual(await page.evaluate((k) => window.__changed.filter((c) => c.key === k), key), expected, label);
      assert.equal(await checked(switchOf(page, label)), !unset, `${label} redrawn`);
    }
    // A value that is not a boolean counts as off.
    await call("setSetting", { key: "soundEffectsEnabled", value: "yes" });
    await redrawn(pages.general, () => pages.general.evaluate(() => window.__redraw()));
    assert.equal(await checked(switchOf(pages.general, "Sound effects")), false);
    for (const page of Object.values(pages)) await page.close();
    for (const [, key] of switches) await call("setSetting", { key, value: null });
  });

  it("keyword expansion says where the shell can hear typing, and cannot be turned on where it cannot", async () => {
    const row = (page) => page.locator("#page-under-test .set-row", { has: page.locator(".set-label", { hasText: /^Expand keywords as you type$/ }) });
    const details = (page) => row(page).locator(".set-detail").allTextContents();
    const desktops = [
      // keywordExpansion in app_info, the row's detail, its warning, switch disabled
      ["everywhere", /^Off by default\. Type a snippet's keyword in any app and Quillmoor replaces it/, null, false],
      ["x11Apps", /^Off by default\. Type a snippet's keyword in an app that runs on X11 \(XWayland\).*Apps made for Wayland keep their typing to themselves\./, null, false],
      ["none", /^Type a snippet's keyword and Quillmoor replaces it with the snippet\.$/,
        "Keywords cannot expand on this desktop: Quillmoor hears typing through an X11 display, and this desktop has none.", true],
    ];
    await call("setSetting", { key: "autoExpandEnabled", value: true });
    for (const [reach, detail, warning, disabled] of desktops) {
      const info = { version: "1.0.2", os: "linux", session: "wayland", desktop: "sway", keywordExpansion: reach };
      const page = await open("generalPage", { standIn: { answers: { app_info: info } } });
      const [first, ...rest] = await details(page);
      assert.match(first, detail, reach);
      assert.deepEqual(rest, warning ? [warning] : [], reach);
      assert.equal(await switchOf(page, "Expand keywords as you type").isDisabled(), disabled, reach);
      assert.equal(await checked(switchOf(page, "Expand keywords as you type")), !disabled, reach);
      if (disabled) await row(page).screenshot({ path: `${SHOTS}/expansion-${reach}.png` });
      await page.close();
    }
    await call("setSetting", { key: "autoExpandEnabled", value: null });
  });

  it("the launch switch asks the shell, and stays where the user put it when refused", async () => {
    const page = await open("generalPage", { standIn: { answers: { launch_at_login: true }, reject: { set_launch_at_login: "Permission denied" } } });
    const toggle = switchOf(page, "Launch at login");
    assert.equal(await checked(toggle), true);
    await redrawn(page, () => toggle.click());
    assert.deepEqual(await commands(page, "set_launch_at_login"), [{ on: false }]);
    assert.equal(await checked(switchOf(page, "Launch at login")), false);
    assert.deepEqual(await page.evaluate(() => window.__changed), []);
    // Leaving the page forgets the wish: the next visit shows what the shell answers.
    await redrawn(page, () => page.evaluate(async () => {
      (await import("/src/drawer/settings/general.js")).leaveGeneral();
      await window.__redraw();
    }));
    assert.equal(await checked(switchOf(page, "Launch at login")), true);
    await page.close();

    const off = await open("generalPage", { standIn: { reject: { launch_at_login: "unknown command" } } });
    assert.equal(await checked(switchOf(off, "Launch at login")), false, "a refused read shows off");
    await off.close();
  });

  it("launch at login where the desktop runs no autostart entries: no switch to turn on, the line for its configuration", async () => {
    const loginLine = { desktop: "sway", file: "~/.config/sway/config", line: "exec env QUILLMOOR_LAYER_SHELL=1 quillmoor" };
    const info = { version: "1.0.2", os: "linux", session: "wayland", desktop: "sway", loginLine };
    const row = (page) => page.locator("#page-under-test .set-row").first();
    const page = await open("generalPage", { standIn: { answers: { app_info: info, launch_at_login: true } } });
    assert.equal(await row(page).locator(".set-label").textContent(), "Launch at login");
    assert.deepEqual(await row(page).locator(".set-detail.warn").allTextContents(),
      ["sway does not start programs from autostart entries, so this switch cannot start Quillmoor. Add this line to ~/.config/sway/config instead:"]);
    assert.equal(await row(page).locator(".set-command").textContent(), loginLine.line);
    assert.equal(await row(page).locator(".set-command").getAttribute("translate"), "no");
    const toggle = switchOf(page, "Launch at login");
    assert.equal(await toggle.isDisabled(), true);
    assert.equal(await checked(toggle), false, "an entry the desktop never runs is not shown as on");
    // In German and Japanese the names and the line stay as they are.
    const wanted = {
      de: "sway startet keine Programme aus Autostart-Einträgen, daher kann dieser Schalter Quillmoor nicht starten. Fügen Sie stattdessen diese Zeile in ~/.config/sway/config ein:",
      ja: "sway は自動起動エントリからプログラムを起動しないため、このスイッチでは Quillmoor を起動できません。代わりに ~/.config/sway/config に次の行を追加してください:",
    };
    for (const [code, text] of Object.entries(wanted)) {
      await redrawn(page, () => page.evaluate(async (c) => {
        await (await import("/src/kit/l10n.js")).startL10n(c);
        await window.__redraw();
      }, code));
      await until(async () => (await row(page).locator(".set-detail.warn").textContent()) === text, `the ${code} text`);
      assert.equal(await row(page).locator(".set-command").textContent(), loginLine.line, code);
      for (const [width, height] of [[1366, 768], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await page.screenshot({ path: `${SHOTS}/launch-sway-${code}-${width}x${height}.png` });
      }
    }
    await page.evaluate(async () => (await import("/src/kit/l10n.js")).startL10n("en"));
    await page.close();
  });

  it("the Quick Palette row says so where the desktop gives the palette the focus", async () => {
    const warning = "On this desktop the palette takes the keyboard focus when it opens and when you click it: click back into your app before you press Ctrl V.";
    for (const takes of [true, false]) {
      const info = { version: "1.0.2", os: "linux", session: "wayland", desktop: "GNOME", paletteTakesFocus: takes };
      const page = await open("generalPage", { standIn: { answers: { app_info: info } } });
      const row = page.locator("#page-under-test .set-row", { has: page.locator(".set-label", { hasText: /^Quick Palette$/ }) });
      assert.deepEqual(await row.locator(".set-detail.warn").allTextContents(), takes ? [warning] : [], String(takes));
      await page.close();
    }
  });

  it("the GNOME row shows only on GNOME, and Install calls the shell", async () => {
    const plain = await open("generalPage");
    assert.equal(await plain.getByText("GNOME Shell extension").count(), 0);
    await plain.close();

    const extension = { gnome: true, wayland: true, installed: false, connected: false };
    const page = await open("generalPage", { standIn: { answers: { gnome_extension: extension, install_gnome_extension: { enabled: true, installed: true } } } });
    const row = page.locator(".set-row", { hasText: "GNOME Shell extension" });
    assert.match(await row.textContent(), /Not installed\. Without it/);
    const install = row.getByRole("button", { name: "Install" });
    assert.match(await install.getAttribute("class"), /primary/);
    await page.screenshot({ path: `${SHOTS}/general.png`, fullPage: true });
    await redrawn(page, () => install.click());
    assert.equal((await commands(page, "install_gnome_extension")).length, 1);
    assert.match(await row.textContent(), /Installed\. Sign out and back in to start it\./);
    assert.equal(await row.getByRole("button", { name: "Turn On" }).count(), 1);
    await page.close();
  });

  it("the GNOME row says what the shell answers, and Install waits disabled for the shell", async () => {
    const rows = [
      [{ wayland: true, installed: true, connected: true }, "Connected.", null],
      [{ wayland: true, installed: true, connected: false }, "Installed. Sign out and back in to start it.", "Turn On"],
      [{ wayland: false, installed: true, connected: false }, "Installed. Sign out and back in to start it.", "Turn On"],
      [{ wayland: true, installed: false, connected: false }, "Not installed. Without it, copies from apps made for Wayland are not saved and Return copies instead of pasting.", "Install"],
      [{ wayland: false, installed: false, connected: false }, "Not needed in this X11 session; install it for when you sign in with Wayland.", "Install"],
    ];
    for (const [state, status, button] of rows) {
      const page = await open("generalPage", { standIn: { answers: { gnome_extension: { gnome: true, ...state } } } });
      const row = page.locator(".set-row", { hasText: "GNOME Shell extension" });
      assert.ok((await row.textContent()).includes(status), `${JSON.stringify(state)}: ${await row.textContent()}`);
      assert.equal(await row.locator(".set-pill", { hasText: /^On$/ }).count(), button ? 0 : 1, JSON.stringify(state));
      assert.equal(await row.getByRole("button").count(), button ? 1 : 0, JSON.stringify(state));
      if (button) assert.equal(await row.getByRole("button").textContent(), button);
      await page.close();
    }

    const page = await open("generalPage", { standIn: { answers: {
      gnome_extension: { gnome: true, wayland: false, installed: false, connected: false },
      install_gnome_extension: { enabled: false, installed: true },
    } } });
    await page.evaluate(() => {
      const core = window.__QUILLMOOR__.core;
      const invoke = core.invoke;
      core.invoke = (cmd, args) => cmd !== "install_gnome_extension" ? invoke(cmd, args)
        : new Promise((resolve) => { window.__finishInstall = () => resolve(invoke(cmd, args)); });
    });
    const row = page.locator(".set-row", { hasText: "GNOME Shell extension" });
    const install = row.getByRole("button", { name: "Install" });
    await install.click();
    await until(() => page.evaluate(() => typeof window.__finishInstall === "function"), "the install call");
    assert.equal(await install.isDisabled(), true, "Install stays pressable while the shell works");
    await redrawn(page, () => page.evaluate(() => window.__finishInstall()));
    assert.match(await row.textContent(), /Installed\. Sign out and back in to start it\./);
    assert.equal(await row.getByRole("button", { name: "Turn On" }).isEnabled(), true);
    await page.close();
  });

  it("the Language menu names every language and writes the pick", async () => {
    const page = await open("generalPage");
    const button = page.locator(".set-row", { hasText: "Language" }).locator(".set-menu-button");
    assert.equal(await button.textContent(), "System");
    await button.click();
    const items = page.locator(".menu .menu-item");
    assert.equal(await items.count(), 17);
    assert.equal(await items.nth(0).getAttribute("aria-checked"), "true");
    assert.equal(await items.nth(2).locator(".menu-words").getAttribute("translate"), "no");
    await redrawn(page, () => items.filter({ hasText: "Deutsch" }).click());
    assert.equal((await call("settings")).appLanguage, "de");
    assert.equal(await button.textContent(), "Deutsch");
    await call("setSetting", { key: "appLanguage", value: null });
    await page.close();
  });

  it("a custom separator shows its field and stores its first 64 characters", async () => {
    const page = await open("generalPage");
    await redrawn(page, () => page.getByRole("radio", { name: "Custom" }).click());
    assert.equal((await call("settings")).mergeSeparator, "custom");
    const field = page.getByLabel("Custom separator; \\n is a new line, \\t a tab");
    assert.equal(await field.inputValue(), " • ");
    await field.fill("ab".repeat(50));
    await field.press("Tab");
    await until(async () => (await call("settings")).mergeCustomSeparator === "ab".repeat(32), "the separator stored");
    await redrawn(page, () => page.getByRole("radio", { name: "New line" }).click());
    assert.equal(await field.count(), 0);
    await page.close();
  });

  it("the Vault group: the password row before and after set-up, detectors while detection is on, Erase in two clicks; a failed call leaves the page undrawn", async () => {
    await call("vaultReset");
    const page = await open("privacyPage");
    assert.equal(await page.evaluate(() => window.__failure), null);
    assert.deepEqual(await page.locator(".set-group-title").allTextContents(), ["Protection", "Vault", "Don't capture from", "Screenshots"]);
    const row = (label) => page.locator(".set-row", { has: page.locator(".set-label", { hasText: new RegExp(`^${label}$`) }) });
    assert.match(await row("Vault password").textContent(), /Not set yet\./);
    assert.equal(await page.getByText("Auto-delete captured secrets").count(), 0, "choices before set-up");
    const hidden = switchOf(page, "Hide while screen sharing");
    assert.equal(await checked(hidden), false);
    assert.equal(await hidden.isDisabled(), true);

    // The password dialog is the Vault tab's; setting it redraws the page.
    await row("Vault password").getByRole("button", { name: "Set Password" }).click();
    await page.getByLabel("Password", { exact: true }).fill("correct horse battery");
    await page.getByLabel("Type it again").fill("correct horse battery");
    await redrawn(page, () => page.locator(".vault-panel").getByRole("button", { name: "Set Password" }).click());
    assert.equal((await call("vaultStatus")).setUp, true);
    // Detection is off: copied secrets still go to the history, and the note says so.
    assert.equal((await call("settings")).vaultDetection ?? false, false);
    await until(async () => (await page.evaluate(() => window.__notes)).length === 1, "the set-up note");
    assert.deepEqual(await page.evaluate(() => window.__notes),
      ["Vault ready. Copied secrets still go to your history while Detect and vault secrets is off."]);
    assert.match(await row("Vault password").textContent(), /Set\. 0 items in the Vault\./);
    assert.equal(await row("Vault password").getByRole("button", { name: "Change" }).count(), 1);
    for (const label of ["Auto-delete captured secrets", "Stay unlocked after the password"]) {
      assert.equal(await page.getByText(label, { exact: true }).count(), 1, label);
    }

    const detectors = await call("secretRules");
    assert.ok(detectors.length > 0, "the host has detectors");
    assert.equal(await switchOf(page, detectors[0].label).count(), 0, "detectors while detection is off");
    await redrawn(page, () => switchOf(page, "Detect and vault secrets").click());
    for (const detector of detectors) assert.equal(await checked(switchOf(page, detector.label)), detector.on === true, detector.id);

    await page.getByRole("button", { name: "Erase", exact: true }).click();
    await redrawn(page, () => page.getByRole("button", { name: "Erase 0 items" }).click());
    assert.equal((await call("vaultStatus")).setUp, false);
    assert.match(await row("Vault password").textContent(), /Not set yet\./);
    await page.close();

    for (const method of ["vaultStatus", "secretRules", "excludedApps", "screenshotFolders"]) {
      const broken = await open("privacyPage", { refuse: { [method]: "The store could not be read." } });
      assert.equal(await broken.evaluate(() => window.__failure), "The store could not be read.", method);
      await broken.close();
    }
  });

  it("excluded apps: suggestions from sources, add by Enter, remove", async () => {
    for (const source of ["Firefox", "org.gnome.TextEditor"]) await call("copied", { text: `from ${source}`, source });
    const page = await open("privacyPage");
    assert.equal(await page.getByText("No apps. Copies from every app are saved.").count(), 1);
    const options = () => page.locator("#excluded-app-suggestions option").evaluateAll((all) => all.map((o) => o.value).sort());
    assert.deepEqual(await options(), ["Firefox", "org.gnome.TextEditor"]);
    const field = page.getByLabel("App name to stop capturing from");
    await field.fill("  firefox ");
    await redrawn(page, () => field.press("Enter"));
    assert.deepEqual(await call("excludedApps"), ["firefox"]);
    assert.deepEqual(await options(), ["org.gnome.TextEditor"], "case is ignored");
    await page.getByLabel("App name to stop capturing from").fill("Slack");
    await redrawn(page, () => page.getByRole("button", { name: "Add", exact: true }).click());
    assert.deepEqual(await call("excludedApps"), ["firefox", "Slack"]);
    const firefox = page.locator(".set-row", { has: page.locator(".set-label", { hasText: /^firefox$/ }) });
    await redrawn(page, () => firefox.getByRole("button", { name: "Remove" }).click());
    assert.deepEqual(await call("excludedApps"), ["Slack"]);
    await page.close();
  });

  it("both pages draw dressed in the settings sheet", async () => {
    const page = await open("generalPage", {
      standIn: { answers: { launch_at_login: true, gnome_extension: { gnome: true, wayland: false, installed: true, connected: true } } },
    });
    await page.evaluate(() => document.getElementById("page-under-test").remove());
    for (const id of ["general", "privacy"]) {
      await page.evaluate((pageId) => import("/src/drawer/settings/entry.js").then((sheet) => sheet.openSheet(pageId)), id);
      await page.waitForSelector(`#sheet-body[data-page=${id}] .set-card .set-row`);
      await page.screenshot({ path: `${SHOTS}/sheet-${id}.png` });
    }
    const titles = await page.locator("#sheet-body .set-group-title").allTextContents();
    assert.deepEqual(titles, ["Protection", "Vault", "Don't capture from", "Screenshots"]);
    await page.close();
  });

  it("screenshot folders: shown while on, added, noted when missing, removed", async () => {
    await call("setSetting", { key: "screenshotCaptureEnabled", value: true });
    const page = await open("privacyPage");
    assert.equal(await page.getByText("No folders yet. Add the folder your screenshots are saved in.").count(), 1);
    const field = () => page.getByLabel("Another folder to watch");
    await field().fill(folders);
    await redrawn(page, () => page.getByRole("button", { name: "Add folder" }).click());
    assert.deepEqual((await call("screenshotFolders")).folders, [folders]);
    const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
    const row = page.locator(".set-row", { has: page.locator(".set-label", { hasText: exact(`Folder: ${folders}`) }) });
    assert.equal(await row.getAttribute("title"), folders);
    assert.deepEqual(await page.evaluate(() => window.__notes), []);
    const missing = path.join(folders, "not-there");
    await field().fill(missing);
    await redrawn(page, () => field().press("Enter"));
    assert.deepEqual((await call("screenshotFolders")).folders, [folders, missing]);
    assert.deepEqual(await page.evaluate(() => window.__notes), ["That folder was not found"]);
    await page.screenshot({ path: `${SHOTS}/privacy.png`, fullPage: true });
    await redrawn(page, () => row.getByRole("button", { name: "Remove" }).click());
    assert.deepEqual((await call("screenshotFolders")).folders, [missing]);
    await redrawn(page, () => switchOf(page, "Save screenshots to Clips").click());
    assert.equal(await field().count(), 0);
    await page.close();
  });
});
