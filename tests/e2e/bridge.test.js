// The bridge's preview mode in headless Chromium, against the real host behind the preview server.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { CSP, startPreview } from "./server.js";

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A 1x1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

// A GET with the path exactly as written (fetch would normalise "..").
function rawGet(url, rawPath) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(url);
    http
      .get({ hostname, port, path: rawPath }, (res) => {
        res.resume();
        res.on("end", () => resolve({ status: res.statusCode, type: res.headers["content-type"] }));
      })
      .on("error", reject);
  });
}

describe("bridge in the preview", () => {
  let preview;
  let browser;
  let page;
  let pageErrors;

  before(async () => {
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
  });

  beforeEach(async () => {
    page = await browser.newPage();
    pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
  });

  afterEach(async () => {
    await page.close();
    assert.deepEqual(pageErrors, [], "uncaught errors in the page");
  });

  it("the page's start reaches the host and rpc answers the settings object", async () => {
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings]", { state: "attached" });
    assert.equal(await page.getAttribute("body", "data-settings"), "loaded");

    const answer = await page.evaluate(async () => {
      const bridge = await import("/src/bridge.js");
      const settings = await bridge.rpc("settings");
      return { inApp: bridge.inApp(), kind: Array.isArray(settings) ? "array" : typeof settings, settings };
    });
    assert.equal(answer.inApp, false);
    assert.equal(answer.kind, "object");
    assert.notEqual(answer.settings, null);
  });

  it("a setting written through rpc reads back and its push arrives through onHostEvent", async () => {
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings]", { state: "attached" });

    const outcome = await page.evaluate(async () => {
      const bridge = await import("/src/bridge.js");
      let arrived;
      const pushed = new Promise((resolve) => (arrived = resolve));
      await bridge.onHostEvent((event) => {
        if (event.event === "languageChanged") arrived(event);
      });
      await bridge.rpc("setSetting", { key: "appLanguage", value: "de" });
      const push = await pushed;
      const settings = await bridge.rpc("settings");
      return { push, language: settings.appLanguage };
    });
    assert.deepEqual(outcome.push, { event: "languageChanged", language: "de" });
    assert.equal(outcome.language, "de");
    // The page's own subscription saw it too.
    await page.waitForSelector('body[data-host-event="languageChanged"]', { state: "attached" });
  });

  it("an unknown method rejects with an Error carrying the host's text", async () => {
    const direct = await fetch(new URL("rpc", preview.url), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ method: "noSuchMethod", params: {} }),
    }).then((res) => res.json());
    assert.equal(typeof direct.error, "string");
    assert.doesNotMatch(direct.error, /^The host (did not answer|process)/, "the host itself should answer");

    await page.goto(preview.url);
    const failure = await page.evaluate(async () => {
      const { rpc } = await import("/src/bridge.js");
      try {
        await rpc("noSuchMethod");
        return null;
      } catch (error) {
        return { isError: error instanceof Error, message: error.message };
      }
    });
    assert.deepEqual(failure, { isError: true, message: direct.error });
  });

  it("pages get the shell's content policy: inline script is blocked, pictures load", async () => {
    const response = await page.goto(preview.url);
    assert.equal(response.headers()["content-security-policy"], CSP);

    await mkdir(path.join(preview.dataDir, "items"), { recursive: true });
    await writeFile(path.join(preview.dataDir, "items", "pic-1.png"), PIXEL);

    const seen = await page.evaluate(async () => {
      const { pictureUrl } = await import("/src/bridge.js");
      const violation = new Promise((resolve) =>
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true }),
      );
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.body.append(script);
      const directive = await violation;

      const img = new Image();
      img.src = pictureUrl("pic-1");
      await img.decode();
      return { inlineRan: window.inlineRan ?? false, directive, width: img.naturalWidth };
    });
    assert.deepEqual(seen, { inlineRan: false, directive: "script-src-elem", width: 1 });
  });

  it("the server serves ui/ and item pictures only", async () => {
    const long = "a".repeat(64);
    // Every refused item name exists on disk, so only the id rule can refuse it.
    const items = path.join(preview.dataDir, "items");
    await mkdir(items, { recursive: true });
    for (const name of ["pic-1", "pic_1", long, long + "a"]) await writeFile(path.join(items, name + ".png"), PIXEL);

    const cases = [
      ["/", 200, "text/html; charset=utf-8"],
      ["/src/bridge.js", 200, "text/javascript; charset=utf-8"],
      ["/styles.css", 200, "text/css; charset=utf-8"],
      ["/../package.json", 404],
      ["/%2e%2e/package.json", 404],
      ["/src/..%2f..%2fpackage.json", 404],
      ["//etc/passwd", 404],
      ["/items/pic-1.png", 200, "image/png"],
      [`/items/${long}.png`, 200, "image/png"],
      [`/items/${long}a.png`, 404],
      ["/items/pic_1.png", 404],
      ["/items/..%2fitems%2fpic-1.png", 404],
      ["/items/no-such-clip.png", 404],
    ];
    for (const [rawPath, status, type] of cases) {
      const got = await rawGet(preview.url, rawPath);
      assert.equal(got.status, status, rawPath);
      if (type) assert.equal(got.type, type, rawPath);
    }
  });
});
