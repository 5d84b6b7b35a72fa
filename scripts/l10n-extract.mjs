#!/usr/bin/env node
// Lists every English text a person can see: the keys the translation tables must hold.
// Sources: the pages' HTML (the body's texts and the four translated attributes, outside
// translate="no" and the regions the page translation skips), the page modules, the shell and the
// host. In code a text counts when it is a literal given to `tr`, `tr_args`, `L`, `Lf` or to the
// no-op marker `en` (JS and C++), which returns the English as it is.
//
//   node scripts/l10n-extract.mjs [--root DIR] [--json]
//
// Prints each key (JSON-quoted) with its places (file:line); --json prints {key: [places]}.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const LETTER = /\p{L}/u;
const ATTRIBUTES = ["title", "placeholder", "aria-label", "alt"];
const SKIPPED = new Set(["script", "style", "textarea", "code", "pre", "kbd"]);
const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);

// The callee and which argument holds the text, per language.
const JS_CALLS = { L: 0, Lf: 0, en: 0, tr: 0, tr_args: 0 };
const CPP_CALLS = { tr: 1, tr_args: 1, en: 0 };

/** Every file under `dir` (recursively when `deep`) whose name ends with one of `endings`. */
function files(dir, endings, deep) {
  let names;
  try {
    names = readdirSync(dir).sort();
  } catch {
    return [];
  }
  const found = [];
  for (const name of names) {
    const path = join(dir, name);
    const stat = statSync(path);
    if (stat.isDirectory()) {
      if (deep && name !== "node_modules") found.push(...files(path, endings, deep));
    } else if (endings.some((ending) => name.endsWith(ending))) {
      found.push(path);
    }
  }
  return found;
}

// --- HTML ---------------------------------------------------------------------------------

const ENTITIES = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00A0", hellip: "…", middot: "·", rarr: "→", larr: "←", times: "×", mdash: "—", ndash: "–", copy: "©" };

