// The pages' import rules (.dependency-cruiser.cjs), checked by dependency-cruiser: the pages
// keep them, and each rule fails on a tree that breaks it.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = fileURLToPath(new URL("../..", import.meta.url));
const cruiser = `${here}node_modules/dependency-cruiser/bin/dependency-cruise.mjs`;
const rules = `${root}.dependency-cruiser.cjs`;

// The cruiser's exit code and its findings, one "rule: from -> to" a line. Colour is asked off
// and any escape left is stripped: a runner that forces colour must not change what is read.
function cruise(cwd, folder) {
  const env = { ...process.env, FORCE_COLOR: "0", NO_COLOR: "1" };
  const run = spawnSync(process.execPath, [cruiser, "--config", rules, "--output-type", "err-long", folder], {
    cwd, env, encoding: "utf8", timeout: 120_000,
  });
  assert.equal(run.error, undefined, String(run.error));
  // eslint-disable-next-line no-control-regex
  return { status: run.status, out: (run.stdout + run.stderr).replace(/\x1b\[[0-9;]*m/g, "") };
}

describe("page import rules", () => {
  it("the pages keep them", () => {
    const { status, out } = cruise(root, "ui/src");
    assert.equal(status, 0, out);
    assert.match(out, /no dependency violations/);
  });

  it("a planted tree breaks each rule and fails", () => {
    const { status, out } = cruise(`${here}planted`, "src");
    assert.notEqual(status, 0, out);
    const cases = [
      { rule: "no-circular", from: "src/drawer/first.js", to: "src/drawer/second.js" },
      { rule: "kit-not-drawer", from: "src/kit/dom.js", to: "src/drawer/first.js" },
      { rule: "panels-not-bar-or-grid", from: "src/drawer/panels/notepanel.js", to: "src/drawer/grid/grid.js" },
      { rule: "panels-not-bar-or-grid", from: "src/drawer/panels/notepanel.js", to: "src/drawer/picking/actionbar.js" },
      { rule: "loaded-on-first-use", from: "src/drawer/main.js", to: "src/drawer/settings/sheet.js" },
    ];
    for (const { rule, from, to } of cases) {
      assert.match(out, new RegExp(`error ${rule}: ${from} → *\\s+${to}`), `${rule}\n${out}`);
    }
  });
});
