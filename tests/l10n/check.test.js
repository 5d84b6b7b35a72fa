// The table checker on tables made from the fixture tree's keys: a sound set passes, and each
// fault, put into one table, fails with its own message.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";

const SCRIPT = new URL("../../scripts/l10n-check.mjs", import.meta.url).pathname;
const EXTRACT = new URL("../../scripts/l10n-extract.mjs", import.meta.url).pathname;
const FIXTURE = new URL("fixture", import.meta.url).pathname;
const CODES = ["de", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt-BR", "ru", "sv", "tr", "uk", "zh-Hans", "zh-Hant"];

const { extract } = await import(EXTRACT);
const KEYS = [...extract(FIXTURE).keys()];
// A stand-in translation: every Latin letter written in Cyrillic, placeholders kept.
const sound = () => Object.fromEntries(KEYS.map((key) => [key, key.replace(/[A-Za-z]/g, "ж")]));

const work = mkdtempSync(join(tmpdir(), "l10n-check-"));
after(() => rmSync(work, { recursive: true, force: true }));
const ALLOW = join(work, "allow.json");
writeFileSync(ALLOW, JSON.stringify({
  words: { Ctrl: "a key cap" },
  same: { de: { "Pause": "German says Pause too" } },
}));

let made = 0;
/** Writes the 15 sound tables, lets `change` spoil them, runs the checker. */
function checkTables(change = () => {}) {
  const dir = join(work, `set${made++}`);
  mkdirSync(dir);
  const tables = Object.fromEntries(CODES.map((code) => [code, sound()]));
  const raw = change(tables) ?? {};
  for (const code of CODES) {
    if (tables[code] === undefined) continue;
    writeFileSync(join(dir, `${code}.json`), raw[code] ?? JSON.stringify(tables[code]));
  }
  for (const [name, text] of Object.entries(raw)) if (!CODES.includes(name)) writeFileSync(join(dir, `${name}.json`), text);
  const result = spawnSync(process.execPath, [SCRIPT, "--root", FIXTURE, "--tables", dir, "--allow", ALLOW], { encoding: "utf8" });
  return { status: result.status, out: result.stdout + result.stderr };
}

describe("l10n-check", () => {
  it("with no tables checks nothing and says so", () => {
    const result = spawnSync(process.execPath, [SCRIPT, "--root", FIXTURE, "--tables", join(work, "none")], { encoding: "utf8" });
    assert.equal(result.status, 0);
    assert.match(result.stdout, /nothing checked/);
  });

  it("passes sound tables, numbered placeholders and allowed words", () => {
    const { status, out } = checkTables((t) => {
      t.de["Opens the label %@."] = "Öffnet das Etikett %1$@.";
      t.fr["(paste %@ %@)"] = "(coller %2$@ %1$@ %2$@)";
      t.ja["(paste %@ %@)"] = "（Ctrl %@ %@ で貼り付け）";
      t.de["Pause"] = "Pause";
    });
    assert.equal(status, 0, out);
  });

  const faults = [
    ["a key missing", (t) => void delete t.de["Open the drawer"], /de\.json: missing "Open the drawer"/],
    ["an extra key", (t) => void (t.fr["Gone text"] = "Texte disparu"), /fr\.json: extra "Gone text"/],
    ["%0$@", (t) => void (t.it["and %@ more"] = "e altri %0$@"), /it\.json: "and %@ more": .*%0\$@/],
    ["a number above the count", (t) => void (t.es["(paste %@ %@)"] = "(pegar %1$@ %3$@)"), /es\.json: .*%3\$@ but the key has 2 values/],
    ["a numbered value left out", (t) => void (t.es["(paste %@ %@)"] = "(pegar %2$@)"), /lacks %1\$@/],
    ["too few %@", (t) => void (t.nl["(paste %@ %@)"] = "(plakken %@)"), /has 1 %@ where the key has 2/],
    ["%@ mixed with numbers", (t) => void (t.sv["(paste %@ %@)"] = "(klistra %@ %2$@)"), /mixes/],
    ["a % the key lacks", (t) => void (t.pl["Pause"] = "Pauza 100%"), /pl\.json: "Pause": .*a % that the key does not have/],
    ["an empty value", (t) => void (t.ko["Close"] = ""), /ko\.json: "Close": empty/],
    ["white space around a value", (t) => void (t.ko["Close"] = " 닫기"), /white space/],
    ["a value that is no text", (t) => void (t.tr["Close"] = { x: "y" }), /tr\.json: "Close": not a text/],
    ["English left in a Japanese table", (t) => void (t.ja["Open link"] = "リンクを Open"), /ja\.json: "Open link": English left .*\(Open\)/],
    ["a Latin value equal to its key", (t) => void (t.fr["Pause"] = "Pause"), /fr\.json: "Pause": the same as the English/],
    ["a language without its table", (t) => void delete t["zh-Hant"], /zh-Hant\.json: missing/],
    ["a table that is not JSON", () => ({ uk: "{ not json" }), /uk\.json: not JSON/],
    ["a table of no language", () => ({ xx: "{}" }), /xx\.json: not a language/],
  ];
  for (const [name, change, message] of faults) {
    it(`fails on ${name}`, () => {
      const { status, out } = checkTables(change);
      assert.equal(status, 1, out);
      assert.match(out, message);
    });
  }
});
