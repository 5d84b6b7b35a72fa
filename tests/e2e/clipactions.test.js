// The clip action panels in Chromium against the real host, the shell stood in: Transform (an
// answer that comes late is dropped, nothing matching, Replace clip), Copy Color As, the smart
// results, Type instead of paste with its question over 2,000 characters, and which clips offer
// these quick actions.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const WORDS = "Hello  World\nsecond line";
const COLOUR = "#1e90ff";
const SUM = "12 * 3 + 4";
const STAMP = "1700000000";
const TRACKED = "read https://example.com/page?utm_source=news&id=3 today";
const LINK = "https://example.org/plain";
const TYPE_AT_ONCE = "a" + "😀".repeat(1999);
const TYPE_ASKS = "b" + "😀".repeat(2000);
const SHOTS = "/tmp/shots";

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, method: c.args.method, params: c.args.params, args: c.args })));
const rpcs = async (page, method) => (await calls(page)).filter((c) => c.cmd === "rpc" && c.method === method);
const commands = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");
const card = (page, text) => page.locator("#grid .card", { hasText: text }).first();
const shades = (page) => page.locator(".panel-shade").count();
const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");

// Holds the answer of the next `transform` call (the call itself goes out at once) until released;
// `__answered` lists the titles whose answers reached the page, in order.
function gateTransforms() {
  const core = window.__QUILLMOOR__.core;
  const invoke = core.invoke;
  let gate = null;
  window.__answered = [];
  window.__gateNext = () => {
    let release;
    gate = { promise: new Promise((resolve) => (release = resolve)) };
    window.__releaseGate = release;
  };
  core.invoke = (cmd, args) => {
    if (cmd !== "rpc" || args?.method !== "transform") return invoke(cmd, args);
    const held = gate;
    gate = null;
    const answer = invoke(cmd, args);
    const told = () => window.__answered.push(args.params.title);
    return held ? held.promise.then(() => answer).finally(() => setTimeout(told, 0)) : answer.finally(told);
  };
}

