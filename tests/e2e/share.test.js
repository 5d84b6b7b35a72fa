// Share links in Chromium against the real host and a loopback stand-in share server in node: no
// server set, the secret warning, a link made, updated and stopped, each failure's words, and the
// Shared Links list. NOTES_SHOTS, when set, keeps a picture of each state there.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync } from "node:fs";
import http from "node:http";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";

const SHOTS = process.env.NOTES_SHOTS ?? "";

/** The stand-in share server: POST /links, PUT and DELETE /links/<id>; `mode` picks other answers. */
async function startShareServer() {
  const server = { mode: "ok", requests: [], links: new Map() };
  const http_ = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      server.requests.push({ method: req.method, url: req.url });
      const reply = (status, body = "") => res.writeHead(status, { "Content-Type": "application/json" }).end(body);
      if (server.mode === "drop") return req.socket.destroy();
      if (server.mode !== "ok") return reply(Number(server.mode));
      if (req.method === "POST" && req.url === "/links") {
        const id = randomBytes(6).toString("hex");
        const token = randomBytes(12).toString("hex");
        server.links.set(id, token);
        return reply(201, JSON.stringify({ id, token }));
      }
      const id = req.url.replace(/^\/links\//, "");
      if (!server.links.has(id)) return reply(410);
      if (req.headers.authorization !== `Bearer ${server.links.get(id)}`) return reply(403);
      if (req.method === "DELETE") server.links.delete(id);
      reply(200, "{}");
    });
  });
  await new Promise((resolve) => http_.listen(0, "127.0.0.1", resolve));
  server.address = `http://127.0.0.1:${http_.address().port}`;
  server.close = () => new Promise((resolve) => http_.close(resolve));
  return server;
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const texts = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
const copies = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === "copy").map((c) => c.args.text));
const toastSays = (page, words) => until(() => text(page, ".nb-toast .toast-text").then((t) => t === words), words);
const shot = async (page, name) => {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/share-${name}.png` });
};

describe("share links on the Notes page", () => {
  let browser;
  let share;
  const previews = [];
  const errors = [];

  before(async () => {
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    share = await startShareServer();
  });

  after(async () => {
    await browser?.close();
    for (const preview of previews) await preview.close();
    await share?.close();
    assert.deepEqual(errors, []);
  });

  // A fresh host that knows the stand-in server, or none; one note in it, open in the page.
  async function openNote(title, content, server = share.address) {
    if (server) process.env.QUILLMOOR_SHARE_SERVER = server;
    else delete process.env.QUILLMOOR_SHARE_SERVER;
    const preview = await startPreview({ port: 0 });
    previews.push(preview);
    const host = async (method, params = {}) => (await preview.call(method, params)).result;
    const id = (await host("noteSave", { id: null, title, content, tags: [], force: true })).id;
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(installStandIn, {});
    await page.goto(preview.url + "notes.html");
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value).then((t) => t === title), "the note open");
    return { page, host, id };
  }

  const menu = async (page, item) => {
    await page.locator('.nb-tools [title="More"]').click();
    await page.locator(".menu-item", { hasText: item }).click();
  };
  const primary = (page) => page.locator(".share-foot .sheet-button.primary");

  it("without a server the note cannot be shared and nothing is asked of the network", async () => {
    const before = share.requests.length;
    const { page } = await openNote("Plan", "words", null);
    await menu(page, "Share Link");
    await toastSays(page, "This note cannot be shared");
    assert.equal(await page.locator(".share-panel").count(), 0);
    assert.equal(share.requests.length, before);
    await shot(page, "unset");
    await page.close();
  });

  it("warns of a secret, makes, updates and stops a link", async () => {
    share.mode = "ok";
    const { page, host, id } = await openNote("Keys", "password: hunter2hunter2");
    await menu(page, "Share Link");
    await until(() => page.locator(".share-panel").count().then((n) => n === 1), "the sheet");
    assert.equal(await text(page, ".share-lead"), "Anyone with the link can open this note in a browser.");
    assert.equal(await text(page, ".share-notice.warning"),
      "This note looks like it holds a password, a key or a card number. Anyone with the link can read it.");
    assert.equal(await primary(page).textContent(), "Create Link Anyway");
    await shot(page, "secret");

    await primary(page).click();
    await toastSays(page, "Link copied");
    const [link] = await host("shareLinks");
    assert.equal(link.source, id);
    assert.deepEqual(await copies(page), [link.url]);
    assert.equal(await page.locator(".share-link-field").inputValue(), link.url);
    assert.match((await texts(page, ".share-meta"))[0], /^Ends /);
    assert.equal(await primary(page).textContent(), "Copy Link");
    await shot(page, "made");

    await page.locator(".share-side .sheet-button", { hasText: "Update Link" }).click();
    await toastSays(page, "Link updated");
    assert.equal(await page.locator(".share-link-field").inputValue(), link.url);
    await shot(page, "updated");

    await page.locator(".share-side .sheet-button", { hasText: "Stop Sharing" }).click();
    assert.equal(await text(page, ".share-question"), "Stop sharing this link? People who have it will no longer be able to open it.");
    await page.locator(".share-foot .sheet-button.danger", { hasText: "Stop Sharing" }).click();
    await toastSays(page, "Stopped sharing");
    assert.equal(await primary(page).textContent(), "Create Link Anyway");
    assert.deepEqual(await host("shareLinks"), []);
    await shot(page, "stopped");
    await page.close();
  });

  it("shows each failure's words, and an ended link offers Create Link again", async () => {
    const { page, host } = await openNote("Plan", "plain words");
    await menu(page, "Share Link");
    await until(() => page.locator(".share-panel").count().then((n) => n === 1), "the sheet");
    assert.equal(await page.locator(".share-notice.warning").count(), 0);
    const host_ = new URL(share.address).host;
    const cases = [
      ["413", "This note is too large to share. A shared copy can be up to 10 MB. Remove a few pictures and try again."],
      ["429", "Too many links were made from this network in the last minute. Try again in a minute."],
      ["500", "The link could not be made. Try again later."],
      ["drop", `The share server ${host_} could not be reached. Check your connection and try again.`],
    ];
    for (const [mode, words] of cases) {
      share.mode = mode;
      await primary(page).click();
      await until(() => text(page, ".share-notice.failure").then((t) => t === words), words);
      assert.equal(await primary(page).textContent(), "Create Link");
      assert.equal(await primary(page).isEnabled(), true);
      await shot(page, `failure-${mode}`);
    }
    assert.deepEqual(await host("shareLinks"), []);

    share.mode = "ok";
    await primary(page).click();
    await toastSays(page, "Link copied");
    share.mode = "410";
    await page.locator(".share-side .sheet-button", { hasText: "Update Link" }).click();
    await until(() => text(page, ".share-notice.failure").then((t) => t === "This link has ended. Create a new one to share the note again."), "ended");
    assert.equal(await page.locator(".share-link-field").count(), 0);
    assert.equal(await primary(page).textContent(), "Create Link");
    share.mode = "ok";
    await page.close();
  });

  it("drops a Share Link answer that comes after another note was opened", async () => {
    share.mode = "ok";
    const { page, host } = await openNote("Older", "one");
    await host("noteSave", { id: null, title: "Newer", content: "two", tags: [], force: true });
    await page.evaluate(() => window.__emit("host-event", { event: "notesChanged" }));
    await until(() => page.locator(".nb-card").count().then((n) => n === 2), "both cards");
    await page.evaluate(() => window.__holdMethod("sharePreview"));
    await menu(page, "Share Link");
    await page.locator(".nb-card", { hasText: "Newer" }).click();
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value).then((t) => t === "Newer"), "the other note open");
    // Every sheet shown from now on is counted; the held answer comes before the next question's.
    await page.evaluate(() => {
      window.__sheets = 0;
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes) if (node.querySelector?.(".share-panel")) window.__sheets += 1;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.evaluate(() => window.__releaseMethod("sharePreview"));
    await menu(page, "Share Link");
    await until(() => page.locator(".share-panel").count().then((n) => n === 1), "the sheet for the open note");
    assert.equal(await page.evaluate(() => window.__sheets), 1);
    await page.close();
  });

  it("lists the links newest first, stops one from the list and opens a note from it", async () => {
    share.mode = "ok";
    const { page, host, id } = await openNote("First", "one");
    const second = (await host("noteSave", { id: null, title: "", content: "two", tags: [], force: true })).id;
    await host("shareCreate", { id });
    await host("shareCreate", { id: second });
    await menu(page, "Shared Links");
    await until(() => page.locator(".share-list-row").count().then((n) => n === 2), "two rows");
    assert.deepEqual(await texts(page, ".share-list-title"), ["Untitled Note", "First"]);
    assert.match((await texts(page, ".share-list-detail"))[0], /^Note · Ends /);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("share-list-words")), true);
    await shot(page, "list");

    await page.locator('.share-list-row [aria-label="Stop Sharing: Untitled Note"]').click();
    assert.equal((await texts(page, ".share-list-title"))[0], "Stop sharing this link? People who have it will no longer be able to open it.");
    await page.locator(".share-list-row .sheet-button.danger").click();
    await toastSays(page, "Stopped sharing");
    await until(() => texts(page, ".share-list-title").then((t) => t.length === 1 && t[0] === "First"), "the row gone");

    // Stopped elsewhere already: the row still goes and the words are the same.
    share.links.clear();
    await page.locator('.share-list-row [aria-label="Stop Sharing: First"]').click();
    await page.locator(".share-list-row .sheet-button.danger").click();
    await toastSays(page, "Stopped sharing");
    await until(() => text(page, ".share-list-panel .share-lead").then((t) => t === "No shared links yet. Choose Share Link in a note's menu to make one."), "the empty list");
    await page.locator(".share-foot .sheet-button.primary", { hasText: "Done" }).click();
    assert.equal(await page.locator(".share-panel").count(), 0);

    await host("shareCreate", { id: second });
    await menu(page, "Shared Links");
    await page.locator(".share-list-words").first().click();
    await until(() => page.evaluate(() => document.querySelector(".nb-title")?.value).then((t) => t === ""), "the second note open");
    assert.equal(await page.locator(".share-panel").count(), 0);
    await page.close();
  });
});