function decodeEntities(text) {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return String.fromCodePoint(code);
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

function lineAt(source, index) {
  let line = 1;
  for (let i = 0; i < index; i++) if (source.charCodeAt(i) === 10) line++;
  return line;
}

/** The texts of an HTML page's body: [{text, index}]. */
export function htmlTexts(source) {
  const found = [];
  // Each open element: {name, personal (translate="no" in force), skipped}.
  const stack = [];
  let inBody = false;
  const top = () => stack[stack.length - 1];
  const tag = /<!--[\s\S]*?-->|<!\w[^>]*>|<\/\s*([a-zA-Z][\w-]*)\s*>|<([a-zA-Z][\w-]*)((?:\s+[^\s=>/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*(\/?)>/g;
  let last = 0;
  let match;
  const text = (from, to) => {
    if (!inBody) return;
    const state = top();
    if (state && (state.personal || state.skipped)) return;
    const raw = source.slice(from, to);
    const trimmed = decodeEntities(raw).trim();
    if (trimmed && LETTER.test(trimmed)) found.push({ text: trimmed, index: from + raw.search(/\S/) });
  };
  while ((match = tag.exec(source))) {
    text(last, match.index);
    last = tag.lastIndex;
    const [, closing, opening, attributeText = "", selfClosing] = match;
    if (closing) {
      const name = closing.toLowerCase();
      if (name === "body") inBody = false;
      const at = stack.map((entry) => entry.name).lastIndexOf(name);
      if (at >= 0) stack.length = at;
      continue;
    }
    if (!opening) continue;
    const name = opening.toLowerCase();
    const attributes = new Map();
    for (const [, key, , double, single, bare] of attributeText.matchAll(/([^\s=>/]+)(\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
      attributes.set(key.toLowerCase(), decodeEntities(double ?? single ?? bare ?? ""));
    }
    const parent = top();
    const marked = attributes.get("translate");
    const personal = marked === "no" ? true : marked === "yes" ? false : Boolean(parent?.personal);
    const skipped = Boolean(parent?.skipped) || SKIPPED.has(name) || attributes.get("contenteditable") === "true";
    if (name === "body") inBody = true;
    if (inBody && !personal) {
      for (const attribute of ATTRIBUTES) {
        const value = attributes.get(attribute)?.trim();
        if (value && LETTER.test(value)) found.push({ text: value, index: match.index });
      }
    }
    if (!selfClosing && !VOID.has(name)) {
      stack.push({ name, personal, skipped });
      // Raw text elements: skip to their end tag.
      if (name === "script" || name === "style" || name === "textarea") {
        const end = source.toLowerCase().indexOf(`</${name}`, tag.lastIndex);
        tag.lastIndex = last = end < 0 ? source.length : end;
      }
    }
  }
  text(last, source.length);
  return found;
}

// --- code ---------------------------------------------------------------------------------

const JS_ESCAPES = { n: "\n", t: "\t", r: "\r", b: "\b", f: "\f", v: "\v", 0: "\0" };

function decodeJs(body) {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|\r\n|[\s\S])/g, (_, e) => {
    if (e[0] === "u" && e.length > 1) return String.fromCodePoint(parseInt(e[1] === "{" ? e.slice(2, -1) : e.slice(1), 16));
    if (e[0] === "x" && e.length === 3) return String.fromCharCode(parseInt(e.slice(1), 16));
    if (e === "\n" || e === "\r\n") return "";
    return JS_ESCAPES[e] ?? e;
  });
}

const CPP_ESCAPES = { n: "\n", t: "\t", r: "\r", a: "\x07", b: "\b", f: "\f", v: "\v" };

function decodeCpp(body) {
  // Bytes, so "\xE2\x80\x9C" and written UTF-8 both become the same text.
  const bytes = [];
  const push = (text) => bytes.push(...Buffer.from(text, "utf8"));
  const re = /\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]+|[0-7]{1,3}|[\s\S])|[^\\]+/g;
  for (const [whole, e] of body.matchAll(re)) {
    if (e === undefined) push(whole);
    else if (e[0] === "u" || e[0] === "U") push(String.fromCodePoint(parseInt(e.slice(1), 16)));
    else if (e[0] === "x") bytes.push(parseInt(e.slice(1), 16) & 0xff);
    else if (/^[0-7]/.test(e)) bytes.push(parseInt(e, 8) & 0xff);
    else push(CPP_ESCAPES[e] ?? e);
  }
  return Buffer.from(bytes).toString("utf8");
}

/**
 * Splits source code into tokens: {type: "string" | "template" | "word" | "punct", value, index}.
 * Comments and (in JS) regular expressions are dropped.
 */
export function tokenize(source, cpp) {
  const tokens = [];
  let i = 0;
  const n = source.length;
  const regexMayFollow = () => {
    const prev = tokens[tokens.length - 1];
    if (!prev) return true;
    if (prev.type === "word") return /^(return|typeof|case|do|else|in|of|new|delete|void|throw|yield|await)$/.test(prev.value);
    return prev.type === "punct" && !/^[)\]}]$/.test(prev.value);
  };
  while (i < n) {
    const c = source[i];
    if (c === "/" && source[i + 1] === "/") {
      while (i < n && source[i] !== "\n") i++;
      continue;
    }
    if (c === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      i = end < 0 ? n : end + 2;
      continue;
    }
    if (cpp && c === "#" && /(^|\n)[ \t]*$/.test(source.slice(Math.max(0, i - 80), i))) {
      // A preprocessor line (its include paths are no texts).
      while (i < n && source[i] !== "\n") i += source[i] === "\\" ? 2 : 1;
      continue;
    }
    if (cpp && c === "R" && source[i + 1] === '"') {
      const open = source.indexOf("(", i + 2);
      const delimiter = source.slice(i + 2, open);
      const close = source.indexOf(`)${delimiter}"`, open);
      tokens.push({ type: "string", value: source.slice(open + 1, close), index: i });
      i = close + delimiter.length + 2;
      continue;
    }
    if (c === '"' || c === "'" || (c === "`" && !cpp)) {
      let j = i + 1;
      let interpolated = false;
      let depth = 0;
      while (j < n) {
        const d = source[j];
        if (d === "\\") {
          j += 2;
          continue;
        }
        if (c === "`" && d === "$" && source[j + 1] === "{") {
          interpolated = true;
          depth = 1;
          j += 2;
          const start = j;
          // Skip the expression, with its own strings, to the matching brace.
          while (j < n && depth > 0) {
            const e = source[j];
            if (e === "{") depth++;
            else if (e === "}") depth--;
            else if (e === '"' || e === "'" || e === "`") {
              const quote = e;
              j++;
              while (j < n && source[j] !== quote) j += source[j] === "\\" ? 2 : 1;
            }
            j++;
          }
          // A marker inside the expression (`${en("Off")}`) is a text like any other.
          for (const t of tokenize(source.slice(start, j - 1), cpp)) tokens.push({ ...t, index: t.index + start });
          continue;
        }
        if (d === c || (c !== "`" && d === "\n")) break;
        j++;
      }
      const body = source.slice(i + 1, j);
      if (cpp && c === "'") tokens.push({ type: "punct", value: "char", index: i });
      else if (interpolated) tokens.push({ type: "template", value: body, index: i });
      else tokens.push({ type: "string", value: cpp ? decodeCpp(body) : decodeJs(body), index: i });
      i = j + 1;
      // C++ literal suffixes ("..."s, "..."sv).
      if (cpp) while (/[A-Za-z_]/.test(source[i] ?? "")) i++;
      continue;
    }
    if (!cpp && c === "/" && regexMayFollow()) {
      let j = i + 1;
      let inClass = false;
      while (j < n && source[j] !== "\n") {
        const d = source[j];
        if (d === "\\") j++;
        else if (d === "[") inClass = true;
        else if (d === "]") inClass = false;
        else if (d === "/" && !inClass) break;
        j++;
      }
      i = j + 1;
      while (/[a-z]/.test(source[i] ?? "")) i++;
      tokens.push({ type: "regex", value: "", index: i });
      continue;
    }
    if (/[A-Za-z_$]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w$]/.test(source[j])) j++;
      const word = source.slice(i, j);
      // C++ prefixes of literals: u8"", L"" and the like belong to the string that follows.
      if (cpp && /^(u8|u|U|L)$/.test(word) && source[j] === '"') {
        i = j;
        continue;
      }
      tokens.push({ type: "word", value: word, index: i });
      i = j;
      continue;
    }
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    if (/\d/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w.']/.test(source[j])) j++;
      tokens.push({ type: "number", value: source.slice(i, j), index: i });
      i = j;
      continue;
    }
    const three = source.slice(i, i + 3);
    const two = source.slice(i, i + 2);
    const op = ["===", "!=="].includes(three) ? three : ["==", "!=", "&&", "||", "??", "::", "->", "=>"].includes(two) ? two : c;
    tokens.push({ type: "punct", value: op, index: i });
    i += op.length;
  }
  return tokens;
}

