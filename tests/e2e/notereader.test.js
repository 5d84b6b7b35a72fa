// The note reader in Chromium on a small page of its own, drawing blocks the real host answers for
// `notePreview` and `noteGet`; the reader's actions are recorded in the page (forms go on to the real
// host's `noteSubmitForm`).
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { CSP, startPreview } from "./server.js";
import { CHROMIUM_ARGS, until } from "./standin.js";

const SHOTS = "/tmp/shots";
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/styles.css"></head>
<body style="background: var(--bg); color: var(--text); padding: 12px 20px"><main class="nb-note"><article id="box" class="nb-read" translate="no"></article></main></body></html>`;

// Every kind of block, with hostile texts where a person's words go.
const ALL_KINDS = [
  "---", "owner: <img src=x onerror=alert(1)>", "---", // 0-2 properties
  "[TOC]", // 3
  "# Head <script>alert(2)</script>", // 4
  "> [!Note]- Closed one", "> body line", // 5-6
  "", // 7
  "Read [x](javascript:alert(3)) and [[B]].", // 8
  "> plain quote", // 9
  "<details>", "<summary>More</summary>", "</details>", // 10-12
  "| Task | [x] Head |", "|---|---|", "| [x] shipped | [ ] open |", // 13-15
  "```form", "title: Sign up", "- Name*: text", "```", // 16-19
  "```button", "title: Add a task", "action: append", "text: - [ ] new", "```", // 20-24
  "```js", "// hi", "const x = \"s\" + 1;", "```", // 25-28
  "```chart", "Q1 120, Q2 340", "```", // 29-31
  "$$ <b>e</b> = mc^2 $$", // 32
  "***", // 33
  "![a team photo](pics/photo.png)", // 34
  "![[B]]", // 35
  "1. first", // 36
  "- [x] done <img src=x onerror=alert(4)>", // 37
  "- bullet", // 38
].join("\n");

const FORM = [
  "```form",
  "title: Sign up",
  "intro: Tell us.",
  "- Name*: text",
  "- Size: choice (S, M, L)",
  "- Extras: multi (Tea, Cake, Jam)",
  "- Agree: checkbox",
  "- Stars: rating",
  "- Mail: email",
  "- Call: phone",
  "```",
].join("\n");

