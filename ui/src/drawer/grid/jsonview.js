// JSON laid out and coloured for the cards and Peek. Clips can be nested to any depth, so nothing
// here recurses on the input's depth.

// Past this depth a layout's indents alone would grow with the square of the depth (a 100,000-deep
// array would indent to some 10^10 characters): such text comes back as it is.
export const LAYOUT_DEPTH = 64;

// Token ends, in their order of choice: a string (which may lack its closing quote: a preview can
// end inside one), a number, a whole keyword, a punctuation mark, a run of white space, any other
// run. Every character starts one of them, so reading never stalls; one pass, no backtracking.
const QUOTE = 34;
const BACKSLASH = 92;
const LINE_FEED = 10;
const PUNCTUATION = new Set(["{", "}", "[", "]", ",", ":"]);
const WIDE_SPACE = /\s/;
const WORDS = new Map([["t", "true"], ["f", "false"], ["n", "null"]]);
const isDigit = (c) => c >= 48 && c <= 57;
const isSpace = (c) => c === 32 || (c >= 9 && c <= 13) || (c >= 0xa0 && WIDE_SPACE.test(String.fromCharCode(c)));
// Where an unquoted word must stop: end, white space, a quotation mark or punctuation.
const stops = (text, i) => i >= text.length || isSpace(text.charCodeAt(i)) || text.charCodeAt(i) === QUOTE
  || PUNCTUATION.has(text[i]);

function stringEnd(text, i) {
  let j = i + 1;
  while (j < text.length) {
    const c = text.charCodeAt(j);
    if (c === QUOTE) return j + 1;
    if (c === LINE_FEED) return j;
    if (c === BACKSLASH) {
      if (j + 1 >= text.length) return j;
      j += 2;
    } else {
      j++;
    }
  }
  return j;
}

function digitsEnd(text, i) {
  while (i < text.length && isDigit(text.charCodeAt(i))) i++;
  return i;
}

function numberEnd(text, i) {
  let j = digitsEnd(text, text[i] === "-" ? i + 1 : i);
  if (text[j] === "." && isDigit(text.charCodeAt(j + 1))) j = digitsEnd(text, j + 1);
  if (text[j] === "e" || text[j] === "E") {
    const k = text[j + 1] === "+" || text[j + 1] === "-" ? j + 2 : j + 1;
    if (isDigit(text.charCodeAt(k))) j = digitsEnd(text, k);
  }
  return j;
}

function tokenEnd(text, i) {
  const c = text.charCodeAt(i);
  if (c === QUOTE) return stringEnd(text, i);
  if (isDigit(c) || (text[i] === "-" && isDigit(text.charCodeAt(i + 1)))) return numberEnd(text, i);
  const word = WORDS.get(text[i]);
  if (word && text.startsWith(word, i) && stops(text, i + word.length)) return i + word.length;
  if (PUNCTUATION.has(text[i])) return i + 1;
  let j = i + 1;
  if (isSpace(c)) {
    while (j < text.length && isSpace(text.charCodeAt(j))) j++;
    return j;
  }
  while (!stops(text, j)) j++;
  return j;
}

/**
 * A text's JSON tokens in order.
 * @param {string} text
 * @returns {string[]}
 */
export function jsonTokens(text) {
  const tokens = [];
  for (let i = 0; i < text.length;) {
    const end = tokenEnd(text, i);
    tokens.push(text.slice(i, end));
    i = end;
  }
  return tokens;
}

const indents = [""];
const indent = (depth) => {
  while (indents.length <= depth) indents.push(`${indents[indents.length - 1]}  `);
  return indents[depth];
};

const opens = (token) => token === "{" || token === "[";
const closes = (token) => token === "}" || token === "]";
const blank = (token) => isSpace(token.charCodeAt(0));

// The deepest nesting of the tokens, counted as the token layout counts it.
function deepest(tokens) {
  let depth = 0;
  let most = 0;
  for (const token of tokens) {
    if (opens(token)) most = Math.max(most, ++depth);
    else if (closes(token)) depth = Math.max(0, depth - 1);
  }
  return most;
}