const COMPARISON = new Set(["===", "!==", "==", "!="]);

/**
 * The literals an argument (tokens between its commas) can evaluate to: a literal, adjacent
 * literals joined (C++), or the branches of a conditional and of ||, && and ?? made of literals.
 * Literals inside nested calls, brackets or comparisons are not the argument's value.
 */
function argumentTexts(tokens) {
  const texts = [];
  let depth = 0;
  for (let k = 0; k < tokens.length; k++) {
    const token = tokens[k];
    if (token.type === "punct" && "([{".includes(token.value)) depth++;
    else if (token.type === "punct" && ")]}".includes(token.value)) depth--;
    if (depth !== 0 || token.type !== "string") continue;
    const prev = tokens[k - 1];
    let value = token.value;
    let index = token.index;
    // Adjacent literals are one.
    while (tokens[k + 1]?.type === "string") value += tokens[++k].value;
    const next = tokens[k + 1];
    if (prev && prev.type === "punct" && (COMPARISON.has(prev.value) || prev.value === "+")) continue;
    if (next && next.type === "punct" && (COMPARISON.has(next.value) || next.value === "+" || next.value === "[" || next.value === ".")) continue;
    if (prev && !(prev.type === "punct" && ["?", ":", "||", "&&", "??", "("].includes(prev.value))) continue;
    texts.push({ text: value, index });
  }
  return texts;
}

