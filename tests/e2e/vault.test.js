// The Vault tab in Chromium against the real host, with a recording stand-in for the shell: the
// banners, setting the password, adding a card while locked, a locked copy that asks for the
// password and then goes through, the card panel, and the unlock panel's answers. States the real
// host reaches only slowly (a pause without its wait, an item sealed elsewhere, a secret about to
// expire) are answered by the stand-in.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-vault";
const PASSWORD = "correct horse battery";
const VAULTING = "Vault ready. Copied secrets go here now.";
const NOT_VAULTING = "Vault ready. Copied secrets still go to your history while Detect and vault secrets is off.";

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
// The texts the stand-in shell put on the clipboard for `vault_copy`.
const secretCopies = (page) => page.evaluate(() => window.__secretCopies);
const toastText = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? null);
const texts = (page, selector) => page.locator(selector).allTextContents();
const problem = (page) => page.locator(".vault-panel .vault-problem").textContent();

describe("vault tab", () => {
  let preview;
  let browser;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  async function fresh() {
    await call("vaultReset");
    await call("setSetting", { key: "vaultDetection", value: false });
  }

  async function setUp() {
    await fresh();
    assert.deepEqual(await call("vaultSetUp", { password: PASSWORD }), { ok: true });
    const status = await call("vaultStatus");
    // Open long enough for the checks after an unlock.
    const grace = status.graceChoices.filter((s) => s >= 60).sort((a, b) => a - b)[0];
    await call("vaultSettings", { graceSeconds: grace });
  }

  async function open(standIn = {}) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...standIn });
    await page.goto(preview.url);
    await until(async () => (await page.locator('#chips .chip[data-key="vault"]').count()) === 1, "the Vault chip");
    // The start-up's first opening resets the view: a click before it would be undone.
    await started(page);
    await page.locator('#chips .chip[data-key="vault"]').click();
    await page.waitForSelector("#grid.vault .vault-banner");
    return page;
  }

  const banner = async (page) => ({
    open: (await page.locator(".vault-banner").getAttribute("class")).split(" ").includes("open"),
    title: await page.locator(".vault-banner-title").textContent(),
    detail: await page.locator(".vault-banner-detail").textContent(),
    buttons: await texts(page, ".vault-banner-buttons button"),
  });

  const unlockWith = async (page, password) => {
    await page.getByLabel("Vault password").fill(password);
    await page.locator(".vault-panel").getByRole("button", { name: "Unlock" }).click();
  };

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("without a password: the set-up banner alone; a 7-code-point password is refused unsent, 8 set it up", async () => {
    await fresh();
    const page = await open();
    assert.deepEqual(await banner(page), {
      open: false,
      title: "Keep cards and secrets encrypted",
      detail: "Set a Vault password to keep cards here, encrypted. Copied keys and tokens go to your history while Detect and vault secrets is off.",
      buttons: ["Set Password"],
    });
    assert.equal(await page.locator("#grid .vault-head").count(), 0);
    assert.equal(await page.locator("#count").textContent(), "No password yet");
    await page.screenshot({ path: `${SHOTS}/vault-no-password.png` });

    await page.locator(".vault-banner").getByRole("button", { name: "Set Password" }).click();
    const panel = page.locator(".vault-panel");
    assert.equal(await panel.locator(".panel-head").textContent(), "Set a Vault password");
    for (const [typed, expected] of [["abcdef\u{1F510}", "Use at least 8 characters."], ["abcdefg\u{1F510}", null]]) {
      await page.getByLabel("Password", { exact: true }).fill(typed);
      await page.getByLabel("Type it again").fill(typed);
      await page.getByLabel("Type it again").press("Enter");
      if (expected === null) break;
      await until(async () => (await problem(page)) === expected, "the refusal");
      assert.equal((await rpcs(page, "vaultSetUp")).length, 0, "a short password reached the host");
    }
    await until(async () => (await toastText(page)) === NOT_VAULTING, "the set-up note");
    assert.equal((await rpcs(page, "vaultSetUp")).length, 1);
    assert.equal(await panel.count(), 0);
    await until(async () => (await banner(page)).title === "Locked", "the banner after set-up");
    assert.deepEqual(await banner(page), {
      open: false,
      title: "Locked",
      detail: "Copied secrets are not being vaulted. Turn on Detect and vault secrets in Settings.",
      buttons: ["Settings", "Add Card"],
    });
    assert.deepEqual(await texts(page, ".vault-head"), ["Cards", "Captured secrets"]);
    assert.deepEqual(await texts(page, ".vault-empty"), [
      "No cards yet. Everything you add is encrypted on this computer and needs your Vault password to open.",
      "Copied secrets are vaulted here once Detect and vault secrets is on.",
    ]);
    assert.equal(await page.locator("#count").textContent(), "0 cards · 0 secrets");
    await page.close();
  });

  it("what set-up says about copied secrets is where a token copied next goes, with detection off and on; the toast turns detection on", async () => {
    // Where the page says the next copied secret goes, by the toast after set-up.
    const said = new Map([[VAULTING, "vault"], [NOT_VAULTING, "history"]]);
    let tokens = 0;
    const copyToken = async () => {
      const before = (await call("vaultItems")).length;
      tokens += 1;
      const answer = await call("copied", { text: `ghp_Zq81vXw3LmN0pQr7StUv2WxYz4AbCdEf9GhI${tokens}` });
      if (typeof answer?.id === "string") return "history";
      return (await call("vaultItems")).length === before + 1 ? "vault" : "nowhere";
    };
    for (const detection of [false, true]) {
      await fresh();
      await call("setSetting", { key: "vaultDetection", value: detection });
      const page = await open();
      await page.locator(".vault-banner").getByRole("button", { name: "Set Password" }).click();
      await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
      await page.getByLabel("Type it again").fill(PASSWORD);
      await page.locator(".vault-panel").getByRole("button", { name: "Set Password" }).click();
      const toast = await until(() => toastText(page), "the set-up toast");
      assert.ok(said.has(toast), `detection ${detection}: the toast says "${toast}"`);
      assert.equal(await copyToken(), said.get(toast), `detection ${detection}: the toast said "${toast}"`);
      if (detection) {
        assert.equal(await page.locator(".toast .toast-action").count(), 0);
        await page.close();
        continue;
      }
      await until(async () => (await banner(page)).title === "Locked", "the banner after set-up");
      assert.equal((await banner(page)).detail, "Copied secrets are not being vaulted. Turn on Detect and vault secrets in Settings.");
      await page.locator(".toast").getByRole("button", { name: "Turn On" }).click();
      await until(async () => (await toastText(page)) === VAULTING, "the toast once detection is on");
      assert.equal((await call("settings")).vaultDetection, true);
      await until(async () => (await banner(page)).detail === "Opening a card or secret asks for your Vault password.", "the banner once detection is on");
      assert.equal(await copyToken(), "vault");
      await page.close();
    }
  });

  it("every way to use a locked item asks for the password with words that say what then happens to what", async () => {
    await setUp();
    await call("vaultSaveCard", { label: "Work", name: "Ada Lovelace", number: "4111111111111111", expiry: "12/30", cvv: "123", notes: "" });
    await call("setSetting", { key: "vaultDetection", value: true });
    assert.equal((await call("copied", { text: "ghp_Zq81vXw3LmN0pQr7StUv2WxYz4AbCdEf9GhIj" })).id, undefined);
    const page = await open();
    await page.waitForSelector(".vault-row.vault-secret");
    const card = page.locator(".vault-row.vault-card");
    const secret = page.locator(".vault-row.vault-secret");
    const fromMenu = (row, item) => async () => {
      await row.click({ button: "right" });
      await page.locator(".menu .menu-item", { hasText: item }).click();
    };
    const withKey = (row, keys) => async () => {
      await row.click();
      await page.keyboard.press(keys);
    };
    const ask = "Enter your Vault password to";
    const cases = [
      ["a card's Copy number button", () => card.getByRole("button", { name: "Copy number" }).click(), `${ask} copy this card's number.`, false, "number"],
      ["Return on a card", withKey(card, "Enter"), `${ask} paste this card's number.`, true, "number"],
      ["Ctrl Return on a card", withKey(card, "Control+Enter"), `${ask} copy this card's number.`, false, "number"],
      ["a double click on a card", () => card.dblclick(), `${ask} paste this card's number.`, true, "number"],
      ["the card's menu, Paste number", fromMenu(card, "Paste number"), `${ask} paste this card's number.`, true, "number"],
      ["the card's menu, Copy CVV", fromMenu(card, "Copy CVV"), `${ask} copy this card's CVV.`, false, "cvv"],
      ["a secret's Copy button", () => secret.getByRole("button", { name: "Copy", exact: true }).click(), `${ask} copy this secret.`, false, undefined],
      ["Return on a secret", withKey(secret, "Enter"), `${ask} paste this secret.`, true, undefined],
    ];
    for (const [place, act, reason, paste, field] of cases) {
      await call("vaultLock");
      const used = (await secretCopies(page)).length;
      await act();
      await page.waitForSelector(".vault-panel .vault-lead");
      assert.equal(await page.locator(".vault-panel .vault-lead").textContent(), reason, place);
      await unlockWith(page, PASSWORD);
      await until(async () => (await secretCopies(page)).length === used + 1, `the use after ${place}`);
      assert.equal((await commands(page, "vault_copy")).at(-1).args.paste, paste, place);
      assert.equal((await rpcs(page, "vaultUse")).at(-1).params.field, field, place);
    }
    // The card panel's own copy buttons, once the Vault has locked again behind it (the password
    // panel takes the card panel's place, so the card is opened again for each).
    for (const [name, reason, field] of [["Expiry", `${ask} copy this card's expiry date.`, "expiry"], ["Name on card", `${ask} copy the name on this card.`, "name"]]) {
      await call("vaultLock");
      await card.getByRole("button", { name: "Show card" }).click();
      await until(async () => (await page.locator(".vault-panel .vault-lead").textContent().catch(() => null)) === `${ask} show this card.`, "the reason to show the card");
      await unlockWith(page, PASSWORD);
      await page.waitForSelector(".vault-card-panel");
      await call("vaultLock");
      const used = (await secretCopies(page)).length;
      await page.locator(".vault-card-panel").getByRole("button", { name: `Copy ${name}` }).click();
      await until(async () => (await page.locator(".vault-panel .vault-lead").textContent().catch(() => null)) === reason, `the reason for ${name}`);
      await unlockWith(page, PASSWORD);
      await until(async () => (await secretCopies(page)).length === used + 1, `the copy of ${name}`);
      assert.equal((await rpcs(page, "vaultUse")).at(-1).params.field, field);
    }
    await page.close();
  });

  it("a card added while locked; a locked copy asks once, then copies without a second click; the card panel", async () => {
    await setUp();
    await call("setSetting", { key: "vaultDetection", value: true });
    const page = await open();
    assert.equal((await banner(page)).detail, "Opening a card or secret asks for your Vault password.");
    await page.locator(".vault-banner").getByRole("button", { name: "Add Card" }).click();
    await page.waitForSelector(".vault-form");
    await page.getByPlaceholder("Personal, Work").fill("Personal");
    await page.locator(".vault-form .vault-field", { hasText: "Name on card" }).locator("input").fill("Ada Lovelace");
    await page.getByPlaceholder("1234 5678 9012 3456").pressSequentially("4111111111111111");
    await page.getByPlaceholder("MM/YY").fill("12/30");
    // The tidied number and the brand come from the host.
    const tidy = await call("vaultCardFormat", { number: "4111111111111111", expiry: "12/30", cvv: "" });
    await until(async () => (await page.getByPlaceholder("1234 5678 9012 3456").inputValue()) === tidy.number.text, "the tidied number");
    assert.equal(await page.locator(".vault-brand").textContent(), tidy.number.brand);
    await page.locator(".vault-form").getByRole("button", { name: "Add Card" }).click();
    await until(async () => (await toastText(page)) === "Card added to the Vault", "the added note");
    await page.waitForSelector(".vault-row.vault-card");
    const row = page.locator(".vault-row.vault-card").first();
    assert.equal(await row.locator(".vault-row-title").textContent(), "Personal");
    assert.equal(await row.locator(".vault-row-detail").textContent(), `${tidy.number.brand} ·· 1111`);
    assert.equal(await row.getAttribute("aria-label"), `Personal card, ${tidy.number.brand} ending 1111. Return pastes its number.`);
    assert.equal((await banner(page)).title, "Locked", "adding a card needs no password");
    await page.screenshot({ path: `${SHOTS}/vault-locked.png` });

    await row.getByRole("button", { name: "Copy number" }).click();
    await page.waitForSelector(".vault-panel .vault-lead");
    assert.equal(await page.locator(".vault-panel .panel-head").textContent(), "Unlock your Vault");
    assert.equal(await page.locator(".vault-panel .vault-lead").textContent(), "Enter your Vault password to copy this card's number.");
    await page.screenshot({ path: `${SHOTS}/vault-password.png` });
    await unlockWith(page, "not the password");
    await until(async () => (await problem(page)) === "That is not the Vault password.", "the wrong-password line");
    assert.equal(await page.locator(".vault-panel").getByRole("button", { name: "Unlock" }).isDisabled(), false);
    const reloads = (await rpcs(page, "vaultItems")).length;
    await unlockWith(page, PASSWORD);
    await until(async () => (await secretCopies(page)).length === 1, "the copy");
    assert.equal(await page.locator(".vault-panel").count(), 0);
    assert.equal((await rpcs(page, "vaultUse")).length, 2, "the locked use, then one more");
    assert.deepEqual((await rpcs(page, "vaultUse")).map((c) => c.params.field), ["number", "number"]);
    assert.equal((await secretCopies(page))[0].replace(/\D/g, ""), "4111111111111111");
    // The page hands the shell the item, never a text: the copy is the shell's.
    const copies = await commands(page, "vault_copy");
    assert.equal(copies.length, 2);
    assert.deepEqual(copies[1].args, { id: copies[1].args.id, field: "number", seconds: 60, paste: false, direct: copies[1].args.direct });
    assert.equal((await commands(page, "copy_secret")).length, 0);
    await until(async () => (await toastText(page)) === "Number copied, clears in 60 s", "the copy note");
    // vault-unlocked reloads the view, and so does the copy.
    await until(async () => (await rpcs(page, "vaultItems")).length > reloads, "the reload");
    await until(async () => (await banner(page)).open, "the unlocked banner");
    assert.deepEqual(await banner(page), { open: true, title: "Unlocked", detail: "It locks again when the drawer closes.", buttons: ["Lock", "Add Card"] });
    await page.screenshot({ path: `${SHOTS}/vault-unlocked.png` });

    await page.locator(".vault-row.vault-card").first().getByRole("button", { name: "Show card" }).click();
    await page.waitForSelector(".vault-card-panel");
    assert.equal(await page.locator(".vault-card-panel .panel-head").textContent(), "Personal");
    assert.deepEqual(await texts(page, ".vault-card-name"), ["Number", "Name on card", "Expiry"]);
    const values = await texts(page, ".vault-card-value");
    assert.equal(values[0].replace(/\D/g, ""), "4111111111111111");
    assert.deepEqual(values.slice(1), ["Ada Lovelace", "12/30"]);
    assert.deepEqual(await texts(page, ".vault-card-panel .vault-foot button"), ["Delete", "Edit", "Done"]);
    await page.screenshot({ path: `${SHOTS}/vault-card.png` });
    await page.locator(".vault-card-panel").getByRole("button", { name: "Done" }).click();

    await page.locator(".vault-banner").getByRole("button", { name: "Lock" }).click();
    await until(async () => (await banner(page)).title === "Locked", "the banner after Lock");
    assert.equal((await call("vaultStatus")).unlocked, false);
    await page.close();
  });

  it("every opening of the drawer and every loss of its focus locks the Vault", async () => {
    await setUp();
    const page = await open();
    const locks = async () => (await rpcs(page, "vaultLock")).length;
    for (const [what, act] of [
      ["an opening", () => page.evaluate(() => window.__emit("picker-opened", { view: null }))],
      ["a blur", () => page.evaluate(() => dispatchEvent(new Event("blur")))],
    ]) {
      assert.equal((await call("vaultUnlock", { password: PASSWORD })).result, "ok");
      assert.equal((await call("vaultStatus")).unlocked, true);
      const before = await locks();
      await act();
      await until(async () => (await locks()) > before, `the lock at ${what}`);
      await until(async () => (await call("vaultStatus")).unlocked === false, `locked after ${what}`);
    }
    await page.locator('#chips .chip[data-key="vault"]').click();
    await until(async () => (await page.locator(".vault-banner-title").textContent()) === "Locked", "the banner after the opening");
    await page.close();
  });

  it("a lock that fails is said, at an opening and by the Lock button, and the banner stays unlocked", async () => {
    await setUp();
    assert.equal((await call("vaultUnlock", { password: PASSWORD })).result, "ok");
    const page = await open({ hostAnswers: { vaultLock: { error: "The host did not answer vaultLock" } } });
    await page.evaluate(() => {
      window.__notes = [];
      import("/src/drawer/events.js").then((events) => events.on("note", (note) => window.__notes.push(note.message)));
    });
    const said = () => page.evaluate(() => window.__notes.filter((text) => text === "The Vault could not be locked.").length);
    await until(async () => (await banner(page)).open, "the unlocked banner");
    await page.evaluate(() => window.__emit("picker-opened", { view: null }));
    await until(async () => (await said()) === 1, "the failed lock at the opening said");
    await until(async () => (await toastText(page)) === "The Vault could not be locked.", "the toast of the opening");
    await page.locator('#chips .chip[data-key="vault"]').click();
    await until(async () => (await page.locator(".vault-banner.open").count()) === 1, "the vault still unlocked");
    await page.locator(".vault-banner").getByRole("button", { name: "Lock" }).click();
    await until(async () => (await said()) === 2, "the failed Lock said");
    assert.deepEqual(await banner(page), { open: true, title: "Unlocked", detail: "It locks again when the drawer closes.", buttons: ["Lock", "Add Card"] });
    assert.equal((await call("vaultStatus")).unlocked, true);
    await page.screenshot({ path: `${SHOTS}/vault-not-locked.png` });
    await page.close();
    await call("vaultLock");
  });

  it("the unlock panel's answers; a failed call gives Unlock back; the panel settles once", async () => {
    await setUp();
    await call("vaultSaveCard", { label: "", name: "A", number: "4111111111111111", expiry: "12/30", cvv: "", notes: "" });
    const cases = [
      ["paused without its wait", { vaultUnlock: { result: { result: "paused" } } }, "Too many wrong passwords. Try again in 30 seconds."],
      ["none", { vaultUnlock: { result: { result: "none" } } }, "This Vault has no password yet."],
      ["a failed call", { vaultUnlock: { error: "The host did not answer vaultUnlock" } }, "The Vault stayed locked"],
    ];
    for (const [name, hostAnswers, expected] of cases) {
      const page = await open({ hostAnswers });
      await page.locator(".vault-row").first().click();
      await page.keyboard.press("Control+Enter");
      await page.waitForSelector(".vault-panel .vault-lead");
      await unlockWith(page, "whatever it is");
      await until(async () => (await problem(page)) === expected, `the line for ${name}`);
      const unlock = page.locator(".vault-panel").getByRole("button", { name: "Unlock" });
      assert.equal(await unlock.isDisabled(), false, name);
      assert.equal(await page.getByLabel("Vault password").evaluate((i) => i.selectionEnd - i.selectionStart), name === "a failed call" ? 0 : 14, name);
      await page.keyboard.press("Escape");
      await until(async () => (await page.locator(".vault-panel").count()) === 0, "the panel closed");
      assert.equal((await rpcs(page, "vaultUse")).length, 1, `${name}: a cancelled prompt tried again`);
      assert.equal((await secretCopies(page)).length, 0, name);
      await page.close();
    }
  });

  it("wrong passwords until the host pauses: the unlock and the change panels both say the pause and its wait", async () => {
    await setUp();
    await call("vaultSaveCard", { label: "", name: "A", number: "4111111111111111", expiry: "12/30", cvv: "", notes: "" });
    const page = await open();
    await page.locator(".vault-row").first().click();
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector(".vault-panel .vault-lead");
    const paused = /^Too many wrong passwords\. Try again in (\d+) seconds\.$/;
    for (let attempt = 0; attempt < 8 && !paused.test(await problem(page)); attempt += 1) {
      const tries = (await rpcs(page, "vaultUnlock")).length;
      await unlockWith(page, `wrong password ${attempt}`);
      await until(async () => (await rpcs(page, "vaultUnlock")).length > tries && (await problem(page)) !== "", "an answer");
      await until(async () => !(await page.locator(".vault-panel").getByRole("button", { name: "Unlock" }).isDisabled()), "Unlock back");
    }
    const wait = Number(paused.exec(await problem(page))?.[1]);
    assert.ok(wait > 0 && wait <= 30, `the unlock panel says ${await problem(page)}`);
    await page.keyboard.press("Escape");

    await page.evaluate(() => import("/src/drawer/settings/entry.js").then((sheet) => sheet.openSheet("privacy")));
    const row = page.locator(".set-row", { has: page.locator(".set-label", { hasText: /^Vault password$/ }) });
    await row.getByRole("button", { name: "Change" }).click();
    assert.equal(await page.locator(".vault-panel .panel-head").textContent(), "Change Vault password");
    await page.getByLabel("Current password").fill(PASSWORD);
    await page.getByLabel("New password").fill("another long password");
    await page.getByLabel("Type it again").fill("another long password");
    await page.locator(".vault-panel").getByRole("button", { name: "Change Password" }).click();
    await until(async () => paused.test(await problem(page)), "the pause in the change panel");
    assert.equal((await rpcs(page, "vaultChangePassword")).length, 1);
    await page.close();
  });

  it("an item sealed elsewhere offers only Delete and says so; a secret expiring in 20 s reads in 1 min", async () => {
    const now = Date.now();
    const items = [
      { id: "far", kind: "secret", title: "Token", label: "Token", ts: new Date(now - 7200e3).toISOString(), source: "Firefox", elsewhere: true },
      { id: "soon", kind: "secret", title: "API key", label: "API key", ts: new Date(now).toISOString(), source: "Terminal", expires: new Date(now + 20e3).toISOString() },
    ];
    const status = { setUp: true, unlocked: false, pauseLeft: 0, graceSeconds: 0, graceChoices: [0], expiryHours: 24, expiryChoices: [24], detection: true, count: 2, quickUnlock: false };
    const page = await open({ hostAnswers: { vaultItems: { result: items }, vaultStatus: { result: status } } });
    await page.waitForSelector(".vault-row.elsewhere");
    const far = page.locator(".vault-row.elsewhere");
    assert.equal(await far.locator(".vault-row-detail").textContent(), "Sealed on another device");
    assert.deepEqual(await far.locator(".vault-action").evaluateAll((all) => all.map((b) => b.title)), ["Delete"]);
    await far.click({ button: "right" });
    assert.deepEqual(await texts(page, ".menu .menu-words"), ["Delete"]);
    await page.keyboard.press("Escape");
    await far.click();
    await page.keyboard.press("Enter");
    await until(async () => (await toastText(page)) === "Sealed on another device. Only that device can open it.", "the sealed note");
    assert.equal((await rpcs(page, "vaultUse")).length, 0);
    const soon = page.locator(".vault-row", { hasText: "API key" });
    assert.equal(await soon.locator(".vault-row-detail").textContent(), "from Terminal · just now · deletes itself in 1 min");
    assert.deepEqual(await soon.locator(".vault-action").evaluateAll((all) => all.map((b) => b.title)), ["Copy", "Delete"]);
    assert.deepEqual(await texts(page, ".vault-head"), ["Cards", "Captured secrets (2)"]);
    await page.close();
  });
});