// The parsed value with keys sorted. A stack of open containers stands in for recursion.
function sortedLayout(root) {
  const out = [];
  const stack = [];
  const put = (value, depth) => {
    if (value === null || typeof value !== "object") {
      out.push(JSON.stringify(value));
      return;
    }
    const array = Array.isArray(value);
    const keys = array ? null : Object.keys(value).sort();
    const n = array ? value.length : keys.length;
    if (n === 0) {
      out.push(array ? "[]" : "{}");
      return;
    }
    out.push(array ? "[" : "{");
    stack.push({ value, keys, n, i: 0, depth: depth + 1, close: array ? "]" : "}" });
  };
  put(root, 0);
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (top.i === top.n) {
      stack.pop();
      out.push("\n", indent(top.depth - 1), top.close);
      continue;
    }
    out.push(top.i === 0 ? "\n" : ",\n", indent(top.depth));
    const key = top.keys ? top.keys[top.i] : null;
    if (key !== null) out.push(JSON.stringify(key), " : ");
    top.i++;
    put(key !== null ? top.value[key] : top.value[top.i - 1], top.depth);
  }
  return out.join("");
}

// Token by token, for text that does not parse (a cut-off preview) or is a scalar.
function tokenLayout(tokens) {
  const out = [];
  let depth = 0;
  for (const token of tokens) {
    if (blank(token)) continue;
    if (opens(token)) {
      out.push(token, "\n", indent(++depth));
    } else if (closes(token)) {
      depth = Math.max(0, depth - 1);
      out.push("\n", indent(depth), token);
    } else if (token === ",") {
      out.push(",\n", indent(depth));
    } else if (token === ":") {
      out.push(" : ");
    } else {
      out.push(token);
    }
  }
  return out.join("");
}

/**
 * JSON laid out one member a line, keys sorted; text that is not a JSON object or array is
 * re-indented token by token. Nested deeper than LAYOUT_DEPTH, the text comes back as it is.
 * Never throws.
 * @param {string} text
 * @returns {string}
 */
export function prettyJSON(text) {
  const t = String(text ?? "");
  const tokens = jsonTokens(t);
  if (deepest(tokens) > LAYOUT_DEPTH) return t;
  let value = null;
  try {
    value = JSON.parse(t);
  } catch {
    // Not JSON as a whole: laid out token by token below.
  }
  return value !== null && typeof value === "object" ? sortedLayout(value) : tokenLayout(tokens);
}

/**
 * The class of each token: "tk-key", "tk-str", "tk-num", "tk-kw", or "" for the rest.
 * @param {string} text
 * @returns {{text: string, kind: string}[]}
 */
export function jsonColours(text) {
  const tokens = jsonTokens(String(text ?? ""));
  const kinds = new Array(tokens.length).fill("");
  // From the end, so that "is a key" (the next solid token is ":") needs no looking ahead.
  let next = "";
  for (let i = tokens.length - 1; i >= 0; i--) {
    const token = tokens[i];
    if (blank(token)) continue;
    if (token.startsWith("\"")) kinds[i] = next === ":" ? "tk-key" : "tk-str";
    else if (/^-?\d/.test(token)) kinds[i] = "tk-num";
    else if (token === "true" || token === "false" || token === "null") kinds[i] = "tk-kw";
    next = token;
  }
  return tokens.map((token, i) => ({ text: token, kind: kinds[i] }));
}

const plain = (token) => document.createTextNode(token);

/**
 * JSON coloured by token: each key, string, number and keyword a span of its class.
 * @param {string} text
 * @param {(token: string) => Node | string} [mark] draws one token's text; plain text by default
 * @returns {DocumentFragment}
 */
export function jsonFragment(text, mark = plain) {
  const fragment = document.createDocumentFragment();
  for (const { text: token, kind } of jsonColours(text)) {
    if (!kind) {
      fragment.append(mark(token));
      continue;
    }
    const span = document.createElement("span");
    span.className = kind;
    span.append(mark(token));
    fragment.append(span);
  }
  return fragment;
}
