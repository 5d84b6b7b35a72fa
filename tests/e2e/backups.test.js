// The Backup page in Chromium against the real host (its backup folder under a HOME of the test's own),
// mounted alone with a redraw that draws it again, as the sheet does.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { chromium } from "playwright-core";

import { startPreview } from "./server.js";
import { CHROMIUM_ARGS, installStandIn, started, until } from "./standin.js";

const SHOTS = "/tmp/shots-backups";

describe("backup page", () => {
  let preview;
  let browser;
  let home;
  const errors = [];

  async function call(method, params) {
    const answer = await preview.call(method, params);
    assert.ok(!("error" in answer), `${method} failed: ${answer.error}`);
    return answer.result;
  }

  // `answer` maps a host method to what the preview answers in its place ({result} or {error}).
  async function open(answer = {}) {
    const page = await browser.newPage({ viewport: { width: 760, height: 620 } });
    page.on("pageerror", (error) => errors.push(error.message));
    await page.route("**/rpc", async (route) => {
      const { method } = route.request().postDataJSON();
      if (method in answer) await route.fulfill({ json: answer[method] });
      else await route.fallback();
    });
    await page.addInitScript(installStandIn, { settings: { onboardingShown: true } });
    await page.goto(preview.url);
    await page.waitForSelector("body[data-settings=loaded]", { state: "attached" });
    await started(page);
    await page.evaluate(async () => {
      const backups = await import("/src/drawer/settings/backups.js");
      backups.leaveBackup();
      const box = document.createElement("div");
      box.id = "page-under-test";
      box.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:100;background:var(--card);padding:14px";
      document.body.append(box);
      window.__draws = 0;
      window.__redraw = async () => {
        box.replaceChildren(...(await backups.backupPage(window.__redraw)));
        window.__draws += 1;
      };
      await window.__redraw();
    });
    return page;
  }

  const message = (page) => page.locator("#page-under-test .set-note").last();
  async function redrawn(page, act) {
    const draws = await page.evaluate(() => window.__draws);
    await act();
    await until(async () => (await page.evaluate(() => window.__draws)) > draws, "a redraw");
  }
  const choose = (page, file) => redrawn(page, () => page.locator("#page-under-test input[type=file]").setInputFiles(file));
  const button = (page, name) => page.locator("#page-under-test").getByRole("button", { name, exact: true });

  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), "qm-backups-home-"));
    process.env.HOME = home;  // the host the preview starts saves its backups under this HOME
    preview = await startPreview({ port: 0 });
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  });

  after(async () => {
    await browser?.close();
    await preview?.close();
    await rm(home, { recursive: true, force: true });
    assert.deepEqual(errors, []);
  });

  it("shows each problem code's text, and a fallback for a code it does not know", async () => {
    const file = path.join(home, "any.zip");
    writeFileSync(file, "bytes");
    // The whole table of texts is checked in tests/ui; here, that the page shows them and falls back.
    const cases = [
      ["needsPassphrase", "This backup is sealed. Type its passphrase, then open it again."],
      ["notAnEncryptedBackup", "This file isn't a Quillmoor backup."],
      ["cannotRestore", "This backup's history can't be restored."],
      ["fromTheFuture", "This backup can't be opened."],
      ["toString", "This backup can't be opened."],
    ];
    // One page: the file is chosen once, then "Open" asks again with each answer in turn.
    const answer = {};
    const page = await open(answer);
    for (const [code, text] of cases) {
      answer.openBackup = { result: { problem: code } };
      if (code === cases[0][0]) await choose(page, file);
      else await redrawn(page, () => button(page, "Open").click());
      assert.equal(await message(page).textContent(), text, code);
      assert.equal(await page.locator(".backup-confirm").count(), 0);
    }
    answer.openBackup = { error: "The host could not complete openBackup." };
    await redrawn(page, () => button(page, "Open").click());
    assert.equal(await message(page).textContent(), "That didn't work. Try again.");
    await page.close();
  });

  it("saves, opens a sealed backup with its passphrase and restores it", async () => {
    await call("copied", { text: "the one clip" });
    const page = await open();
    await page.locator(".backup-passphrase").first().fill("plum tree");
    await redrawn(page, () => button(page, "Save backup").click());
    const saved = (await message(page).textContent()) ?? "";
    assert.ok(saved.startsWith(`Saved to ${path.join(home, "Quillmoor Backups")}/`), saved);
    const file = saved.slice("Saved to ".length);
    assert.ok(existsSync(file) && file.endsWith(".quillmoorbackup"), file);
    assert.equal(await page.locator(".backup-passphrase").first().inputValue(), "");

    await call("copied", { text: "copied after the backup" });
    await choose(page, file);
    assert.equal(await message(page).textContent(), "This backup is sealed. Type its passphrase, then open it again.");
    await page.locator(".backup-passphrase").nth(1).fill("plum tree");
    await redrawn(page, () => button(page, "Open").click());
    assert.equal(await page.locator(".backup-confirm .set-detail").textContent(),
      "Replace the 2 clips on this computer with the backup's 1? This can't be undone.");
    await page.screenshot({ path: `${SHOTS}-confirm.png` });
    await redrawn(page, () => button(page, "Restore").click());
    assert.equal(await message(page).textContent(), "Restored 1 clip.");
    assert.deepEqual((await call("page", {})).map((row) => row.preview), ["the one clip"]);
    // The file was forgotten with the restore.
    assert.equal(await button(page, "Open").isDisabled(), true);
    assert.ok(readFileSync(file).length > 0);
    await page.close();
  });

  it("exports, and says so when an export fails", async () => {
    const page = await open();
    await redrawn(page, () => button(page, "Export to JSON").click());
    const text = (await message(page).textContent()) ?? "";
    assert.match(text, /^Exported 1 clip to .*\.json$/);
    assert.equal(JSON.parse(readFileSync(text.replace(/^Exported 1 clip to /, ""), "utf8")).clips[0].preview, "the one clip");
    await page.screenshot({ path: `${SHOTS}-page.png` });
    await page.close();

    const failing = await open({ exportHistory: { error: "disk full" } });
    await redrawn(failing, () => button(failing, "Export to CSV").click());
    assert.equal(await message(failing).textContent(), "Export failed");
    await failing.close();
  });
});
