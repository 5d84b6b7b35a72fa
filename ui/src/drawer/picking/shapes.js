// Cheap tests on a clip's one-line preview that decide whether an action is offered, and the
// reader of delimited text. Pure: nothing here touches the page.

/** The rows a table reads. */
export const TABLE_ROWS = 500;

const DELIMITERS = [",", "\t", ";"];
const CHART_NUMBER =
  /(?:^|[^\p{L}\p{N}.,])[-+]?[$€£¥₹]?\d+(?:[.,]\d+)*(?:\s?(?:%|bn|[kmb]))?(?![\p{L}\p{N}])/giu;

/**
 * Whether a preview might be delimited text: at least 3 commas, tabs or semicolons.
 * @param {string} preview
 */
export function mightTable(preview) {
  let found = 0;
  for (const c of String(preview ?? "")) {
    if (DELIMITERS.includes(c) && ++found >= 3) return true;
  }
  return false;
}

/**
 * Whether a preview holds at least two numbers standing on their own.
 * @param {string} preview
 */
export function mightChart(preview) {
  const text = String(preview ?? "");
  if (!/\p{N}/u.test(text)) return false;
  let found = 0;
  for (const _ of text.matchAll(CHART_NUMBER)) {
    if (++found >= 2) return true;
  }
  return false;
}

const HEADING = /^#{1,6} \S/;
const LINE_MARKS = [
  [HEADING, 1],
  [/^[-*+] \S/, 1],
  [/^\d+\. \S/, 1],
  [/^> /, 1],
  [/^```/, 2],
];
const INLINE_MARKS = [/\*\*[^\n]+?\*\*/, /`[^`\n]+`/, /\[[^\]\n]*\]\([^)\n]+\)/, /~~[^\n]+?~~/];

// Whether a text has at least n characters (code points), without spreading a long text.
const atLeast = (text, n) => text.length >= 2 * n || [...text].length >= n;

/**
 * Whether a text looks like Markdown.
 * @param {string} text
 */
export function looksLikeMarkdown(text) {
  const t = String(text ?? "");
  if (!atLeast(t, 12)) return false;
  if (HEADING.test(t) || t.includes("```")) return true;
  let score = 0;
  for (const raw of t.split("\n", 200)) {
    const line = raw.replace(/^[ \t]+|[ \t]+$/g, "");
    for (const [pattern, weight] of LINE_MARKS) if (pattern.test(line)) score += weight;
    if (line.startsWith("|") && line.endsWith("|")) score += 1;
    if (score >= 2) return true;
  }
  return INLINE_MARKS.filter((pattern) => pattern.test(t)).length >= 2;
}

const trimBlank = (s) => s.replace(/^[ \t]+|[ \t]+$/g, "");

// One line's fields: quotes toggle quoting, two quotes inside quotes stand for one.
function fieldsOf(line, delimiter) {
  const fields = [];
  let field = "";
  let quoted = false;
  let inQuotes = false;
  const end = () => {
    fields.push(quoted ? field : trimBlank(field));
    field = "";
    quoted = false;
  };
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "\"") {
      if (inQuotes && line[i + 1] === "\"") {
        field += "\"";
        i++;
      } else {
        inQuotes = !inQuotes;
        quoted = true;
      }
    } else if (c === delimiter && !inQuotes) {
      end();
    } else {
      field += c;
    }
  }
  end();
  return fields;
}

/**
 * Delimited text as rows of fields (at most TABLE_ROWS), or null when it is not a table.
 * @param {string} text
 * @returns {string[][] | null}
 */
export function parseCSV(text) {
  const lines = [];
  for (const raw of String(text ?? "").split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line !== "") lines.push(line);
    if (lines.length === TABLE_ROWS) break;
  }
  if (lines.length < 2) return null;
  let delimiter = DELIMITERS[0];
  let most = -1;
  for (const d of DELIMITERS) {
    const n = lines[0].split(d).length - 1;
    if (n > most) [delimiter, most] = [d, n];
  }
  if (most === 0) return null;
  const rows = lines.map((line) => fieldsOf(line, delimiter));
  const width = rows[0].length;
  if (width < 2) return null;
  const alike = rows.slice(1).filter((row) => row.length === width).length;
  return alike >= Math.floor((rows.length - 1) / 2) ? rows : null;
}
