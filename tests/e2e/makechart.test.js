// "Make a chart" in Chromium against the real host: the drawer asks the host for a chart note and
// then the shell for the Notes window, which opens that note; a clip without numbers is not offered
// the action, and one the host finds none in gets a note and opens nothing.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = "/tmp/shots";
const NUMBERS = "Q1 120, Q2 340";
const WORDS = "hello";
// The preview hints at numbers; the host reads version numbers as none.
const VERSIONS = "releases 1.2.3 and 4.5.6";

const chip = (page) => page.locator(".action-chip", { hasText: "Make a chart" });
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");
// The shell commands and host methods the page asked for, in order.
const asked = (page) =>
  page.evaluate(() => window.__calls.map((c) => (c.cmd === "rpc" ? c.args.method : c.cmd)).filter((name) => !name.startsWith("listen:")));

describe("Make a chart", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(url) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 640 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(url);
    return page;
  }

  async function openBar(page, text) {
    await page.locator("#grid .card", { hasText: text }).first().click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const text of [VERSIONS, WORDS, NUMBERS]) assert.ok(!("error" in (await preview.call("copied", { text }))));
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("makes the chart note, opens the Notes window, and the Notes page opens that note", async () => {
    const page = await open(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) === 3, "the cards");
    await openBar(page, NUMBERS);
    // Between View as table and Type instead of paste.
    const titles = await page.locator(".action-chip").allTextContents();
    assert.ok(titles.indexOf("Make a chart") > titles.indexOf("Regex tester"), titles.join(" | "));
    await chip(page).click();
    await until(async () => (await asked(page)).includes("open_notes"), "open_notes");
    const order = (await asked(page)).filter((name) => name === "chartFromClip" || name === "open_notes");
    assert.deepEqual(order, ["chartFromClip", "open_notes"]);
    assert.equal(await page.locator(".panel-shade").count(), 0);
    await page.close();

    // The Notes window's page takes the pending note at start.
    const notes = await open(preview.url + "notes.html");
    await until(async () => (await notes.evaluate(() => document.querySelector(".nb-title")?.value)) === "Chart: Q1 120, Q2 340", "the chart note");
    const figure = notes.locator("figure.nb-figure.chart img");
    await until(() => figure.count(), "the chart");
    assert.equal(await figure.getAttribute("alt"), "Chart");
    assert.ok((await figure.getAttribute("src")).startsWith("data:image/svg+xml;base64,"));
    await notes.screenshot({ path: `${SHOTS}/chart-note.png` });
    // Taken once: a second window opens the first note of the list as usual.
    assert.equal((await preview.call("noteTakePending", {})).result, null);
    await notes.close();
  });

  it("is not offered on a clip without numbers; a clip the host finds none in gets a note and opens nothing", async () => {
    const page = await open(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) >= 3, "the cards");
    await openBar(page, WORDS);
    assert.ok((await page.locator(".action-chip", { hasText: "Regex tester" }).count()) === 1, "the bar lists the text actions");
    assert.equal(await chip(page).count(), 0);
    await page.keyboard.press("Escape");
    await until(async () => (await page.locator(".panel-shade").count()) === 0, "the bar to close");

    const notesBefore = (await preview.call("notesList", {})).result.counts.all;
    await openBar(page, VERSIONS);
    await chip(page).click();
    await until(async () => (await toast(page)) === "This clip has no numbers to chart", "the note");
    assert.ok((await asked(page)).includes("chartFromClip"));
    assert.ok(!(await asked(page)).includes("open_notes"));
    assert.equal((await preview.call("notesList", {})).result.counts.all, notesBefore, "no note made");
    await page.close();
  });
});