describe("clip action panels", () => {
  let preview;
  let browser;
  const errors = [];
  const ids = {};

  async function open(options = {}) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 600 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, ...options });
    await page.addInitScript(gateTransforms);
    await page.goto(preview.url);
    await until(() => card(page, COLOUR).count(), "the cards");
    return page;
  }

  async function run(page, clip, title) {
    await card(page, clip).click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
    await page.locator(".action-chip").filter({ hasText: new RegExp(`^${title}$`) }).click();
  }

  const rowOf = async (text) => {
    const answer = await preview.call("page", { query: text.slice(0, 12), limit: 20 });
    return answer.result.find((r) => r.preview.startsWith(text.slice(0, 12)));
  };

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const text of [TYPE_ASKS, TYPE_AT_ONCE, LINK, TRACKED, STAMP, SUM, WORDS, COLOUR]) {
      const answer = await preview.call("copied", { text, source: "org.gnome.TextEditor" });
      assert.ok(!("error" in answer), `copied failed: ${answer.error}`);
    }
    for (const text of [WORDS, SUM, STAMP, TRACKED]) ids[text] = await rowOf(text);
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("offers the clip actions to the clips they fit", async () => {
    const mine = ["Copy Color As", "Calculate", "Convert timestamp", "Copy cleaned", "Transform", "Edit before paste", "Type instead of paste"];
    const cases = [
      [COLOUR, {}, ["Copy Color As", "Transform", "Edit before paste", "Type instead of paste"]],
      [SUM, {}, ["Calculate", "Transform", "Edit before paste", "Type instead of paste"]],
      [STAMP, {}, ["Convert timestamp", "Transform", "Edit before paste", "Type instead of paste"]],
      [TRACKED, {}, ["Copy cleaned", "Transform", "Edit before paste", "Type instead of paste"]],
      [LINK, {}, ["Transform", "Edit before paste"]],
      [WORDS, { answers: { app_info: { version: "1.0.2", os: "linux", session: "wayland", desktop: "GNOME", composited: true } } }, ["Transform", "Edit before paste"]],
      [SUM, { settings: { onboardingShown: true, qaSmart: false, qaTransform: false, qaEdit: false, qaTypeOut: false } }, []],
    ];
    for (const [clip, options, offered] of cases) {
      const page = await open(options);
      await card(page, clip).click({ button: "right" });
      await until(() => page.locator(".action-bar").count(), "the action bar");
      const chips = await page.locator(".action-chip").allTextContents();
      assert.deepEqual(chips.filter((t) => mine.includes(t)), offered, clip);
      await page.close();
    }
  });

  it("Transform shows only the latest title's answer, then replaces the clip", async () => {
    const row = ids[WORDS];
    const titles = (await preview.call("transforms", {})).result;
    assert.ok(Array.isArray(titles) && titles.length >= 2, "the host lists transforms");
    // Two neighbouring titles that both change the clip, and differently.
    const outputs = [];
    for (const title of titles) outputs.push((await preview.call("transform", { id: row.id, title })).result);
    const at = titles.findIndex((_, i) => i + 1 < titles.length && outputs[i] && outputs[i + 1] && outputs[i] !== outputs[i + 1]);
    assert.ok(at >= 0, "two neighbouring transforms change the clip");

    const page = await open();
    await run(page, WORDS, "Transform");
    await until(() => page.locator(".transform-panel").count(), "the panel");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("transform-filter")), true);
    const result = page.locator(".transform-result");
    for (let i = 0; i < at; i++) await page.keyboard.press("ArrowDown");
    await until(async () => (await result.textContent()) === outputs[at], "the lit title's result");
    // The next title's answer is held while the user goes back up: it comes last and is dropped.
    await page.evaluate(() => window.__gateNext());
    await page.keyboard.press("ArrowDown");
    await until(async () => (await rpcs(page, "transform")).some((c) => c.params.title === titles[at + 1]), "the held call");
    await page.keyboard.press("ArrowUp");
    const answered = () => page.evaluate(() => window.__answered);
    await until(async () => (await answered()).filter((t) => t === titles[at]).length === 2, "the answer again");
    await page.evaluate(() => window.__releaseGate());
    await until(async () => (await answered()).at(-1) === titles[at + 1], "the late answer");
    assert.equal(await result.textContent(), outputs[at]);
    assert.equal(await page.locator(".transform-item.on").textContent(), titles[at]);
    await page.screenshot({ path: `${SHOTS}/xform-transform.png`, animations: "disabled" });

    await page.getByRole("button", { name: "Replace clip" }).click();
    await until(async () => (await toast(page)) === "Clip replaced", "the note");
    assert.equal(await shades(page), 0);
    assert.equal((await preview.call("content", { id: row.id })).result, outputs[at]);
    assert.deepEqual((await rpcs(page, "replaceClipText")).map((c) => c.params), [{ id: row.id, text: outputs[at] }]);
    await page.close();
  });

  it("Transform with a filter that matches nothing has nothing to paste", async () => {
    const page = await open();
    await run(page, COLOUR, "Transform");
    await until(() => page.locator(".transform-panel .transform-item").count(), "the list");
    await page.keyboard.type("no such transform");
    await until(async () => (await page.locator(".transform-result").textContent()) === "No transform matches.", "no match");
    assert.equal(await page.locator(".transform-none").textContent(), "No matches");
    assert.equal(await page.locator(".transform-result.empty").count(), 1);
    for (const name of ["Replace clip", "Copy", "Paste"]) {
      assert.equal(await page.locator(".transform-panel .panel-foot button", { hasText: new RegExp(`^${name}$`) }).isDisabled(), true, name);
    }
    await page.screenshot({ path: `${SHOTS}/xform-transform-none.png`, animations: "disabled" });
    await page.keyboard.press("Enter");
    assert.equal(await shades(page), 1, "Return with no result closed the panel");
    assert.deepEqual(await commands(page, "paste"), []);
    await page.close();
  });

  it("Copy Color As copies the lit notation on Return", async () => {
    const cases = [
      [[], "#1E90FF"],
      [["ArrowDown"], "rgb(30, 144, 255)"],
      [["ArrowUp"], "bg-[#1e90ff]"],
    ];
    for (const [keys, value] of cases) {
      const page = await open();
      await run(page, COLOUR, "Copy Color As");
      await until(() => page.locator(".colour-panel .peek-format").count(), "the notations");
      assert.equal(await page.locator(".colour-panel .swatch-hex").textContent(), "#1E90FF");
      if (keys.length === 0) await page.screenshot({ path: `${SHOTS}/xform-colour.png`, animations: "disabled" });
      for (const key of keys) await page.keyboard.press(key);
      await page.keyboard.press("Enter");
      await until(async () => (await toast(page)) === `Copied ${value}`, `Copied ${value}`);
      assert.deepEqual((await commands(page, "copy")).map((c) => c.args), [{ text: value }]);
      assert.equal(await shades(page), 0);
      await page.close();
    }
  });

  it("the smart results: a converted timestamp, a sum to copy, a cleaned text copied", async () => {
    const stamp = ids[STAMP].smart;
    const sum = ids[SUM].smart;
    const clean = ids[TRACKED].smart;
    assert.deepEqual([stamp?.kind, sum?.kind, clean?.kind], ["timestamp", "calculate", "clean"]);

    let page = await open();
    await run(page, STAMP, "Convert timestamp");
    await until(() => page.locator(".result-panel").count(), "the result panel");
    assert.equal(await page.locator(".result-panel").getAttribute("aria-label"), "Timestamp converted");
    assert.equal(await page.locator(".result-panel textarea").inputValue(), stamp.result);
    await page.screenshot({ path: `${SHOTS}/xform-timestamp.png`, animations: "disabled" });
    await page.close();

    page = await open();
    await run(page, SUM, "Calculate");
    const answer = page.locator(".calc-panel .calc-result");
    await until(() => answer.count(), "the calculate panel");
    assert.equal(await page.locator(".calc-expression").textContent(), SUM);
    assert.equal(await answer.textContent(), `= ${sum.result}`);
    assert.equal(await answer.getAttribute("title"), "Copy");
    assert.equal(await focused(page), `= ${sum.result}`);
    await page.screenshot({ path: `${SHOTS}/xform-calc.png`, animations: "disabled" });
    // "Copied ✓" stands only for a moment: every text the answer takes is recorded, so a slow machine
    // that looks after the moment has passed still sees it.
    await answer.evaluate((node) => {
      window.__answerTexts = [];
      new MutationObserver(() => window.__answerTexts.push(node.textContent)).observe(node, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await page.keyboard.press("Enter");
    await until(async () => (await commands(page, "copy")).length === 1, "the copy");
    assert.deepEqual((await commands(page, "copy"))[0].args, { text: sum.result });
    await until(async () => (await page.evaluate(() => window.__answerTexts)).includes("Copied ✓"), "Copied ✓");
    await until(async () => (await answer.textContent()) === `= ${sum.result}`, "the result again");
    await page.close();

    page = await open();
    await run(page, TRACKED, "Copy cleaned");
    await until(async () => (await toast(page)) === `Copied ${clean.result}`, "the cleaned note");
    assert.deepEqual((await commands(page, "copy")).map((c) => c.args), [{ text: clean.result }]);
    assert.equal(await shades(page), 0);
    await page.close();
  });

  it("Type instead of paste types 2,000 characters at once and asks before 2,001", async () => {
    let page = await open({ answers: { type_out: true } });
    await run(page, "a😀😀", "Type instead of paste");
    await until(async () => (await commands(page, "type_out")).length === 1, "the typing");
    assert.equal((await commands(page, "type_out"))[0].args.text, TYPE_AT_ONCE);
    assert.equal(await shades(page), 0);
    await page.close();

    // Return types unless Cancel has the focus.
    for (const [keys, typed] of [[["Enter"], true], [["Shift+Tab", "Enter"], false]]) {
      page = await open({ answers: { type_out: true } });
      await run(page, "b😀😀", "Type instead of paste");
      await until(() => page.locator(".confirm-panel").count(), "the question");
      assert.equal(await page.locator(".confirm-panel").getAttribute("aria-label"), "Type 2001 characters?");
      assert.equal(await focused(page), "Type it");
      assert.deepEqual(await commands(page, "type_out"), []);
      if (typed) await page.screenshot({ path: `${SHOTS}/xform-confirm.png`, animations: "disabled" });
      for (const key of keys) await page.keyboard.press(key);
      await until(async () => (await shades(page)) === 0, "the question to close");
      if (typed) await until(async () => (await commands(page, "type_out")).length === 1, "the typing");
      const sent = (await commands(page, "type_out")).map((c) => c.args.text);
      assert.deepEqual(sent, typed ? [TYPE_ASKS] : [], keys.join(" "));
      await page.close();
    }

    page = await open({ reject: { type_out: "no typing tool" } });
    await run(page, "a😀😀", "Type instead of paste");
    await until(async () => (await toast(page)) === "Couldn't type that", "the failure note");
    await page.close();
  });
});
