// The Rules page in Chromium against the real host, opened through the settings sheet: the editor
// names a nameless rule after its app, a pattern the host refuses keeps the editor open and shows
// why, and the list, the tester and the ready-made rules act on the host's rules.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-rules";

describe("rules page", () => {
  let preview;
  let browser;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  async function clearRules() {
    for (const rule of (await call("captureRules", {})).rules) await call("deleteRule", { id: rule.id });
  }

  async function open(standIn = {}) {
    const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...standIn });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    await page.evaluate(async () => {
      window.__notes = [];
      (await import("/src/drawer/events.js")).on("note", (note) => window.__notes.push(note.message));
      const sheet = await import("/src/drawer/settings/entry.js");
      await sheet.openSheet("rules");
    });
    await page.waitForSelector("#sheet-body[data-page=rules]");
    return page;
  }

  const notes = (page) => page.evaluate(() => window.__notes);
  const field = (page, caption) => page.locator("label.rule-labelled", { hasText: caption }).locator("input, select, textarea");

  before(async () => {
    await mkdir(SHOTS, { recursive: true });
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("the editor saves a nameless rule as its app, else as Rule", async () => {
    await clearRules();
    const page = await open();
    assert.equal(await page.locator(".set-note", { hasText: "No rules yet." }).count(), 1);
    await page.getByRole("button", { name: "Add rule" }).click();
    await page.waitForSelector(".set-group-title:text-is('New rule')");
    await field(page, "From app").fill("  Slack ");
    await page.locator("label.rule-check", { hasText: "Pin it" }).locator("input").check();
    assert.deepEqual(await page.locator(".rule-summary .rule-chip").allTextContents(), ["Slack", "Pin"]);
    // "Don't save it at all" turns the other actions off, and says so.
    await page.locator("label.rule-check", { hasText: "Don't save it at all" }).locator("input").check();
    assert.equal(await field(page, "Add labels").isDisabled(), true);
    assert.match(await page.locator(".rule-summary").textContent(), /Copies that match are not saved\./);
    await page.screenshot({ path: `${SHOTS}/editor.png`, fullPage: true });
    await page.locator("label.rule-check", { hasText: "Don't save it at all" }).locator("input").uncheck();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.waitForSelector(".rule-row");

    let rules = (await call("captureRules", {})).rules;
    assert.equal(rules.length, 1);
    assert.equal(rules[0].name, "Slack");
    assert.equal(rules[0].sourceContains, "  Slack ");
    assert.equal(rules[0].pin, true);
    assert.deepEqual(await notes(page), ["Rule “Slack” added"]);

    await page.getByRole("button", { name: "Add rule" }).click();
    await field(page, "At least (characters)").fill("12.7");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await until(async () => (await page.locator(".rule-row").count()) === 2, "two rule rows");
    rules = (await call("captureRules", {})).rules;
    assert.equal(rules[1].name, "Rule");
    assert.equal(rules[1].minLen, 12);
    await page.close();
  });

  it("a pattern the host refuses keeps the editor open and shows why", async () => {
    await clearRules();
    const page = await open();
    await page.getByRole("button", { name: "Add rule" }).click();
    await field(page, "Matches pattern").fill("(a)\\1");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await until(async () => (await notes(page)).length === 1, "a note");
    const [text] = await notes(page);
    assert.match(text, /^This pattern can't be used \(invalid escape sequence: \\1\)/);
    await page.waitForSelector(`.toast-text:text-is(${JSON.stringify(text)})`);
    assert.equal(await page.locator(".set-group-title:text-is('New rule')").count(), 1);
    assert.equal(await field(page, "Matches pattern").inputValue(), "(a)\\1");
    assert.deepEqual((await call("captureRules", {})).rules, []);
    await page.close();
  });

  it("ready-made rules, the tester, the menu and the switches act on the host's rules", async () => {
    await clearRules();
    await call("setSetting", { key: "captureRulesEnabled", value: true });
    const page = await open();
    await page.locator(".rule-starter", { hasText: "Pin ticket numbers" }).click();
    await page.waitForSelector(".rule-row");
    assert.equal(await page.locator(".rule-starter", { hasText: "Pin ticket numbers" }).count(), 0);
    await page.locator(".rule-starter", { hasText: "Clean links" }).click();
    await until(async () => (await page.locator(".rule-row").count()) === 2, "two rule rows");
    assert.deepEqual((await notes(page)).slice(0, 2), ["Rule “Pin ticket numbers” added", "Rule “Clean links” added"]);
    const first = page.locator(".rule-row").first();
    assert.deepEqual(await first.locator(".rule-chip").allTextContents(), ["Ticket number", "Tickets", "Pin"]);

    const tester = page.locator(".rule-tester textarea");
    const result = page.locator(".rule-result");
    assert.match(await result.textContent(), /only match real copies from that app/);
    await tester.fill("ABC-123");
    await until(async () => (await result.textContent()) === "Matches “Pin ticket numbers”: label “Tickets”, pin.", "the outcome");
    await tester.fill("https://a.example/?utm_source=x&q=1");
    await until(async () => (await result.textContent()) === "Matches “Clean links”: saved as “https://a.example/?q=1”.", "the cleaned link");
    await page.screenshot({ path: `${SHOTS}/page.png`, fullPage: true });

    // A real copy does what the tester said, and counts.
    await call("copied", { text: "XYZ-9" });
    await page.evaluate(() => import("/src/drawer/settings/entry.js").then((sheet) => sheet.renderSheet()));
    await until(async () => /1 match/.test(await first.locator(".set-label").textContent()), "the match count");

    // The first of two offers Move down, not Move up.
    await first.getByRole("button", { name: "More" }).click();
    const items = await page.locator(".menu .menu-item").allTextContents();
    assert.deepEqual(items, ["Duplicate", "Move down", "Delete"]);
    await page.locator(".menu .menu-item", { hasText: "Move down" }).click();
    await until(async () => (await page.locator(".rule-row .set-label").first().textContent()).startsWith("Clean links"), "the move");

    // The row's switch turns the rule off; the page switch pauses them all.
    await page.locator(".rule-row").first().getByRole("switch").click();
    await until(async () => (await call("captureRules", {})).rules[0].enabled === false, "the rule off");
    await page.getByRole("switch", { name: "Run my rules" }).click();
    await until(async () => (await call("captureRules", {})).enabled === false, "the rules paused");
    await until(async () => /Rules are paused/.test(await page.locator(".rule-result").textContent()), "the paused line");

    const last = page.locator(".rule-row").last();
    await last.getByRole("button", { name: "More" }).click();
    await page.locator(".menu .menu-item", { hasText: "Delete" }).click();
    await until(async () => (await page.locator(".rule-row").count()) === 1, "one rule left");
    assert.ok((await notes(page)).includes("Rule “Pin ticket numbers” deleted"));
    await call("setSetting", { key: "captureRulesEnabled", value: true });
    await page.close();
  });

  it("a move that fails is said, and the list stays in the host's order", async () => {
    await clearRules();
    for (const name of ["First", "Second"]) await call("saveRule", { rule: { id: "", name, enabled: true, pattern: name } });
    const page = await open({ hostAnswers: { moveRule: { error: "The host did not answer moveRule" } } });
    await until(async () => (await page.locator(".rule-row").count()) === 2, "two rule rows");
    const order = async () => (await page.locator(".rule-row .set-label").allTextContents()).map((title) => title.split(" ·")[0].trim());
    const before = await order();
    assert.deepEqual(before, ["First", "Second"]);
    await page.locator(".rule-row").first().getByRole("button", { name: "More" }).click();
    await page.locator(".menu .menu-item", { hasText: "Move down" }).click();
    await until(async () => (await notes(page)).includes("The host did not answer moveRule"), "the failed move said");
    assert.deepEqual(await order(), before);
    assert.deepEqual((await call("captureRules", {})).rules.map((rule) => rule.name), before);
    await page.close();
  });
});
