// The note editor in Chromium against the real host: the "[[" list of notes, the format bar and
// its block menu, and the live reading beside the text. The editor runs on a bare page of its own,
// so nothing else on the Notes page reacts to the keys typed here.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { CSP, startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const HARNESS = `<!doctype html><html lang="en"><head><meta charset="utf-8">
<link rel="stylesheet" href="styles.css"></head><body class="notes-page"><main class="nb-note" style="height: 420px"></main></body></html>`;

// Runs in the page: an editor on the real host through the bridge. Its calls and changes are kept
// in window.__editor; a notePreview answer can be held back until released.
async function mount(sideBySide) {
  const { rpc } = await import("/src/bridge.js");
  const { createEditor } = await import("/src/notes/editor.js");
  const { DEFAULT_THEME, applyTheme } = await import("/src/kit/themes.js");
  applyTheme(DEFAULT_THEME, "system", { effect: "plain", tint: "theme" });
  window.__editor?.editor.destroy();
  const state = { changes: [], asked: [], left: 0, draws: 0, held: [], holding: false, failing: false };
  state.editor = createEditor({
    text: "",
    noteId: () => window.__openId,
    sideBySide,
    colors: () => ({ accent: "#0a84ff", canvas: "#ffffff", text: "#000000", secondary: "#666666", hairline: "#dddddd", backdrop: "#ffffff", dark: false }),
    async ask(method, params) {
      state.asked.push({ method, params });
      if (method === "notePreview" && state.failing) throw new Error("no");
      const answer = rpc(method, params);
      if (method === "notePreview" && state.holding) {
        await new Promise((resolve) => state.held.push(resolve));
      }
      return answer;
    },
    onChange: (text) => state.changes.push(text),
    onLeave: () => state.left++,
    drawPreview(blocks) {
      state.draws++;
      return blocks.map((block) => {
        const line = document.createElement("p");
        line.className = "drawn";
        line.textContent = `${block.kind}:${(block.spans ?? []).map((s) => s.text).join("")}`;
        return line;
      });
    },
  });
  document.querySelector("main").replaceChildren(state.editor.element);
  window.__editor = state;
  state.editor.focus();
}

describe("note editor", () => {
  let preview;
  let browser;
  let page;
  const ids = {};

  before(async () => {
    preview = await startPreview({ port: 0 });
    for (const title of ["Meeting notes", "Meetup plans", "Budget", "Open one"]) {
      const saved = await preview.call("noteSave", { id: null, title, content: "", force: true, tags: [] });
      assert.ok(saved.result?.id, JSON.stringify(saved));
      ids[title] = saved.result.id;
    }
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    page = await browser.newPage({ viewport: { width: 900, height: 600 } });
    await page.route("**/editor-harness.html", (route) =>
      route.fulfill({ contentType: "text/html", headers: { "content-security-policy": CSP }, body: HARNESS }));
    await page.addInitScript(installStandIn, {});
    await page.goto(new URL("editor-harness.html", preview.url).href);
    await page.evaluate((id) => {
      window.__openId = id;
      // What reaches the page past the editor: Esc for the list must not.
      window.__pageKeys = [];
      document.addEventListener("keydown", (event) => window.__pageKeys.push(event.key));
    }, ids["Open one"]);
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
  });

  beforeEach(async () => {
    await page.evaluate(mount, false);
  });

  const rows = () => page.evaluate(() => [...document.querySelectorAll(".nb-typeahead .menu-item")].map((row) =>
    (row.classList.contains("lit") ? "*" : "") + row.querySelector(".menu-words").textContent));

  it("typing [[Meet lists the matching notes and a new-note row; keys move, pick and close the list only", async () => {
    await page.keyboard.type("See [[Meet");
    // The host's order (best first), then the new-note row.
    const answer = await preview.call("noteLinkChoices", { query: "Meet", id: ids["Open one"] });
    assert.deepEqual(answer.result.map((choice) => choice.title).sort(), ["Meeting notes", "Meetup plans"]);
    const [first, second] = answer.result.map((choice) => choice.title);
    const listed = ["*" + first, second, 'New note "Meet"'];
    await until(async () => (await rows()).join("|") === listed.join("|"), "the rows for Meet");
    const seen = await page.evaluate(() => {
      const list = document.querySelector(".nb-typeahead");
      const area = document.querySelector("textarea.nb-editor").getBoundingClientRect();
      const box = list.getBoundingClientRect();
      return {
        title: list.querySelector(".menu-title").textContent,
        inBody: list.parentElement === document.body,
        focused: document.activeElement.matches("textarea.nb-editor"),
        // Below the caret on the first line: inside the text area's left part, under its top.
        placed: box.top > area.top && box.top < area.top + 80 && box.left >= 8 && box.left < area.left + 200,
      };
    });
    assert.deepEqual(seen, { title: "Link to a note", inBody: true, focused: true, placed: true });

    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await rows(), [first, second, '*New note "Meet"']);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await rows(), listed);

    await page.evaluate(() => (window.__pageKeys.length = 0));
    await page.keyboard.press("Escape");
    const closed = await page.evaluate(() => ({
      open: document.querySelectorAll(".nb-typeahead").length,
      keys: window.__pageKeys,
      text: document.querySelector("textarea.nb-editor").value,
    }));
    assert.deepEqual(closed, { open: 0, keys: [], text: "See [[Meet" });

    // Typing on asks again; Return picks the lit row, the new note's title too.
    await page.keyboard.type("x");
    await until(async () => (await rows()).join() === '*New note "Meetx"', "only the new-note row");
    await page.keyboard.press("Enter");
    const picked = await page.evaluate(() => {
      const area = document.querySelector("textarea.nb-editor");
      return { text: area.value, caret: area.selectionStart, open: document.querySelectorAll(".nb-typeahead").length };
    });
    assert.deepEqual(picked, { text: "See [[Meetx]]", caret: 13, open: 0 });
    const asked = await page.evaluate(() => window.__editor.asked.filter((a) => a.method === "noteLinkChoices").at(-1).params);
    assert.deepEqual(asked, { query: "Meetx", id: ids["Open one"] });
  });

  it("a title equal to the query in another case has no new-note row, and the open note is not offered", async () => {
    await page.keyboard.type("[[meeting NOTES");
    await until(async () => (await rows()).join("|") === "*Meeting notes", "the one title");
    await page.keyboard.press("Escape");
    await page.keyboard.type(" [[Open one");
    await until(async () => (await rows()).join("|") === '*New note "Open one"', "only the new-note row");
  });

  it("a mouse press picks without taking the focus, and a following ]] is not doubled", async () => {
    await page.evaluate(() => {
      const { editor } = window.__editor;
      editor.setText("See [[]] later");
      editor.textarea.setSelectionRange(6, 6);
    });
    await page.keyboard.type("Bud");
    await until(async () => (await rows())[0] === "*Budget", "Budget listed");
    const row = page.locator(".nb-typeahead .menu-item", { hasText: "Budget" });
    const box = await row.boundingBox();
    await page.mouse.move(box.x + 10, box.y + box.height / 2);
    await page.mouse.down();
    const picked = await page.evaluate(() => {
      const area = document.querySelector("textarea.nb-editor");
      return { text: area.value, caret: area.selectionStart, focused: document.activeElement === area, left: window.__editor.left };
    });
    await page.mouse.up();
    assert.deepEqual(picked, { text: "See [[Budget]] later", caret: 14, focused: true, left: 0 });
    assert.equal(await page.evaluate(() => window.__editor.changes.at(-1)), "See [[Budget]] later");
  });

  it("the list does not open after [[ and 61 characters, and closes when the link is closed", async () => {
    await page.keyboard.type("[[" + "a".repeat(61));
    // The 61st character closes the list at once; answers to the shorter questions are dropped.
    assert.deepEqual(await rows(), []);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    assert.deepEqual(await rows(), []);
    await page.keyboard.press("Backspace");
    await until(async () => (await rows()).length > 0, "the list at 60 characters");
    await page.keyboard.type("]]");
    await until(async () => (await rows()).length === 0, "the list closed");
    const asked = await page.evaluate(() => window.__editor.asked.filter((a) => a.method === "noteLinkChoices").map((a) => a.params.query.length));
    assert.ok(asked.every((n) => n <= 60), String(asked));
  });

  it("format buttons keep the focus in the text, carry their keys in the title, and Ctrl B does the same", async () => {
    const titles = await page.evaluate(() => [...document.querySelectorAll(".nb-format .nb-format-button")].map((b) => b.title));
    assert.equal(titles.length, 18);
    assert.deepEqual([titles[3], titles[4], titles[13], titles[17]], ["Bold (Ctrl B)", "Italic (Ctrl I)", "Link (Ctrl K)", "Insert a block"]);
    await page.click(".nb-format-button[title='Bold (Ctrl B)']");
    const bold = await page.evaluate(() => {
      const area = document.querySelector("textarea.nb-editor");
      return { text: area.value, selected: area.value.slice(area.selectionStart, area.selectionEnd), focused: document.activeElement === area, left: window.__editor.left };
    });
    assert.deepEqual(bold, { text: "**bold**", selected: "bold", focused: true, left: 0 });
    await page.keyboard.press("Control+b");
    assert.equal(await page.evaluate(() => document.querySelector("textarea.nb-editor").value), "****bold****");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("- [x] one");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.type("two");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.querySelector("textarea.nb-editor").value), "****bold****\n- [x] one\n  - [ ] two\n");
    const changes = await page.evaluate(() => window.__editor.changes);
    assert.equal(new Set(changes).size, changes.length, "one change reported per edit");
    // Each edit stays one step of the text area's own undo.
    await page.keyboard.press("Control+z");
    assert.equal(await page.evaluate(() => document.querySelector("textarea.nb-editor").value), "****bold****\n- [x] one\n  - [ ] two\n  - [ ] ");
  });

  it("Insert a block lists the fixed blocks and the host's forms and buttons, and inserts the chosen one", async () => {
    await page.keyboard.type("Top");
    await page.click(".nb-format-button[title='Insert a block']");
    await page.waitForSelector(".menu .menu-item");
    const labels = await page.evaluate(() => [...document.querySelectorAll(".menu .menu-words")].map((w) => w.textContent));
    assert.deepEqual(labels.slice(0, 6), ["Callout", "Toggle", "Table of contents", "Chart", "Flowchart (Mermaid)", "Today's date"]);
    assert.ok(labels.includes("Form: Contact") && labels.includes("Button: Add a task"), labels.join(" | "));
    await page.locator(".menu .menu-item", { hasText: "Button: Add a task" }).click();
    const state = await page.evaluate(() => {
      const area = document.querySelector("textarea.nb-editor");
      return { text: area.value, caret: area.selectionStart, focused: document.activeElement === area };
    });
    const block = "```button\ntitle: Add a task\naction: append\ntext: - [ ] \n```\n";
    assert.deepEqual(state, { text: "Top\n" + block, caret: 4 + block.length, focused: true });
  });

  it("side by side redraws the reading after typing, keeps its scroll, and leaves it on a failure or an older answer", async () => {
    await page.evaluate(mount, true);
    const half = () => page.evaluate(() => {
      const live = document.querySelector(".nb-split > .nb-read.nb-split-read");
      return { draws: window.__editor.draws, first: live.firstElementChild?.textContent ?? null, scroll: live.scrollTop };
    });
    await page.evaluate(() => {
      const { editor } = window.__editor;
      editor.setText(Array.from({ length: 80 }, (_, i) => `line ${i}\n`).join("\n"));
      editor.textarea.setSelectionRange(editor.textarea.value.length, editor.textarea.value.length);
    });
    await page.keyboard.type("# Head");
    await until(async () => (await half()).first === "text:line 0", "the reading drawn");
    await page.evaluate(() => (document.querySelector(".nb-split-read").scrollTop = 300));
    const draws = (await half()).draws;
    await page.keyboard.type("!");
    await until(async () => (await half()).draws > draws, "a redraw");
    assert.equal((await half()).scroll, 300);
    const asked = await page.evaluate(() => window.__editor.asked.filter((a) => a.method === "notePreview").at(-1).params);
    assert.ok(asked.content.endsWith("# Head!") && asked.colors.accent === "#0a84ff", JSON.stringify(asked).slice(-80));

    // An older answer that comes back late is dropped; a failure leaves the last drawing.
    await page.evaluate(() => {
      const { editor } = window.__editor;
      editor.setText("# Old");
      editor.textarea.setSelectionRange(5, 5);
      window.__editor.holding = true;
    });
    await page.keyboard.type("x");
    await until(() => page.evaluate(() => window.__editor.held.length === 1), "the first question held");
    await page.evaluate(() => (window.__editor.holding = false));
    await page.keyboard.type("y");
    await until(async () => (await half()).first === "heading:Oldxy", "the newer answer drawn");
    await page.evaluate(() => window.__editor.held[0]());
    const after = await page.evaluate(() => window.__editor.asked.filter((a) => a.method === "notePreview").length);
    await page.evaluate(() => (window.__editor.failing = true));
    await page.keyboard.type("z");
    await until(() => page.evaluate((n) => window.__editor.asked.filter((a) => a.method === "notePreview").length > n, after), "a failing question");
    // The held answer and the failure both settle before the next task; the drawing stays.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal((await half()).first, "heading:Oldxy");
  });
});
