// The diagram editor on the Notes page, in Chromium against the real host: the diagrams filter, the
// "Start a diagram" panel, selecting, dragging, typing into shapes, the editor's keys and toolbar,
// exports and Mermaid, an older operation's answer dropped, and hostile shape text.
// DIAGRAM_SHOTS, when set, keeps a picture of each view there.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = process.env.DIAGRAM_SHOTS ?? "";
const OUTLINE = "Plan\n  Build\n  Ship";

const rpcs = (page, method) =>
  page.evaluate((m) => window.__calls.filter((c) => c.cmd === "rpc" && c.args.method === m).map((c) => c.args.params ?? {}), method);
const ops = (page) => rpcs(page, "diagramOp").then((calls) => calls.map((c) => c.op));
const commands = (page, cmd) => page.evaluate((c) => window.__calls.filter((call) => call.cmd === c).map((call) => call.args), cmd);
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const toastSays = (page, message) =>
  until(() => text(page, ".nb-toast .toast-text").then((t) => t === message), `the toast "${message}"`);
const shot = async (page, name) => {
  if (!SHOTS) return;
  // Panels and toasts fade in: the picture is taken once they have.
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  await page.screenshot({ path: `${SHOTS}/${name}.png` });
};
const nodeIds = (page) => page.evaluate(() => [...document.querySelectorAll(".dg-node")].map((n) => n.dataset.id));
const selectedIds = (page) => page.evaluate(() => [...document.querySelectorAll(".dg-node.on")].map((n) => n.dataset.id));
const node = (page, title) => page.locator(`.dg-node[title="${title}"]`);
const centre = async (locator) => {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
};

// The sounds the page plays, by the waveform of their first tone ("triangle" is the refusal).
function recordSounds() {
  window.__sounds = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (...args) {
    window.__sounds.push(this.type);
    return start.apply(this, args);
  };
}

