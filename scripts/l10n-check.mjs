#!/usr/bin/env node
// Checks the translation tables (ui/l10n/*.json) against the extracted keys:
// - every table is a flat object of non-empty texts without outer white space, with exactly the
//   extractor's keys (missing and extra ones are printed);
// - placeholders: a key with n "%@" gives n "%@" and no numbered one, or each of "%1$@" ... "%n$@"
//   at least once and nothing else ("%0$@" and numbers above n are refused); any other "%" of the
//   value is in the key;
// - leftover English: in the tables of other scripts a Latin word of three or more letters must
//   be on the allow-list; in the Latin-script tables a value equal to its key needs an allow-list
//   entry with a reason (scripts/l10n-allow.json).
//
//   node scripts/l10n-check.mjs [--root DIR] [--tables DIR] [--allow FILE]
//
// With no tables it checks nothing and says so. Exits 1 when anything is wrong.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { extract } from "./l10n-extract.mjs";

export const CODES = ["de", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt-BR", "ru", "sv", "tr", "uk", "zh-Hans", "zh-Hant"];
const NOT_LATIN = new Set(["ja", "ko", "zh-Hans", "zh-Hant", "ru", "uk"]);
const WHITE = /^\s|\s$/u;

/** The placeholders of a text: plain "%@" count, numbered ones and other "%" signs. */
export function placeholders(text) {
  const numbered = [];
  let plain = 0;
  let other = 0;
  for (const [, digits, at] of text.matchAll(/%(?:(\d+)\$@|(@))?/g)) {
    if (digits !== undefined) numbered.push(Number(digits));
    else if (at) plain++;
    else other++;
  }
  return { plain, numbered, other };
}

/** What is wrong with one value's placeholders, or null. */
export function placeholderFault(key, value) {
  const want = placeholders(key);
  const have = placeholders(value);
  const n = want.plain;
  if (have.numbered.includes(0)) return "has %0$@ (values are numbered from 1)";
  const above = have.numbered.filter((number) => number > n);
  if (above.length) return `has %${above[0]}$@ but the key has ${n} value${n === 1 ? "" : "s"}`;
  if (have.numbered.length === 0) {
    if (have.plain !== n) return `has ${have.plain} %@ where the key has ${n}`;
  } else {
    if (have.plain > 0) return "mixes %@ with numbered placeholders";
    for (let i = 1; i <= n; i++) if (!have.numbered.includes(i)) return `lacks %${i}$@`;
  }
  if (have.other > want.other) return "has a % that the key does not have";
  return null;
}

function readAllow(path) {
  if (!existsSync(path)) return { words: {}, same: {} };
  const allow = JSON.parse(readFileSync(path, "utf8"));
  return { words: allow.words ?? {}, same: allow.same ?? {} };
}

/**
 * Checks the tables in `tables` against the keys of `root`.
 * @returns {{checked: string[], problems: string[]}}
 */
export function check({ root, tables, allowPath }) {
  const problems = [];
  const names = existsSync(tables) ? readdirSync(tables).filter((name) => name.endsWith(".json")).sort() : [];
  if (names.length === 0) return { checked: [], problems };
  const allow = readAllow(allowPath);
  for (const [kind, entries] of [["words", allow.words], ...Object.entries(allow.same).map(([code, e]) => [`same.${code}`, e])]) {
    for (const [entry, reason] of Object.entries(entries)) {
      if (typeof reason !== "string" || reason.trim() === "") problems.push(`allow-list ${kind}: "${entry}" has no reason`);
    }
  }
  const keys = [...extract(root).keys()];
  const keySet = new Set(keys);
  for (const code of CODES) if (!names.includes(`${code}.json`)) problems.push(`${code}.json: missing (every language has a table)`);
  for (const name of names) {
    const code = name.slice(0, -".json".length);
    const say = (text) => problems.push(`${name}: ${text}`);
    if (!CODES.includes(code)) {
      say("not a language of the Language menu");
      continue;
    }
    let table;
    try {
      table = JSON.parse(readFileSync(join(tables, name), "utf8"));
    } catch (error) {
      say(`not JSON (${error.message})`);
      continue;
    }
    if (!table || typeof table !== "object" || Array.isArray(table)) {
      say("not a JSON object");
      continue;
    }
    for (const key of keys) if (!Object.hasOwn(table, key)) say(`missing ${JSON.stringify(key)}`);
    const same = { ...(allow.same["*"] ?? {}), ...(allow.same[code] ?? {}) };
    for (const [key, value] of Object.entries(table)) {
      const quoted = JSON.stringify(key);
      if (!keySet.has(key)) say(`extra ${quoted} (no such text in the code)`);
      if (typeof value !== "string") {
        say(`${quoted}: not a text (the table must be flat)`);
        continue;
      }
      if (value.trim() === "") {
        say(`${quoted}: empty`);
        continue;
      }
      if (WHITE.test(value)) say(`${quoted}: white space around the translation`);
      const fault = placeholderFault(key, value);
      if (fault) say(`${quoted}: ${JSON.stringify(value)} ${fault}`);
      if (NOT_LATIN.has(code)) {
        const words = (value.match(/\p{Script=Latin}{3,}/gu) ?? []).filter((word) => !Object.hasOwn(allow.words, word));
        if (words.length) say(`${quoted}: English left in ${JSON.stringify(value)} (${[...new Set(words)].join(", ")})`);
      } else if (value === key && !Object.hasOwn(same, key)) {
        say(`${quoted}: the same as the English, and not on the allow-list`);
      }
    }
  }
  return { checked: names, problems };
}

function main(argv) {
  const here = fileURLToPath(new URL(".", import.meta.url));
  let root = join(here, "..");
  let tables = null;
  let allowPath = join(here, "l10n-allow.json");
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--root") root = argv[++i];
    else if (argv[i] === "--tables") tables = argv[++i];
    else if (argv[i] === "--allow") allowPath = argv[++i];
    else {
      process.stderr.write(`unknown argument ${argv[i]}\nusage: l10n-check.mjs [--root DIR] [--tables DIR] [--allow FILE]\n`);
      process.exit(2);
    }
  }
  tables ??= join(root, "ui", "l10n");
  const { checked, problems } = check({ root, tables, allowPath });
  if (checked.length === 0) {
    process.stdout.write(`No translation tables in ${tables}: nothing checked.\n`);
    return;
  }
  for (const problem of problems) process.stdout.write(`${problem}\n`);
  process.stdout.write(`${checked.length} tables, ${problems.length} problem${problems.length === 1 ? "" : "s"}\n`);
  if (problems.length) process.exit(1);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
