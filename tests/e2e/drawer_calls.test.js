// The drawer's calls against the real host: no opening asks for a method the host lacks, and a
// call that fails is logged with the page's tag and the whole failure text.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, until } from "./standin.js";


const rpcCount = (page) => page.evaluate(() => window.__calls.filter((c) => c.cmd === "rpc").length);

describe("drawer calls to the host", () => {
  let preview;
  let browser;
  const errors = [];

  // A page whose /rpc answers are recorded; `failing` methods answer with a host error instead;
  // `reject` names shell commands that fail, with their text.
  async function open(failing = {}, reject = {}) {
    const page = await browser.newPage();
    const answers = [];
    const warnings = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "warning" || message.type() === "error") warnings.push(message.text());
    });
    await page.route("**/rpc", async (route) => {
      const { method } = JSON.parse(route.request().postData());
      if (method in failing) {
        answers.push({ method, error: failing[method] });
        await route.fulfill({ contentType: "application/json", body: JSON.stringify({ error: failing[method] }) });
        return;
      }
      const response = await route.fetch();
      const reply = await response.json();
      answers.push({ method, error: reply.error });
      await route.fulfill({ response, json: reply });
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true }, reject });
    await page.goto(preview.url);
    await until(() => page.evaluate(() => window.__calls.some((c) => c.args.method === "page")), "the first load");
    return { page, answers, warnings };
  }

  // A route still answering when its page closes must not fail the test.
  async function close(page) {
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await page.close();
  }

  // Waits until every rpc the page sent has been answered.
  async function settled(page, answers) {
    await until(async () => answers.length === (await rpcCount(page)), "the answers");
  }

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
    await preview.call("copied", { text: "a clip", source: "org.gnome.TextEditor" });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    assert.deepEqual(errors, [], "the page threw");
  });

  it("no opening, view or focus change asks for a method the host does not have", async () => {
    const { page, answers, warnings } = await open();
    await page.evaluate(() => window.__emit("picker-opened", { view: null }));
    for (const view of ["vault", "snippets", "emoji", "slots", "stack", "frequent", "all"]) {
      const before = await rpcCount(page);
      await page.evaluate((v) => window.__emit("picker-view", { view: v }), view);
      await until(async () => (await rpcCount(page)) > before || view === "vault" || view === "snippets", view);
    }
    await page.evaluate(() => dispatchEvent(new Event("blur")));
    await page.evaluate(() => window.__emit("host-event", { event: "stackChanged" }));
    await settled(page, answers);
    const unknown = answers.filter((a) => /^Unknown method/.test(a.error ?? "")).map((a) => a.method);
    assert.deepEqual(unknown, []);
    assert.deepEqual(warnings, []);
    await close(page);
  });

  it("a failed call is logged with the drawer's tag and its whole text", async () => {
    const long = "The host could not finish the request because " + "the store was busy ".repeat(20);
    const cases = [
      { method: "stack", run: (page) => page.evaluate(() => window.__emit("host-event", { event: "stackChanged" })) },
      { method: "emojiRecents", run: (page) => page.evaluate(() => window.__emit("picker-view", { view: "emoji" })) },
      {
        method: "pin",
        run: (page) => page.locator('#grid .card button[title="Pin"]').first().click(),
        before: (page) => page.evaluate(() => import("/src/drawer/events.js").then((events) => events.send("setting-changed", { key: "pinToTop", value: true }))),
      },
    ];
    for (const { method, run, before } of cases) {
      const { page, warnings } = await open({ [method]: long });
      if (before) await before(page);
      const seen = warnings.length;
      await run(page);
      await until(() => warnings.length > seen, `a warning for ${method}`);
      assert.deepEqual(new Set(warnings), new Set([`[drawer] ${method}: ${long}`]), method);
      await close(page);
    }
  });

  it("each failed app_info the page asks is logged with the drawer's tag", async () => {
    const text = "The shell could not read the session";
    const { page, warnings } = await open({}, { app_info: text });
    const asked = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === "app_info").length);
    await until(async () => (await asked()) >= 2 && warnings.length >= (await asked()), "a warning for each ask");
    assert.deepEqual(warnings, Array(await asked()).fill(`[drawer] app_info: ${text}`));
    await close(page);
  });
});
