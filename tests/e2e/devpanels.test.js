// Markdown preview, View as table and the Regex tester in Chromium against the real host; a
// recording stand-in answers the shell's commands and counts what the page asks its regex workers.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = "/tmp/shots";
const MARKDOWN = [
  "# Release notes",
  "",
  "<img src=x onerror=alert(1)>",
  "",
  "<script>alert(2)</script>",
  "",
  "Read [the guide](javascript:alert(3)) and **this** part.",
  "",
  "![a team photo](http://127.0.0.1:9/photo.png)",
  "",
  "- [x] shipped",
  "- [ ] tested",
].join("\n");
const TABLE = "name,qty,price\napple,1\npear,2,3,4,5\nfig,5,6";
const NOT_TABLE = "one;two;three;four";
const SHORT = "abc";
// Nested repetition over a line that fails at its very end: exponential for a backtracking matcher.
const RUNAWAY = "a".repeat(19_999) + "b";
// 30,000 characters: the tester searches the first 20,000, which hold no "y".
const LONG = "x".repeat(20_000) + "y".repeat(10_000);

// Counts the workers the page starts, what it posts them and which it ends. `broken`: workers that
// fail to load their script ("load") or cannot be made at all ("throw").
function recordWorkers(broken) {
  const Real = window.Worker;
  const seen = { made: 0, ended: 0, posts: [] };
  window.__workers = seen;
  window.Worker = class extends Real {
    constructor(url, options) {
      if (broken === "throw") throw new DOMException("Refused to create a worker", "SecurityError");
      super(broken === "load" ? "/src/drawer/not-there.js" : url, options);
      seen.made += 1;
    }
    postMessage(message, ...rest) {
      seen.posts.push(message.pattern);
      return super.postMessage(message, ...rest);
    }
    terminate() {
      seen.ended += 1;
      return super.terminate();
    }
  };
}

const workers = (page) => page.evaluate(() => window.__workers);
const statusOf = (page) => page.evaluate(() => document.querySelector(".regex-status")?.textContent ?? "");
const toast = (page) => page.evaluate(() => document.querySelector(".toast .toast-text")?.textContent ?? "");