describe("note reader", () => {
  let preview;
  let browser;
  let page;
  const errors = [];
  const dialogs = [];
  const outside = [];
  const pictures = [];

  async function rpc(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method}: ${answer.error}`);
    return answer.result;
  }
  const blocksOf = (content) => rpc("notePreview", { content, colors: {} });

  // Draws `blocks` into the page's reading with the recording actions (none when `actions` is false).
  const draw = (blocks, options = {}) => page.evaluate(({ blocks, options }) => {
    window.calls.length = 0;
    const given = { ...options };
    if (given.actions !== false) given.actions = window.actions;
    else delete given.actions;
    document.querySelector("#box").replaceChildren(...window.reader.drawBlocks(blocks, given));
  }, { blocks, options });

  const calls = () => page.evaluate(() => window.calls);

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    page = await browser.newPage({ viewport: { width: 900, height: 1400 } });
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    page.on("popup", (popup) => outside.push(popup.url()));
    page.on("request", (request) => {
      if (!request.url().startsWith(preview.url) && !request.url().startsWith("data:")) outside.push(request.url());
      if (request.url().includes("notepic-")) pictures.push(new URL(request.url()).pathname);
    });
    await page.route(`${preview.url}reader.html`, (route) =>
      route.fulfill({ contentType: "text/html", headers: { "content-security-policy": CSP }, body: PAGE }));
    await page.goto(`${preview.url}reader.html`);
    await page.evaluate(async () => {
      (await import("/src/kit/themes.js")).applyTheme("superBlack", "light");
      window.reader = await import("/src/kit/notereader.js");
      window.calls = [];
      window.answers = {};
      const names = ["flip", "openNote", "openUrl", "submitForm", "pressButton", "copyCode", "jump", "edit"];
      window.actions = Object.fromEntries(names.map((name) => [name, (...args) => {
        window.calls.push([name, ...args]);
        return Promise.resolve(window.answers[name]?.(...args) ?? null);
      }]));
    });
    await rpc("noteSave", { id: null, title: "B", content: "B's words", force: false });
    await mkdir(SHOTS, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, []);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(outside, []);
  });

  it("draws every kind of block with its classes and its line, the words as text only", async () => {
    await draw(await blocksOf(ALL_KINDS), { lines: true });
    const seen = await page.evaluate(() => {
      const box = document.querySelector("#box");
      const own = (e, s) => [...e.querySelectorAll(s)];
      return {
        blocks: [...box.children].map((e) => [Number(e.dataset.line), e.tagName, e.className]),
        foreign: own(box, "a, script, iframe, object, embed, b, [onerror], [href]").map((e) => e.outerHTML),
        pictures: own(box, "[src]").map((e) => [e.tagName, e.getAttribute("src").slice(0, 19), e.alt]),
        props: own(box, ".nb-props dt, .nb-props dd").map((e) => e.textContent),
        toc: own(box, ".nb-toc [role=link]").map((e) => e.textContent),
        heading: box.querySelector("h1.nb-h").textContent,
        callout: [box.querySelector(".nb-callout-kind")?.textContent, box.querySelector(".nb-quote .nb-fold")?.title],
        links: own(box, "[role=link]:not(.nb-toc-line)").map((e) => [e.className, e.title, e.textContent]),
        toggle: [box.querySelector(".nb-toggle .nb-fold")?.title, box.querySelector(".nb-toggle strong")?.textContent],
        code: [box.querySelector(".nb-code-top").textContent, box.querySelector(".nb-code-copy")?.title,
          box.querySelector(".nb-code-body").textContent,
          ...own(box, ".nb-code-body span").map((e) => `${e.className}:${e.textContent}`)],
        maths: box.querySelector(".nb-maths").textContent,
        embed: [box.querySelector(".nb-embed-title").textContent, box.querySelector(".nb-embed-title").title,
          box.querySelector(".nb-embed-body").textContent, box.querySelector(".nb-embed-body [data-line]")],
        items: own(box, ".nb-item").map((e) => [e.querySelector(".nb-marker")?.textContent ?? e.querySelector(".nb-check").title,
          e.querySelector(".nb-item-words").textContent]),
        button: box.querySelector(".nb-button-block button").textContent,
      };
    });
    assert.deepEqual(seen.blocks, [
      [0, "DL", "nb-props"],
      [3, "NAV", "nb-toc"],
      [4, "H1", "nb-h"],
      [5, "BLOCKQUOTE", "nb-quote callout note fold"],
      [7, "DIV", "nb-gap"],
      [8, "P", "nb-p"],
      [9, "BLOCKQUOTE", "nb-quote"],
      [10, "DIV", "nb-toggle"],
      [13, "DIV", "nb-table-wrap"],
      [16, "FORM", "nb-form"],
      [20, "DIV", "nb-button-block"],
      [25, "DIV", "nb-code"],
      [29, "FIGURE", "nb-figure chart"],
      [32, "PRE", "nb-maths"],
      [33, "HR", "nb-rule"],
      [34, "FIGURE", "nb-picture"],
      [35, "DIV", "nb-embed"],
      [36, "DIV", "nb-item"],
      [37, "DIV", "nb-item done"],
      [38, "DIV", "nb-item"],
    ]);
    assert.deepEqual(seen.foreign, []);
    assert.deepEqual(seen.pictures.slice(0, 1), [["IMG", "data:image/svg+xml;", "Chart"]]);
    assert.deepEqual(seen.props, ["owner", "<img src=x onerror=alert(1)>"]);
    assert.deepEqual(seen.toc, ["Head <script>alert(2)</script>"]);
    assert.equal(seen.heading, "Head <script>alert(2)</script>");
    assert.deepEqual(seen.callout, ["Note", "Unfold"]);
    assert.deepEqual(seen.links, [["nb-web-link", "javascript:alert(3)", "x"], ["nb-note-link", "", "B"]]);
    assert.deepEqual(seen.toggle, ["Unfold", "More"]);
    assert.deepEqual(seen.code, ["js", "Copy the code", "// hi\nconst x = \"s\" + 1;",
      "tk-com:// hi", "tk-kw:const", "tk-str:\"s\"", "tk-num:1"]);
    assert.equal(seen.maths, "<b>e</b> = mc^2");
    assert.deepEqual(seen.embed, ["B", "Open B", "B's words", null]);
    assert.deepEqual(seen.items, [["1.", "first"], ["Mark not done", "done <img src=x onerror=alert(4)>"], ["•", "bullet"]]);
    assert.equal(seen.button, "Add a task");

    // The missing picture is told by its caption once its load fails.
    await until(() => page.evaluate(() => document.querySelector(".nb-picture figcaption")?.textContent),
      "the missing picture's caption");
    assert.equal(await page.locator(".nb-picture figcaption").textContent(), "Picture not on this computer: a team photo");
    await page.screenshot({ path: `${SHOTS}/notes-reader-kinds.png`, fullPage: true });

    // Each control hands its line to its action.
    await page.locator(".nb-item.done .nb-check").click();
    await page.locator(".nb-quote .nb-fold").click();
    await page.locator(".nb-toggle .nb-fold").click();
    await page.locator(".nb-code-copy").click();
    await page.locator(".nb-button-block button").click();
    await page.locator(".nb-toc-line").click();
    await until(async () => (await calls()).length === 6, "six actions");
    assert.deepEqual(await calls(), [
      ["flip", { task: 37 }], ["flip", { toggle: 5 }], ["flip", { toggle: 10 }],
      ["copyCode", "// hi\nconst x = \"s\" + 1;"], ["pressButton", 20], ["jump", 4],
    ]);
  });

  it("follows web links only for http(s) in any case, scheme lower-cased; note links by title", async () => {
    const cases = [
      ["https://example.com/a", "https://example.com/a"],
      ["HTTPS://x", "https://x"],
      ["Http://Example.com/Path", "http://Example.com/Path"],
      ["ftp://host/x", null],
      ["javascript:alert(5)", null],
      ["JavaScript:alert(6)", null],
      ["data:text/html,hi", null],
      ["file:///etc/passwd", null],
      ["httpx://x", null],
    ];
    await draw(await blocksOf(cases.map(([address], i) => `- [link ${i}](${address})`).join("\n") + "\n\n[[Some Note]]"));
    const links = page.locator(".nb-web-link");
    assert.equal(await links.count(), cases.length);
    for (const [index, [address, opened]] of cases.entries()) {
      await page.evaluate(() => { window.calls.length = 0; });
      await links.nth(index).click();
      assert.equal(await links.nth(index).getAttribute("title"), address);
      assert.deepEqual(await calls(), opened ? [["openUrl", opened]] : [], address);
    }
    await page.locator(".nb-note-link").click();
    assert.deepEqual(await calls(), [["openNote", "Some Note"]]);
    assert.equal(await page.locator("#box [href]").count(), 0);
    assert.equal(page.url(), `${preview.url}reader.html`);
  });

  it("a closed callout hides its body quotes, not what follows; an open one shows its body in its box", async () => {
    await draw(await blocksOf([
      "> [!warning]- Closed", "> hidden one", "> hidden two", // 0-2
      "after the callout", // 3
      "> [!tip]+ Open", "> shown body", // 4-5
      "> [!note]- Closed again", "> hidden three", // 6-7
      "", "> a quote after a gap", // 8-9
    ].join("\n")), { lines: true });
    const shown = await page.evaluate(() => [...document.querySelectorAll("#box > *")].map((e) => [Number(e.dataset.line), e.className, e.textContent]));
    assert.deepEqual(shown, [
      [0, "nb-quote callout warning fold", "warningClosed"], [3, "nb-p", "after the callout"],
      [4, "nb-quote callout tip fold", "tipOpen"], [5, "nb-quote nb-callout-body tip", "shown body"],
      [6, "nb-quote callout note fold", "noteClosed again"], [8, "nb-gap", ""], [9, "nb-quote", "a quote after a gap"],
    ]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".nb-fold")].map((e) => e.title)),
      ["Unfold", "Fold", "Unfold"]);
  });

  it("a table cell starting with a tick box ticks; the heading row stays text", async () => {
    await draw(await blocksOf("| Task | [x] Head |\n|---|---|\n| [x] shipped | [ ] open |\n| plain | [X] |"), { lines: true });
    const cells = await page.evaluate(() => [...document.querySelectorAll(".nb-table tr")].map((tr) => [tr.dataset.line,
      ...[...tr.children].map((c) => [c.tagName, c.querySelector(".nb-check")?.title ?? "", c.querySelector(".nb-check.on") ? "on" : "", c.textContent])]));
    assert.deepEqual(cells, [
      ["0", ["TH", "", "", "Task"], ["TH", "", "", "[x] Head"]],
      ["2", ["TD", "Done", "on", " shipped"], ["TD", "Not done", "", " open"]],
      ["3", ["TD", "", "", "plain"], ["TD", "Done", "on", ""]],
    ]);
    await page.locator(".nb-table td .nb-check").nth(1).click();
    await page.locator(".nb-table td .nb-check").nth(2).click();
    assert.deepEqual(await calls(), [["flip", { cell: [2, 1] }], ["flip", { cell: [3, 1] }]]);
  });

  it("a form reads its answers by kind and the host takes them into the note", async () => {
    const { id } = await rpc("noteSave", { id: null, title: "Sign-ups", content: FORM, force: false });
    const note = await rpc("noteGet", { id });
    await draw(note.blocks, { lines: true });
    await page.evaluate((id) => {
      window.answers.submitForm = async (line, answers) => {
        const response = await fetch("/rpc", { method: "POST", body: JSON.stringify({ method: "noteSubmitForm", params: { id, line, answers } }) });
        return (await response.json()).result;
      };
    }, id);
    const form = page.locator(".nb-form");
    assert.deepEqual(await form.evaluate((f) => [
      f.querySelector(".nb-form-title").textContent, f.querySelector(".nb-form-intro").textContent,
      ...[...f.querySelectorAll(".nb-form-row")].map((row) => [row.querySelector(".nb-form-label").textContent,
        [...row.querySelectorAll("input, select, textarea, .nb-star")].map((e) => e.type || e.tagName).join(" ")]),
    ]), ["Sign up", "Tell us.", ["Name *", "text"], ["Size", "select-one"], ["Extras", "checkbox checkbox checkbox"],
      ["Agree", "checkbox"], ["Stars", "button button button button button"], ["Mail", "email"], ["Call", "tel"]]);
    const row = (label) => form.locator(".nb-form-row", { hasText: label });
    const submit = async () => {
      await page.evaluate(() => { window.calls.length = 0; });
      await form.locator(".nb-form-submit").click();
      await until(async () => (await form.locator(".nb-form-problem").textContent()) !== "", "the form's answer line");
      const [[, line, answers]] = await calls();
      return { line, answers, said: await form.locator(".nb-form-problem").textContent() };
    };

    // Untouched: the rating is empty, the check box "No", and the required name is missing.
    assert.deepEqual(await submit(), { line: 0, answers: ["", "", "", "No", "", "", ""], said: "Name needs an answer." });

    await row("Name").locator("input").fill("Ann");
    await row("Size").locator("select").selectOption("M");
    await row("Extras").locator("label", { hasText: "Tea" }).click();
    await row("Extras").locator("label", { hasText: "Jam" }).click();
    await row("Agree").locator("input").check();
    await row("Stars").locator(".nb-star[title='3 of 5']").click();
    await row("Mail").locator("input").fill("ann@example.com");
    await row("Call").locator("input").fill("+44 1");
    assert.equal(await row("Stars").locator(".nb-star.on").count(), 3);
    assert.deepEqual(await submit(), {
      line: 0, answers: ["Ann", "M", "Tea, Jam", "Yes", "★★★", "ann@example.com", "+44 1"], said: "Answers added to the table",
    });
    await page.screenshot({ path: `${SHOTS}/notes-reader-form.png` });
    const after = await rpc("noteGet", { id });
    const table = after.blocks.find((b) => b.kind === "table");
    assert.deepEqual(table.cells.at(-1), ["Ann", "M", "Tea, Jam", "Yes", "★★★", "ann@example.com", "+44 1"]);
  });

  it("pictures: only the host's data: images, note pictures by file name, a caption when missing", async () => {
    pictures.length = 0;
    const chart = (await blocksOf("```chart\nA 1, B 2\n```"))[0];
    await draw([
      { ...chart, line: 0 },
      { kind: "code", line: 1, language: "flow", text: "a -> b", spans: [], picture: chart.picture },
      { kind: "code", line: 2, language: "chart", text: "far", spans: [], picture: "http://127.0.0.1:9/x.svg" },
      { kind: "code", line: 3, language: "chart", text: "script", spans: [], picture: "javascript:alert(7)" },
      { kind: "image", line: 4, alt: "", src: "../../etc/shot.png" },
      { kind: "image", line: 5, alt: "<b>map</b>", src: "http://127.0.0.1:9/far/map.png" },
    ], { lines: true });
    await until(async () => (await page.locator(".nb-picture figcaption").count()) === 2, "both captions");
    const seen = await page.evaluate(() => [...document.querySelectorAll("#box > *")].map((e) => [e.className,
      e.querySelector("img")?.alt ?? e.textContent]));
    assert.deepEqual(seen, [
      ["nb-figure chart", "Chart"], ["nb-figure", "Diagram"], ["nb-code", "chartfar"], ["nb-code", "chartscript"],
      ["nb-picture", "Picture not on this computer: shot.png"], ["nb-picture", "Picture not on this computer: <b>map</b>"],
    ]);
    // Note pictures are asked of the page's own server by the last part of their address.
    assert.deepEqual(pictures.sort(), ["/notepic-map.png", "/notepic-shot.png"]);
  });

  it("embeds draw three notes deep at most, whatever the host sends, and a cycle shows the host's message", async () => {
    let nested = [{ kind: "text", line: 0, spans: [{ text: "bottom" }] }];
    for (let level = 5; level >= 1; level -= 1) {
      nested = [{ kind: "embed", line: 0, target: `L${level}`, title: `L${level}`, id: null, message: null, blocks: nested }];
    }
    await draw(nested, { lines: true });
    assert.deepEqual(await page.evaluate(() => [document.querySelectorAll(".nb-embed-body").length,
      [...document.querySelectorAll(".nb-embed-title")].map((e) => e.textContent),
      [...document.querySelectorAll(".nb-embed-note")].map((e) => e.textContent)]),
    [3, ["L1", "L2", "L3", "L4"], ["Embeds show at most three notes deep."]]);
    await page.locator(".nb-embed-title", { hasText: "L2" }).click();
    assert.deepEqual(await calls(), [["openNote", "L2"]]);

    const c = await rpc("noteSave", { id: null, title: "C", content: "![[D]]", force: false });
    await rpc("noteSave", { id: null, title: "D", content: "![[C]]", force: false });
    await draw((await rpc("noteGet", { id: c.id })).blocks, { lines: true });
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".nb-embed-note")].map((e) => e.textContent)),
      ["This note is already shown above, so it is not shown again here."]);
  });

  it("read only: nothing ticks, folds, submits or presses, and no line marks", async () => {
    await draw(await blocksOf("- [ ] task\n> [!tip]- Tip\n\n```button\ntitle: Go\naction: cleardone\n```\n\n| a |\n|---|\n| [ ] b |\n\n" + FORM), { actions: false });
    const seen = await page.evaluate(() => ({
      enabled: [...document.querySelectorAll("#box button")].filter((b) => !b.disabled).map((b) => b.className),
      lines: document.querySelectorAll("#box [data-line]").length,
      copy: document.querySelectorAll(".nb-code-copy").length,
    }));
    assert.deepEqual(seen, { enabled: [], lines: 0, copy: 0 });
    await page.locator(".nb-item .nb-check").click({ force: true });
    assert.deepEqual(await calls(), []);
  });

  it("the reading: the empty hint, the links section's chips, and a double-click edits at its block's line", async () => {
    const show = (note) => page.evaluate((note) => {
      window.calls.length = 0;
      document.querySelector("#box").replaceWith(Object.assign(window.reader.drawReading(note, window.actions), { id: "box" }));
    }, note);
    const empty = await rpc("noteSave", { id: null, title: "Empty", content: "\n\n", force: false });
    await show(await rpc("noteGet", { id: empty.id }));
    assert.deepEqual(await page.evaluate(() => [document.querySelector("#box").className,
      document.querySelector(".nb-hint")?.textContent, document.querySelectorAll(".nb-links").length]),
    ["nb-read", "Empty note. Double-click or press Ctrl E to write.", 0]);
    await page.locator(".nb-hint").dblclick();
    assert.deepEqual(await calls(), [["edit", 0]]);

    const e = await rpc("noteSave", { id: null, title: "Essay", content: "# Essay\n\nSee [[B]] and [[Nowhere]].\n\nMore words.", force: false });
    await rpc("noteSave", { id: null, title: "F", content: "About [[Essay]]", force: false });
    await rpc("noteSave", { id: null, title: "G", content: "The Essay is named here", force: false });
    await show(await rpc("noteGet", { id: e.id }));
    const links = await page.evaluate(() => [document.querySelectorAll(".nb-hint").length,
      ...[...document.querySelectorAll(".nb-links-title, .nb-link-chip")].map((e) => [e.className, e.textContent, e.title])]);
    assert.deepEqual(links, [0,
      ["nb-links-title", "Links to", ""], ["nb-link-chip", "B", "Open B"], ["nb-link-chip missing", "Nowhere", "Make \"Nowhere\""],
      ["nb-links-title", "Linked from", ""], ["nb-link-chip", "F", "Open F"],
      ["nb-links-title", "Mentioned in", ""], ["nb-link-chip", "G", "Open G"],
    ]);
    await page.locator(".nb-link-chip.missing").click();
    await page.locator(".nb-p", { hasText: "More words." }).dblclick();
    await page.locator(".nb-note-link", { hasText: "B" }).dblclick();
    await page.locator(".nb-link-chip", { hasText: "F" }).dblclick();
    await page.locator("h1.nb-h").dblclick();
    assert.deepEqual(await calls(), [
      ["openNote", "Nowhere"], ["edit", 4], ["openNote", "B"], ["openNote", "B"],
      ["openNote", "F"], ["openNote", "F"], ["edit", 0],
    ]);
    await page.screenshot({ path: `${SHOTS}/notes-reader-links.png` });
  });
});