/** The texts a source file marks: [{text, index}]. */
export function codeTexts(source, cpp) {
  const calls = cpp ? CPP_CALLS : JS_CALLS;
  const tokens = tokenize(source, cpp);
  const found = [];
  for (let k = 0; k < tokens.length - 1; k++) {
    const token = tokens[k];
    if (token.type !== "word" || !Object.hasOwn(calls, token.value)) continue;
    if (tokens[k + 1].type !== "punct" || tokens[k + 1].value !== "(") continue;
    const before = tokens[k - 1];
    // A definition or a member of something else is no call of the marker.
    if (before && before.type === "punct" && before.value === ".") continue;
    if (before && before.type === "word" && /^(function|const|let|var|std|string|auto|char)$/.test(before.value)) continue;
    if (cpp && before && before.type === "word" && !/^(return|case|else)$/.test(before.value)) continue;
    // Split the call's arguments at its own commas.
    const args = [[]];
    let depth = 0;
    let j = k + 2;
    for (; j < tokens.length; j++) {
      const t = tokens[j];
      if (t.type === "punct" && "([{".includes(t.value)) depth++;
      if (t.type === "punct" && ")]}".includes(t.value)) {
        if (depth === 0) break;
        depth--;
      }
      if (depth === 0 && t.type === "punct" && t.value === ",") args.push([]);
      else args[args.length - 1].push(t);
    }
    const argument = args[calls[token.value]];
    if (!argument) continue;
    found.push(...argumentTexts(argument));
    // A text joined in code has no key: it must be one pattern.
    const joined = argument.find((t) => t.type === "template");
    if (joined) found.push({ joined: true, index: joined.index });
  }
  return found;
}

// --- the whole tree -----------------------------------------------------------------------

/**
 * Every key under `root` with its places.
 * @param {string} root
 * @returns {Map<string, string[]>} key -> ["file:line", ...], keys in the order first seen
 */
export function extract(root) {
  const sources = [
    ...files(join(root, "ui"), [".html"], false).map((path) => [path, "html"]),
    ...files(join(root, "ui", "src"), [".js"], true).map((path) => [path, "js"]),
    ...files(join(root, "src"), [".cpp", ".h"], true).map((path) => [path, "cpp"]),
    ...files(join(root, "host"), [".cpp", ".h"], false).map((path) => [path, "cpp"]),
  ];
  const keys = new Map();
  for (const [path, kind] of sources) {
    const source = readFileSync(path, "utf8");
    const texts = kind === "html" ? htmlTexts(source) : codeTexts(source, kind === "cpp");
    const name = relative(root, path).split(sep).join("/");
    for (const { text, index, joined } of texts) {
      if (joined) {
        process.stderr.write(`${name}:${lineAt(source, index)}: a text joined in code is given to a marker; write one pattern with %@\n`);
        continue;
      }
      // The page and the shell look up trimmed texts; a text with no letter is never looked up.
      const key = text.trim();
      if (!key || !LETTER.test(key)) continue;
      const place = `${name}:${lineAt(source, index)}`;
      const places = keys.get(key);
      if (places) places.push(place);
      else keys.set(key, [place]);
    }
  }
  return keys;
}

function main(argv) {
  let root = fileURLToPath(new URL("..", import.meta.url));
  let json = false;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--json") json = true;
    else if (argv[i] === "--root") root = argv[++i];
    else {
      process.stderr.write(`unknown argument ${argv[i]}\nusage: l10n-extract.mjs [--root DIR] [--json]\n`);
      process.exit(2);
    }
  }
  const keys = extract(root);
  if (json) {
    process.stdout.write(`${JSON.stringify(Object.fromEntries(keys), null, 1)}\n`);
    return;
  }
  const lines = [...keys].map(([key, places]) => `${JSON.stringify(key)}\t${places.join(" ")}`);
  process.stdout.write(`${lines.join("\n")}\n${keys.size} keys\n`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