describe("the diagram editor", () => {
  let browser;
  let home;
  const previews = [];
  const errors = [];

  before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    // The host writes exports under $HOME/Downloads: a folder of this run's own.
    home = mkdtempSync(path.join(os.tmpdir(), "quillmoor-diagram-home-"));
    mkdirSync(path.join(home, "Downloads"));
    process.env.HOME = home;
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    for (const preview of previews) await preview.close();
    rmSync(home, { recursive: true, force: true });
    assert.deepEqual(errors, []);
  });

  async function fresh() {
    const preview = await startPreview({ port: 0 });
    previews.push(preview);
    const host = async (method, params = {}) => {
      const answer = await preview.call(method, params);
      assert.equal(answer.error, undefined, `${method}: ${answer.error}`);
      return answer.result;
    };
    return { preview, host };
  }

  async function open(preview, options = {}, prepare = async () => {}) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, options);
    await page.addInitScript(recordSounds);
    await prepare(page);
    await page.goto(preview.url + "notes.html");
    await until(() => commands(page, "notes_ready").then((c) => c.length === 1), "notes_ready");
    return page;
  }

  /** A page with one diagram made from `outline`, open in the editor. */
  async function withDiagram(outline = OUTLINE, options = {}, prepare) {
    const { preview, host } = await fresh();
    const { id } = await host("diagramNew", { outline });
    const page = await open(preview, options, prepare);
    await until(() => page.locator(".dg-node").count().then((n) => n === outline.split("\n").length), "the shapes");
    return { page, host, id };
  }

  const view = async (host, id) => (await host("noteGet", { id, colors: {} })).diagram;

  it("offers the diagrams filter, the new-diagram button and the editor only while the host offers diagrams", async () => {
    const { preview, host } = await fresh();
    const page = await open(preview);
    const filter = page.locator('.nb-filter[data-filter="diagrams"]');
    await until(() => filter.count().then((n) => n === 1), "the diagrams filter");
    assert.equal(await filter.locator(".nb-filter-title").textContent(), "Diagrams");
    assert.equal(await filter.locator("svg").count(), 1);
    await filter.click();
    await until(() => text(page, ".nb-list .nb-empty").then((t) => t === "No diagrams yet. Press Ctrl N to start one."), "the empty list");
    assert.equal(await text(page, ".nb-list-title"), "Diagrams");
    assert.equal(await text(page, ".nb-new"), "New diagram");
    assert.equal(await page.locator(".nb-from-template").isVisible(), false);
    await page.locator('.nb-filter[data-filter="all"]').click();
    await until(() => text(page, ".nb-new").then((t) => t === "New note"), "New note again");
    assert.equal(await page.locator(".nb-from-template").isVisible(), true);
    await page.close();

    // A host that does not offer diagrams: no filter, and a diagram note does not open here.
    const { id } = await host("diagramNew", { outline: "Alone" });
    const listed = await host("notesList", { query: "", filter: "all", sort: "modified" });
    delete listed.diagrams;
    const older = await open(preview, { hostAnswers: { notesList: { result: listed } } });
    await until(() => older.locator(".nb-card").count().then((n) => n === 1), "the card");
    await toastSays(older, "Diagrams don't open in this window");
    assert.equal(await older.locator('.nb-filter[data-filter="diagrams"]').count(), 0);
    assert.equal(await older.locator(".dg").count(), 0);
    assert.ok((await rpcs(older, "noteGet")).some((p) => p.id === id));
    await older.close();
  });

  it("starts a diagram from a starter, an outline and Mermaid; blank text focuses the area; a refusal is told", async () => {
    const { preview } = await fresh();
    const page = await open(preview);
    await page.locator('.nb-filter[data-filter="diagrams"]').click();
    await until(() => text(page, ".nb-new").then((t) => t === "New diagram"), "the diagrams filter");

    const panel = page.locator(".dg-start");
    const lit = () => page.evaluate(() => [...document.querySelectorAll(".dg-starter")].findIndex((t) => t.classList.contains("on")));
    await page.keyboard.press("Control+n");
    await until(() => panel.count().then((n) => n === 1), "the panel");
    assert.equal(await text(page, ".dg-start .panel-head"), "Start a diagram");
    const titles = await page.locator(".dg-starter-title").allTextContents();
    assert.deepEqual(titles, ["Mind map", "Flowchart", "Org chart", "Blank"]);
    assert.equal(await page.locator(".dg-words").getAttribute("placeholder"),
      "Paste a list to make a map, one idea a line, indented under its parent. Or paste a Mermaid flowchart.");
    await shot(page, "start-panel");
    // → by one, ↓ by a row of three, both wrapping around the four tiles.
    for (const [key, expected] of [["ArrowRight", 1], ["ArrowDown", 0], ["ArrowLeft", 3], ["ArrowUp", 0], ["ArrowDown", 3], ["ArrowRight", 0], ["ArrowRight", 1]]) {
      await page.keyboard.press(key);
      assert.equal(await lit(), expected, key);
    }
    await page.keyboard.press("Enter");
    await until(() => page.locator(".dg-node").count().then((n) => n > 1), "the flowchart open");
    assert.deepEqual((await rpcs(page, "diagramNew")).at(-1), { starter: "flowchart" });
    assert.equal(await panel.count(), 0);
    assert.equal(await page.evaluate(() => document.querySelector(".nb-title").value), "Flowchart");
    await until(() => page.locator(".nb-card.selected").count().then((n) => n === 1), "its card");

    // Each "From" button with a blank text area only focuses it.
    await page.locator(".nb-new").click();
    await until(() => panel.count().then((n) => n === 1), "the panel again");
    for (const button of ["From outline", "From Mermaid"]) {
      await page.locator(".dg-words").fill("  \n ");
      await page.locator(".dg-start-row .sheet-button", { hasText: button }).click();
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("dg-words")), true, button);
    }
    assert.equal((await rpcs(page, "diagramNew")).length, 1);
    // Keys typed into the text area stay there: Return is a new line, not the lit tile.
    await page.locator(".dg-words").fill("");
    await page.locator(".dg-words").focus();
    await page.keyboard.type("Trip");
    await page.keyboard.press("Enter");
    await page.keyboard.type("  Tickets");
    await page.keyboard.press("Enter");
    await page.keyboard.type("  Hotel");
    assert.equal((await rpcs(page, "diagramNew")).length, 1);
    await page.locator(".dg-start-row .sheet-button", { hasText: "From outline" }).click();
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value === "Trip"), "the outline's diagram");
    assert.deepEqual((await rpcs(page, "diagramNew")).at(-1), { outline: "Trip\n  Tickets\n  Hotel" });
    assert.deepEqual(await page.locator(".dg-node").evaluateAll((n) => n.map((e) => e.title)), ["Trip", "Tickets", "Hotel"]);

    await page.keyboard.press("Control+n");
    await until(() => panel.count().then((n) => n === 1), "the panel for Mermaid");
    await page.locator(".dg-words").fill("flowchart LR\n  a[Ask] --> b{Sure?}");
    await page.locator(".dg-start-row .sheet-button", { hasText: "From Mermaid" }).click();
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value === "Ask"), "the Mermaid diagram");
    assert.deepEqual(await page.locator(".dg-node").evaluateAll((n) => n.map((e) => e.title)), ["Ask", "Sure?"]);
    assert.equal(await page.locator(".nb-card").count(), 3);

    // Text the host cannot read as Mermaid: the refusal sound and its words; nothing is made.
    await page.keyboard.press("Control+n");
    await until(() => panel.count().then((n) => n === 1), "the panel for bad Mermaid");
    await page.locator(".dg-words").fill("this is not a flowchart");
    await page.evaluate(() => (window.__sounds.length = 0));
    await page.locator(".dg-start-row .sheet-button", { hasText: "From Mermaid" }).click();
    await toastSays(page, "The diagram could not be made");
    assert.deepEqual(await page.evaluate(() => window.__sounds), ["triangle"]);
    assert.equal(await panel.count(), 0);
    assert.equal(await page.locator(".nb-card").count(), 3);
    await page.close();

    // An answer without an id is a failure too.
    const refused = await open(preview, { hostAnswers: { diagramNew: { result: null } } });
    await refused.locator('.nb-filter[data-filter="diagrams"]').click();
    await until(() => text(refused, ".nb-new").then((t) => t === "New diagram"), "the diagrams filter");
    await refused.keyboard.press("Control+n");
    await until(() => refused.locator(".dg-starter.on").count().then((n) => n === 1), "the panel");
    await refused.keyboard.press("Enter");
    await toastSays(refused, "The diagram could not be made");
    await refused.close();
  });

  it("asks for a selection or two shapes before the toolbar acts, and connects the two selected", async () => {
    const { page, host, id } = await withDiagram("Hub\n  Left\n  Right\n  Down");
    const tool = (title) => page.locator(`.dg-bar [title="${title}"]`);
    for (const title of ["Add an idea under it (Tab)", "Colour", "Change the shape"]) {
      await page.evaluate(() => document.querySelector(".nb-toast")?.remove());
      await tool(title).click();
      await toastSays(page, "Select a shape first");
    }
    assert.equal(await page.locator(".menu").count(), 0);
    const pickTwo = "Select two shapes with Ctrl click, then connect them";
    await node(page, "Left").click();
    await tool("Connect the two selected shapes").click();
    await toastSays(page, pickTwo);
    await node(page, "Right").click({ modifiers: ["Control"] });
    await node(page, "Down").click({ modifiers: ["Shift"] });
    assert.equal((await selectedIds(page)).length, 3);
    await page.evaluate(() => document.querySelector(".nb-toast")?.remove());
    await tool("Connect the two selected shapes").click();
    await toastSays(page, pickTwo);
    assert.deepEqual(await ops(page), []);
    // Ctrl click again takes one out; the two left connect, the first selected to the second.
    await node(page, "Left").click({ modifiers: ["Control"] });
    const [right, down] = await selectedIds(page);
    await tool("Connect the two selected shapes").click();
    await until(() => ops(page).then((o) => o.length === 1), "the connect");
    assert.deepEqual((await ops(page))[0], { kind: "connect", from: right, to: down });
    await until(async () => (await view(host, id)).edges.some((e) => e.from === right && e.to === down), "the new line");
    assert.deepEqual(await selectedIds(page), [right, down]);
    // The colour menu acts on the selection; the layout menu checks the current layout and lines.
    await tool("Colour").click();
    await page.locator(".menu .menu-item", { hasText: "Rose" }).click();
    await until(() => ops(page).then((o) => o.length === 2), "the colour");
    assert.deepEqual((await ops(page))[1], { kind: "color", ids: [right, down], color: "rose" });
    await tool("Layout and lines").click();
    assert.equal(await text(page, ".menu .menu-title"), "Layout");
    assert.deepEqual(await page.locator(".menu .menu-item.checked .menu-words").allTextContents(), ["Mind map, to the right", "Curved lines"]);
    await page.locator(".menu .menu-item", { hasText: "Elbow lines" }).click();
    await until(() => ops(page).then((o) => o.length === 3), "the lines");
    // The call is logged as it is sent: the host's state is waited for, not read at once.
    await until(async () => (await view(host, id)).lines === "elbow", "elbow lines kept");
    await shot(page, "editor-selected");
    await page.close();
  });

  it("moves by a drag's travel over the scale; a 2-pixel drag is only a click", async () => {
    const { page, host, id } = await withDiagram();
    const before = await view(host, id);
    const build = before.nodes.find((n) => n.text === "Build");
    const from = await centre(node(page, "Build"));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 2, from.y, { steps: 2 });
    await page.mouse.up();
    assert.deepEqual(await selectedIds(page), [build.id]);
    // Shift adds Ship; then both move together.
    await node(page, "Ship").click({ modifiers: ["Shift"] });
    const scale = await page.evaluate((w) => document.querySelector(".dg-stage").getBoundingClientRect().width / w, before.box.w);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 12, { steps: 4 });
    await page.mouse.move(from.x + 61, from.y + 23, { steps: 4 });
    // While dragging, the selected boxes follow the pointer; the others stay.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".dg-node")].map((n) => n.style.transform)),
      ["", "translate(61px, 23px)", "translate(61px, 23px)"]);
    await page.mouse.up();
    await until(() => ops(page).then((o) => o.length === 1), "one move");
    const [move] = await ops(page);
    assert.equal(move.kind, "move");
    assert.deepEqual(move.ids.sort(), before.nodes.filter((n) => n.text !== "Plan").map((n) => n.id).sort());
    assert.equal(move.dx, Math.round(61 / scale));
    assert.equal(move.dy, Math.round(23 / scale));
    await until(async () => (await view(host, id)).nodes.find((n) => n.id === build.id).x === build.x + move.dx, "the move kept");
    await until(() => page.evaluate(() => [...document.querySelectorAll(".dg-node")].every((n) => n.style.transform === "")), "the shift dropped");
    // A press on the empty stage clears the selection.
    const stage = await page.locator(".dg-scroll").boundingBox();
    await page.mouse.click(stage.x + 6, stage.y + stage.height - 6);
    assert.deepEqual(await selectedIds(page), []);
    await page.close();
  });

  it("types into shapes: Esc sends nothing, Return keeps; Tab and Return add a shape and type into it; Delete removes", async () => {
    const { page, host, id } = await withDiagram();
    const field = page.locator(".dg-text");
    const build = (await view(host, id)).nodes.find((n) => n.text === "Build").id;
    await node(page, "Build").dblclick();
    await until(() => field.count().then((n) => n === 1), "the text field");
    assert.equal(await field.inputValue(), "Build");
    assert.equal(await field.evaluate((f) => f.selectionStart === 0 && f.selectionEnd === f.value.length && document.activeElement === f), true);
    await shot(page, "editor-typing");
    await page.keyboard.type("Make");
    await page.keyboard.press("Escape");
    assert.equal(await field.count(), 0);
    // Esc stayed in the field: the selection and the editor are as they were.
    assert.deepEqual(await selectedIds(page), [build]);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("dg-scroll")), true);

    await page.keyboard.press("F2");
    await until(() => field.count().then((n) => n === 1), "F2's field");
    await page.keyboard.type("Make it");
    await page.keyboard.press("Enter");
    await until(() => ops(page).then((o) => o.length === 1), "the text");
    assert.deepEqual(await ops(page), [{ kind: "text", id: build, text: "Make it" }]);
    await until(() => node(page, "Make it").count().then((n) => n === 1), "the new text");

    // Tab: an idea under the selected shape, the field open on it.
    await page.keyboard.press("Tab");
    await until(async () => (await ops(page)).length === 2 && (await field.count()) === 1, "the child and its field");
    assert.deepEqual((await ops(page))[1], { kind: "child", id: build });
    const child = (await selectedIds(page))[0];
    assert.notEqual(child, build);
    await page.keyboard.type("Test");
    await page.keyboard.press("Enter");
    await until(() => node(page, "Test").count().then((n) => n === 1), "the child's text");
    assert.deepEqual((await ops(page))[2], { kind: "text", id: child, text: "Test" });
    // Return: one beside it; leaving its field with Esc sends nothing.
    await page.keyboard.press("Enter");
    await until(async () => (await ops(page)).length === 4 && (await field.count()) === 1, "the sibling and its field");
    assert.deepEqual((await ops(page))[3], { kind: "sibling", id: child });
    const sibling = (await selectedIds(page))[0];
    await page.keyboard.press("Escape");
    assert.equal((await ops(page)).length, 4);
    assert.equal((await nodeIds(page)).length, 5);
    await page.keyboard.press("Delete");
    await until(() => nodeIds(page).then((ids) => ids.length === 4 && !ids.includes(sibling)), "the sibling deleted");
    assert.deepEqual((await ops(page))[4], { kind: "delete", ids: [sibling] });
    assert.deepEqual(await selectedIds(page), []);

    // Esc on the editor clears a selection and goes no further; the note stays open.
    await node(page, "Test").click();
    const escape = await page.evaluate(() => {
      let reached = false;
      const mark = () => (reached = true);
      document.addEventListener("keydown", mark);
      const kept = document.querySelector(".dg-scroll").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      document.removeEventListener("keydown", mark);
      return { prevented: !kept, reached };
    });
    assert.deepEqual(escape, { prevented: true, reached: false });
    assert.deepEqual(await selectedIds(page), []);
    assert.equal(await page.locator(".dg").count(), 1);
    // An arrow nudges by 10 units, 40 with Shift; Ctrl D duplicates rather than opening today's note.
    await node(page, "Test").click();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowUp");
    await page.keyboard.press("Control+d");
    await until(() => ops(page).then((o) => o.length === 8), "the nudges and the copy");
    assert.deepEqual((await ops(page)).slice(5), [
      { kind: "move", ids: [child], dx: 10, dy: 0 },
      { kind: "move", ids: [child], dx: 0, dy: -40 },
      { kind: "duplicate", ids: [child] },
    ]);
    assert.equal((await rpcs(page, "noteDaily")).length, 0);
    await until(() => nodeIds(page).then((ids) => ids.length === 5), "the copy drawn");
    await page.close();
  });

  it("zooms by 1.25 up to 4 with the keys and the Zoom menu, and draws again when the window changes size", async () => {
    const { page } = await withDiagram();
    const width = () => page.evaluate(() => document.querySelector(".dg-stage").getBoundingClientRect().width);
    await node(page, "Plan").click();
    const base = await width();
    const ratio = async () => (await width()) / base;
    for (const expected of [1.25, 1.5625, 1.953125, 2.44140625]) {
      await page.keyboard.press("Control+=");
      assert.ok(Math.abs((await ratio()) - expected) < 1e-3, `${await ratio()} for ${expected}`);
    }
    for (let i = 0; i < 6; i += 1) await page.keyboard.press("Control+=");
    assert.ok(Math.abs((await ratio()) - 4) < 1e-3);
    await page.keyboard.press("Control+-");
    assert.ok(Math.abs((await ratio()) - 3.2) < 1e-3);
    await page.keyboard.press("Control+0");
    assert.ok(Math.abs((await ratio()) - 1) < 1e-3);
    await page.locator('.dg-bar [title="Zoom"]').click();
    assert.deepEqual(await page.locator(".menu .menu-keycap").allTextContents(), ["Ctrl =", "Ctrl -", "Ctrl 0"]);
    await page.locator(".menu .menu-item", { hasText: "Zoom in" }).click();
    assert.ok(Math.abs((await ratio()) - 1.25) < 1e-3);
    // The toolbar kept the focus on the drawing.
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("dg-scroll")), true);
    // A narrower window fits the drawing again; the boxes stay over their shapes.
    await page.setViewportSize({ width: 760, height: 720 });
    await until(async () => (await width()) < base, "a smaller drawing");
    const inside = await page.evaluate(() => {
      const stage = document.querySelector(".dg-stage").getBoundingClientRect();
      return [...document.querySelectorAll(".dg-node")].every((n) => {
        const r = n.getBoundingClientRect();
        return r.left >= stage.left - 0.5 && r.right <= stage.right + 0.5 && r.top >= stage.top - 0.5 && r.bottom <= stage.bottom + 0.5;
      });
    });
    assert.equal(inside, true);
    // An open text field rides along with a redraw: moved onto its shape, still focused, nothing sent.
    await page.keyboard.press("F2");
    await until(() => page.locator(".dg-text").count().then((n) => n === 1), "the field");
    const small = await width();
    await page.setViewportSize({ width: 1100, height: 720 });
    await until(async () => (await width()) > small, "the drawing again at full width");
    const field = await page.evaluate(() => {
      const f = document.querySelector(".dg-text");
      const shape = document.querySelector(".dg-node.on");
      return { focused: document.activeElement === f, at: [f.style.left, f.style.top, f.style.width], shape: [shape.style.left, shape.style.top, shape.style.width] };
    });
    assert.equal(field.focused, true);
    assert.deepEqual(field.at, field.shape);
    assert.deepEqual(await ops(page), []);
    await page.close();
  });

  it("exports a PNG at twice the box and an SVG, and copies the Mermaid text", async () => {
    const { page, host, id } = await withDiagram();
    const tool = (title) => page.locator(`.dg-bar [title="${title}"]`);
    const menu = async (title, item) => {
      await tool(title).click();
      await page.locator(".menu .menu-item", { hasText: item }).click();
    };
    const saved = async () => {
      await until(() => text(page, ".nb-toast .toast-text").then((t) => t?.startsWith("Saved to ")), "Saved to");
      const file = (await text(page, ".nb-toast .toast-text")).slice("Saved to ".length);
      await page.evaluate(() => document.querySelector(".nb-toast")?.remove());
      return file;
    };
    await menu("Export", "Export as PNG");
    const png = await saved();
    assert.equal(path.dirname(png), path.join(home, "Downloads"));
    const bytes = readFileSync(png);
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const { box } = await view(host, id);
    assert.equal(bytes.readUInt32BE(16), Math.round(box.w * 2));
    assert.equal(bytes.readUInt32BE(20), Math.round(box.h * 2));
    assert.equal((await rpcs(page, "saveExport"))[0].extension, "png");

    await menu("Export", "Export as SVG");
    const svg = await saved();
    assert.match(readFileSync(svg, "utf8"), /<svg[\s>]/);

    await menu("Mermaid", "Copy as Mermaid");
    await toastSays(page, "Mermaid copied");
    const { mermaid } = await view(host, id);
    assert.deepEqual(await commands(page, "copy"), [{ text: mermaid }]);
    assert.match(mermaid, /^flowchart LR/);
    await page.close();
  });

  it("opens a changed diagram again as it was left: the same drawing, boxes and Mermaid", async () => {
    const { preview, host } = await fresh();
    const { id } = await host("diagramNew", { outline: OUTLINE });
    const first = await open(preview);
    await until(() => first.locator(".dg-node").count().then((n) => n === 3), "the shapes");
    await node(first, "Ship").click();
    await first.keyboard.press("Tab");
    await until(() => first.locator(".dg-text").count().then((n) => n === 1), "the new shape's field");
    await first.keyboard.type("Party");
    await first.keyboard.press("Enter");
    await until(() => node(first, "Party").count().then((n) => n === 1), "its text");
    await first.keyboard.press("Shift+ArrowDown");
    await until(() => ops(first).then((o) => o.length === 3), "the move");
    const seen = (page) => page.evaluate(() => ({
      picture: document.querySelector(".dg-picture").getAttribute("src"),
      boxes: [...document.querySelectorAll(".dg-node")].map((n) => [n.title, n.style.left, n.style.top, n.style.width, n.style.height]),
    }));
    const copied = async (page) => {
      await page.locator('.dg-bar [title="Mermaid"]').click();
      await page.locator(".menu .menu-item", { hasText: "Copy as Mermaid" }).click();
      await until(() => commands(page, "copy").then((c) => c.length === 1), "the copy");
      return (await commands(page, "copy"))[0].text;
    };
    // Drawn once the move's answer is: its picture is the host's present one.
    await until(async () => (await seen(first)).picture === (await host("noteGet", { id, colors: (await rpcs(first, "diagramOp")).at(-1).colors })).diagram.picture, "the moved drawing");
    const before = await seen(first);
    const mermaid = await copied(first);
    await first.close();

    const again = await open(preview);
    await until(() => again.locator(".dg-node").count().then((n) => n === 4), "the shapes again");
    assert.deepEqual(await seen(again), before);
    assert.equal(await copied(again), mermaid);
    assert.match(mermaid, /Party/);
    await again.close();
  });

  it("brings a deleted diagram back with Undo as the same diagram, with its change", async () => {
    const { page, host, id } = await withDiagram();
    await node(page, "Ship").click();
    await page.keyboard.press("Tab");
    await until(() => page.locator(".dg-text").count().then((n) => n === 1), "the new shape's field");
    await page.keyboard.type("Party");
    await page.keyboard.press("Enter");
    await until(() => node(page, "Party").count().then((n) => n === 1), "its text");
    const kept = await view(host, id);
    await page.locator('.nb-tools [title="More"]').click();
    await page.locator(".menu-item", { hasText: "Delete note" }).click();
    await toastSays(page, "Note deleted");
    await page.locator(".nb-toast .toast-action", { hasText: "Undo" }).click();
    await until(() => page.locator(".dg-node").count().then((n) => n === 4), "the diagram back in its editor");
    assert.deepEqual((await host("noteGet", { id, colors: {} })).diagram.nodes, kept.nodes);
    await page.close();
  });

  it("says how to start a blank diagram, and the Shape menu adds its first shape and types into it", async () => {
    const { preview, host } = await fresh();
    const { id } = await host("diagramNew", { starter: "blank" });
    const page = await open(preview);
    await until(() => text(page, ".dg-empty").then((t) => t === "This diagram has no shapes yet. Add one from the toolbar."), "the notice");
    assert.equal(await page.locator(".dg-empty").isVisible(), true);
    await shot(page, "blank");
    await page.locator('.dg-bar [title="Add a shape"]').click();
    assert.equal(await text(page, ".menu .menu-title"), "Add a shape");
    assert.equal(await page.locator(".menu .menu-item").count(), 15);
    await page.locator(".menu .menu-item", { hasText: "Database" }).click();
    await until(() => page.locator(".dg-text").count().then((n) => n === 1), "the field on the new shape");
    assert.deepEqual(await ops(page), [{ kind: "add", shape: "cylinder" }]);
    assert.equal(await page.locator(".dg-empty").isVisible(), false);
    await page.keyboard.type("Orders");
    await page.keyboard.press("Enter");
    await until(async () => (await view(host, id)).nodes.map((n) => [n.text, n.shape]).join() === "Orders,cylinder", "the shape kept");
    // With a shape selected, the next one is added from it.
    const first = (await selectedIds(page))[0];
    await page.locator('.dg-bar [title="Add a shape"]').click();
    await page.locator(".menu .menu-item", { hasText: "Person" }).click();
    await until(() => ops(page).then((o) => o.length === 3), "the second shape");
    assert.deepEqual((await ops(page))[2], { kind: "add", shape: "person", from: first });
    await page.close();
  });

  it("drops the answer to an older operation that comes after a newer one's", async () => {
    const answers = [];
    let letFirstGo;
    const firstHeld = new Promise((resolve) => (letFirstGo = resolve));
    const { page, host, id } = await withDiagram(OUTLINE, {}, async (p) => {
      // Counts the host answers the page has read, so a test can wait until one was taken.
      await p.addInitScript(() => {
        window.__answers = 0;
        const fetched = window.fetch;
        window.fetch = async (...args) => {
          const response = await fetched(...args);
          const json = response.json.bind(response);
          response.json = async () => {
            const value = await json();
            window.__answers += 1;
            return value;
          };
          return response;
        };
      });
      await p.route("**/rpc", async (route) => {
        if (JSON.parse(route.request().postData() ?? "{}").method !== "diagramOp") return route.continue();
        // The host has carried the operation out; only its answer to the page waits.
        const response = await route.fetch();
        const body = await response.text();
        const mine = answers.push(JSON.parse(body)) - 1;
        if (mine === 0) await firstHeld;
        await route.fulfill({ response, body });
      });
    });
    const plan = (await view(host, id)).nodes.find((n) => n.text === "Plan").id;
    await node(page, "Plan").click();
    await page.keyboard.press("ArrowRight");
    await until(() => answers.length === 1, "the first answer held");
    await page.keyboard.press("ArrowDown");
    await until(() => answers.length === 2, "the second answer");
    const latest = answers[1].result.diagram;
    await until(() => page.evaluate((src) => document.querySelector(".dg-picture").getAttribute("src") === src, latest.picture), "the newer drawing");
    const read = await page.evaluate(() => window.__answers);
    letFirstGo();
    await until(() => page.evaluate((n) => window.__answers > n, read), "the older answer read");
    assert.notEqual(answers[0].result.diagram.picture, latest.picture);
    assert.equal(await page.evaluate(() => document.querySelector(".dg-picture").getAttribute("src")), latest.picture);
    const moved = (await view(host, id)).nodes.find((n) => n.id === plan);
    assert.equal(moved.x, latest.nodes.find((n) => n.id === plan).x);
    await page.close();
  });

  it("draws hostile shape text as text only", async () => {
    const hostile = [
      "<img src=x onerror=\"window.__ran = 'img'\">",
      "  <script>window.__ran = 'script'</script>",
      "  \"><svg onload=\"window.__ran = 'svg'\">",
    ].join("\n");
    const { page } = await withDiagram(hostile);
    const titles = await page.locator(".dg-node").evaluateAll((n) => n.map((e) => e.title));
    assert.deepEqual(titles, hostile.split("\n").map((line) => line.trim()));
    await page.locator(".dg-node").first().click();
    await page.keyboard.press("F2");
    assert.equal(await page.locator(".dg-text").inputValue(), titles[0]);
    await page.keyboard.press("Escape");
    const found = await page.evaluate(() => ({
      ran: window.__ran ?? null,
      images: document.querySelectorAll(".dg img:not(.dg-picture), .dg script, .dg svg:not(.icon), .dg iframe, .dg object").length,
      picture: document.querySelector(".dg-picture").getAttribute("src").slice(0, 26),
    }));
    assert.deepEqual(found, { ran: null, images: 0, picture: "data:image/svg+xml;base64," });
    await page.close();
  });

  it("keeps an open diagram's own drawing on a push, and says when a diagram cannot be read", async () => {
    const { page, id } = await withDiagram();
    await node(page, "Ship").click();
    const reads = (await rpcs(page, "noteGet")).length;
    const lists = (await rpcs(page, "notesList")).length;
    await page.evaluate(() => window.__emit("host-event", { event: "notesChanged" }));
    await until(() => rpcs(page, "notesList").then((c) => c.length > lists), "the list reloaded");
    assert.equal((await rpcs(page, "noteGet")).length, reads);
    assert.equal((await selectedIds(page)).length, 1);
    // Neither Ctrl E nor the header offers editing a diagram as text.
    await page.keyboard.press("Control+e");
    assert.equal(await page.locator(".nb-editor").count(), 0);
    assert.equal(await page.locator(".nb-mode").count(), 0);
    await page.close();

    const { preview, host } = await fresh();
    const broken = { ...(await host("noteGet", { id: (await host("diagramNew", { outline: "Lost" })).id, colors: {} })), diagram: null };
    const unread = await open(preview, { hostAnswers: { noteGet: { result: broken } } });
    await until(() => text(unread, ".nb-note .nb-placeholder-text").then((t) => t === "This diagram could not be read."), "the notice");
    assert.equal(await unread.locator(".dg").count(), 0);
    assert.ok(id);
    await unread.close();
  });

  for (const appearance of ["light", "dark"]) {
    it(`looks right in ${appearance}`, async () => {
      const { page } = await withDiagram("Launch\n  Site\n    Pages\n    Blog\n  Press\n  Party", { settings: { appearance } });
      await node(page, "Site").click();
      await node(page, "Press").click({ modifiers: ["Control"] });
      // The hint is read whole, and the toolbar's buttons sit on one line.
      const looks = await page.evaluate(() => {
        const hint = document.querySelector(".dg-hint");
        const tops = [...document.querySelectorAll(".dg-bar .nb-format-button")].map((b) => Math.round(b.getBoundingClientRect().top));
        return { hintWhole: hint.scrollWidth <= hint.clientWidth, rows: new Set(tops).size };
      });
      assert.deepEqual(looks, { hintWhole: true, rows: 1 });
      await shot(page, `editor-${appearance}`);
      await page.locator('.nb-filter[data-filter="diagrams"]').click();
      await page.keyboard.press("Control+n");
      await until(() => page.locator(".dg-start").count().then((n) => n === 1), "the panel");
      await shot(page, `start-${appearance}`);
      await page.close();
    });
  }
});