describe("developer panels", () => {
  let preview;
  let browser;
  const errors = [];

  async function open(broken) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
    page.on("pageerror", (error) => errors.push(error.message));
    const dialogs = [];
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    const outside = [];
    page.on("request", (request) => {
      if (!request.url().startsWith(preview.url)) outside.push(request.url());
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.addInitScript(recordWorkers, broken ?? null);
    if (broken === "slow") {
      // The worker's script arrives late, as on a busy machine.
      await page.route("**/regexworker.js", async (route) => {
        await new Promise((resolve) => setTimeout(resolve, 2_500));
        await route.continue();
      });
    }
    await page.goto(preview.url);
    await until(async () => (await page.locator("#grid .card").count()) === 6, "the six cards");
    return { page, dialogs, outside };
  }

  async function run(page, cardText, title) {
    await page.locator("#grid .card", { hasText: cardText }).first().click({ button: "right" });
    await until(() => page.locator(".action-bar").count(), "the action bar");
    await page.locator(".action-chip", { hasText: title }).first().click();
  }

  // Types a pattern and answers the words the status settles on. The old words are blanked first
  // (every run writes the status), so a run still waiting for the pause in typing is not read.
  async function tryPattern(page, pattern) {
    await page.evaluate(() => {
      document.querySelector(".regex-status").textContent = "";
    });
    await page.locator(".regex-pattern").fill(pattern);
    return until(async () => {
      const status = await statusOf(page);
      return status !== "Finding matches" && status;
    }, `the status after ${pattern}`);
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    for (const text of [LONG, RUNAWAY, NOT_TABLE, TABLE, SHORT, MARKDOWN]) {
      const stored = await preview.call("copied", { text });
      assert.ok(!("error" in stored), stored.error);
    }
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
  });

  it("Markdown preview draws clip markup as text and loads nothing", async () => {
    const { page, dialogs, outside } = await open();
    await run(page, "Release notes", "Markdown preview");
    const article = page.locator(".markdown-panel article.nb-read.md-preview");
    await until(() => article.count(), "the preview");
    assert.equal(await page.locator(".markdown-panel .panel-head").textContent(), "Markdown preview");
    const found = await article.evaluate((node) => ({
      elements: [...node.querySelectorAll("a, img, script, iframe, object, [onerror], [href], [src]")].map((e) => e.outerHTML),
      text: node.textContent,
      links: [...node.querySelectorAll(".md-link")].map((e) => [e.tagName, e.title, e.textContent]),
      pictures: [...node.querySelectorAll(".md-picture")].map((e) => e.textContent),
      heading: node.querySelector("h1.nb-h")?.textContent,
      focused: document.activeElement === node,
    }));
    assert.deepEqual(found.elements, []);
    assert.ok(found.text.includes("<img src=x onerror=alert(1)>"), found.text);
    assert.ok(found.text.includes("<script>alert(2)</script>"), found.text);
    assert.deepEqual(found.links, [["SPAN", "javascript:alert(3)", "the guide"]]);
    assert.deepEqual(found.pictures, ["a team photo"]);
    assert.equal(found.heading, "Release notes");
    assert.ok(found.focused, "the article has the focus");
    await page.locator(".md-link").click();
    await page.screenshot({ path: `${SHOTS}/dev-markdown.png` });
    assert.deepEqual(dialogs, []);
    assert.deepEqual(outside, []);
    assert.equal(page.url(), preview.url);

    // Ctrl+Return copies the plain reading; "Copy markdown" the clip as it is.
    await page.keyboard.press("Control+Enter");
    const copy = page.locator(".markdown-panel .transform-footer .sheet-button.primary");
    await until(async () => (await copy.textContent()) === "Copied ✓", "Copied ✓ on Copy plain text");
    await page.locator(".markdown-panel .sheet-button", { hasText: "Copy markdown" }).click();
    const copied = await until(async () => {
      const texts = await page.evaluate(() => window.__calls.filter((c) => c.cmd === "copy").map((c) => c.args.text));
      return texts.length === 2 && texts;
    }, "both copies");
    assert.ok(copied[0].startsWith("Release notes") && !copied[0].includes("**"), copied[0]);
    assert.equal(copied[1], MARKDOWN);
    await page.close();
  });

  it("View as table pads short rows and drops extra fields", async () => {
    const { page } = await open();
    await run(page, "apple", "View as table");
    const table = page.locator(".table-panel .csv-wrap table.csv-table");
    await until(() => table.count(), "the table");
    const cells = await table.evaluate((node) =>
      [...node.rows].map((tr) => [...tr.cells].map((cell) => [cell.tagName, cell.textContent])));
    assert.deepEqual(cells, [
      [["TH", "name"], ["TH", "qty"], ["TH", "price"]],
      [["TD", "apple"], ["TD", "1"], ["TD", ""]],
      [["TD", "pear"], ["TD", "2"], ["TD", "3"]],
      [["TD", "fig"], ["TD", "5"], ["TD", "6"]],
    ]);
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains("csv-wrap")));
    await page.screenshot({ path: `${SHOTS}/dev-table.png` });
    await page.keyboard.press("Escape");
    await until(async () => (await page.locator(".panel-shade").count()) === 0, "the table to close");
    await run(page, NOT_TABLE, "View as table");
    await until(async () => (await toast(page)) === "That clip doesn't parse as a table", "the note");
    await page.close();
  });

  it("Regex tester counts matches, shows groups and marks what matched", async () => {
    const { page } = await open();
    await run(page, SHORT, "Regex tester");
    await until(() => page.locator(".regex-panel .regex-pattern").count(), "the tester");
    assert.equal(await statusOf(page), "Type a pattern");
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains("regex-pattern")));
    const marks = () => page.locator(".regex-sample mark.regex-hit").allTextContents();
    // On a loaded machine a worker's first start can pass the deadline (a case tested on its own):
    // the table runs on a worker that has answered once.
    await until(async () => !(await tryPattern(page, "c")).startsWith("That pattern took too long"), "a started worker");
    const cases = [
      // pattern, status, marked texts
      ["x*", "4 matches", []],
      ["(", "Invalid pattern", []],
      ["(a)(z)?(b)", "1 match  ·  $1=a  $3=b", ["ab"]],
      ["[abc]", "3 matches", ["a", "b", "c"]],
      ["q", "No matches", []],
      ["B", "No matches", []],
    ];
    for (const [pattern, status, marked] of cases) {
      assert.equal(await tryPattern(page, pattern), status, pattern);
      assert.deepEqual(await marks(), marked, pattern);
      if (pattern === "(a)(z)?(b)") await page.screenshot({ path: `${SHOTS}/dev-regex-groups.png` });
    }
    // Ignore case flips the flag and runs at once.
    const tickBox = page.locator(".regex-case");
    await tickBox.click();
    await until(async () => (await statusOf(page)) === "1 match", "B ignoring case");
    assert.equal(await tickBox.getAttribute("aria-checked"), "true");
    assert.equal(await page.locator(".regex-case .nb-check.on svg").count(), 1);
    assert.deepEqual(await marks(), ["b"]);
    assert.equal(await page.locator(".regex-sample").textContent(), SHORT);
    await page.screenshot({ path: `${SHOTS}/dev-regex.png` });
    assert.equal(await tryPattern(page, ""), "Type a pattern");
    await page.close();
  });

  it("Regex tester waits for a pause in typing", async () => {
    const { page } = await open();
    await run(page, SHORT, "Regex tester");
    const field = page.locator(".regex-panel .regex-pattern");
    await until(() => field.count(), "the tester");
    // As in the table above: the burst goes to a worker that has answered once.
    await until(async () => !(await tryPattern(page, "c")).startsWith("That pattern took too long"), "a started worker");
    const before = (await workers(page)).posts.length;
    // Three keys in one task: no wait can end between them.
    await field.evaluate((input) => {
      document.querySelector(".regex-status").textContent = "";
      for (const text of ["a", "ab", "abc"]) {
        input.value = text;
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await until(async () => (await statusOf(page)) === "1 match", "the burst's run");
    assert.deepEqual((await workers(page)).posts.slice(before), ["abc"]);
    await page.close();
  });

  it("Regex tester stops a runaway pattern after a second and goes on with a new worker", async () => {
    const { page } = await open();
    await run(page, "aaaaaaaa", "Regex tester");
    await until(() => page.locator(".regex-panel .regex-pattern").count(), "the tester");
    assert.equal(await tryPattern(page, "(a+)+$"), "That pattern took too long, so it was stopped after 1 second");
    assert.equal(await page.locator(".regex-sample mark").count(), 0);
    const stopped = await workers(page);
    assert.deepEqual([stopped.made, stopped.ended], [1, 1]);
    await page.screenshot({ path: `${SHOTS}/dev-regex-stopped.png` });
    assert.equal(await tryPattern(page, "b"), "1 match");
    assert.equal(await tryPattern(page, "a"), "19999 matches");
    assert.equal((await workers(page)).made, 2);
    await page.close();
  });

  it("Regex tester searches the first 20,000 characters of a long clip", async () => {
    const { page } = await open();
    await run(page, "xxxxxxxx", "Regex tester");
    await until(() => page.locator(".regex-panel .regex-pattern").count(), "the tester");
    assert.equal((await page.locator(".regex-sample").textContent()).length, 20_000);
    assert.equal(await tryPattern(page, "y"), "No matches");
    assert.equal(await tryPattern(page, "x{5000}"), "4 matches");
    await page.close();
  });

  it("Regex tester counts a pattern's second from when its worker has started", async () => {
    const { page } = await open("slow");
    await run(page, "xxxxxxxx", "Regex tester");
    await until(() => page.locator(".regex-panel .regex-pattern").count(), "the tester");
    assert.equal(await tryPattern(page, "y"), "No matches");
    assert.equal((await workers(page)).made, 1);
    await page.close();
  });

  it("Regex tester whose worker never starts ends on the deadline's words", async () => {
    for (const broken of ["load", "throw"]) {
      const { page } = await open(broken);
      await run(page, SHORT, "Regex tester");
      await until(() => page.locator(".regex-panel .regex-pattern").count(), "the tester");
      assert.equal(await tryPattern(page, "a"), "That pattern took too long, so it was stopped after 1 second", broken);
      await page.close();
    }
  });

  it("Regex tester ends its worker when the panel closes", async () => {
    const { page } = await open();
    await run(page, "aaaaaaaa", "Regex tester");
    await until(() => page.locator(".regex-panel .regex-pattern").count(), "the tester");
    await page.locator(".regex-pattern").fill("(a+)+$");
    await until(async () => (await workers(page)).made === 1, "the worker");
    await page.keyboard.press("Escape");
    await until(async () => (await workers(page)).ended === 1, "the worker's end");
    await page.close();
  });
});
