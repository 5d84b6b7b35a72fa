// Read-only panels for code and data: Markdown preview, View as table and the Regex tester. A clip's
// words only ever reach the page as text nodes: the preview is the note reader's plain look of the
// host's blocks, where links are spans that go nowhere and pictures show their alternative text and
// load nothing.
import { copyText, rpc, warnFailure } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, plural } from "../../kit/l10n.js";
import { drawBlocks } from "../../kit/notereader.js";
import { closePanel, frame, own } from "./panel.js";
import { parseCSV } from "../picking/shapes.js";

export const REGEX_SAMPLE = 20_000;
export const REGEX_DEADLINE_MS = 1_000;
// A busy machine can take seconds to start a worker; that time is not the pattern's.
export const REGEX_START_MS = 5_000;
const REGEX_WAIT_MS = 120;

const warn = (what) => warnFailure("drawer", what);
const ask = (method, params) => rpc(method, params).catch((error) => {
  warn(method)(error);
  return null;
});
const CANNOT_READ = en("Couldn't read that clip");

/** Runs `gone` once the element has left the page. */
function whenGone(element, gone) {
  const watch = new MutationObserver(() => {
    if (element.isConnected) return;
    watch.disconnect();
    gone();
  });
  watch.observe(document.body, { childList: true, subtree: true });
}

const list = (value) => (Array.isArray(value) ? value : []);
const words = (value) => (typeof value === "string" ? value : "");

// A tick box, ticked with the checkmark when on.
function setTick(box, on) {
  box.classList.toggle("on", on);
  const mark = on ? iconElement("checkmark") : null;
  box.replaceChildren(...(mark ? [mark] : []));
  return box;
}
const tick = (on) => setTick(el("span", "nb-check"), on);

// ---- Markdown preview ----

// A button that copies what `read` answers and then says so; null from `read` is a failure.
function copyButton(label, className, read, hooks) {
  const button = el("button", className, label);
  button.type = "button";
  button.addEventListener("click", async () => {
    const text = await read();
    if (typeof text !== "string") return hooks.note(CANNOT_READ);
    try {
      await copyText(text);
    } catch (error) {
      warn("copy")(error);
      return;
    }
    button.textContent = en("Copied ✓");
  });
  return button;
}

/**
 * Markdown preview: the clip read by the host as note blocks.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function openMarkdownPreview(row, hooks) {
  closePanel();
  const answer = await ask("markdownPreview", { id: row.id });
  if (!answer || typeof answer !== "object" || !Array.isArray(answer.blocks)) return hooks.note(CANNOT_READ);
  const { box, body } = frame(en("Markdown preview"));
  box.classList.add("markdown-panel");
  // The clip's own words, kept as written; the reader's own words in it say translate="yes".
  const article = el("article", "nb-read md-preview");
  article.setAttribute("translate", "no");
  article.tabIndex = 0;
  article.append(...drawBlocks(answer.blocks));
  if (answer.truncated === true) {
    const truncated = el("p", "md-note", en("Preview shows the beginning of this clip only."));
    truncated.setAttribute("translate", "yes");
    article.append(truncated);
  }
  body.append(article);

  const markdown = copyButton(en("Copy markdown"), "sheet-button", () => ask("content", { id: row.id }), hooks);
  const plain = copyButton(en("Copy plain text"), "sheet-button primary", async () => {
    plain.disabled = true;
    try {
      return await ask("markdownPlain", { id: row.id });
    } finally {
      plain.disabled = false;
    }
  }, hooks);
  const footer = el("div", "transform-footer");
  footer.append(el("span", "panel-hint", en("Ctrl Return copies · Esc closes")), markdown, plain);
  box.append(footer);
  own((event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      if (!plain.disabled) plain.click();
    }
  });
  article.focus();
}

// ---- View as table ----

/**
 * View as table: the clip's delimited text, every row as wide as the first.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function openCsvTable(row, hooks) {
  closePanel();
  const text = await ask("content", { id: row.id });
  const rows = typeof text === "string" && text !== "" ? parseCSV(text) : null;
  if (!Array.isArray(rows) || rows.length === 0) return hooks.note(en("That clip doesn't parse as a table"));
  const { box, body } = frame(en("View as table"));
  box.classList.add("table-panel");
  const wrap = el("div", "csv-wrap");
  wrap.tabIndex = 0;
  const table = personal("table", "csv-table");
  const width = rows[0].length;
  const line = (fields, tag) => {
    const tr = el("tr");
    for (let i = 0; i < width; i += 1) tr.append(el(tag, "", words(fields[i])));
    return tr;
  };
  const head = el("thead");
  head.append(line(rows[0], "th"));
  const rest = el("tbody");
  for (const fields of rows.slice(1)) rest.append(line(fields, "td"));
  table.append(head, rest);
  wrap.append(table);
  body.append(wrap);
  own(() => {});
  wrap.focus();
}

// ---- Regex tester ----

/** A module worker running the matcher; throws where the page may not start one. */
export function regexWorker() {
  return new Worker(new URL("./regexworker.js", import.meta.url), { type: "module" });
}

/**
 * Regex tester: the pattern tried on the clip's first 20,000 characters in a worker, which is
 * ended when a match takes longer than a second.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function openRegexTester(row, hooks) {
  closePanel();
  const text = await ask("content", { id: row.id });
  if (typeof text !== "string") return hooks.note(CANNOT_READ);
  const sample = text.length > REGEX_SAMPLE ? text.slice(0, REGEX_SAMPLE) : text;

  const { box, body } = frame(en("Regex tester"));
  box.classList.add("regex-panel");
  const field = el("input", "regex-pattern");
  field.type = "text";
  field.placeholder = en("Regular expression, e.g. \\d+|[A-Z]\\w+");
  field.setAttribute("aria-label", en("Regular expression"));
  field.spellcheck = false;
  field.autocomplete = "off";
  field.setAttribute("autocapitalize", "off");
  field.setAttribute("autocorrect", "off");
  const caseButton = el("button", "regex-case");
  caseButton.type = "button";
  caseButton.setAttribute("role", "checkbox");
  caseButton.setAttribute("aria-checked", "false");
  const caseTick = tick(false);
  caseButton.append(caseTick, el("span", "", en("Ignore case")));
  const status = el("div", "regex-status");
  status.setAttribute("aria-live", "polite");
  const options = el("div", "regex-options");
  options.append(caseButton, status);
  const shown = personal("pre", "regex-sample", sample);
  shown.tabIndex = 0;
  body.append(field, options, shown);

  let generation = 0;
  let ignoreCase = false;
  /** @type {Worker | null} */
  let worker = null;
  let workerReady = false;
  let busy = false;
  let deadline = 0;
  let wait = 0;

  const say = (text, groups) => {
    status.replaceChildren(text);
    if (groups?.length) status.append(personal("span", "regex-groups", `  ·  ${groups.join("  ")}`));
  };
  const paint = (ranges) => {
    const parts = [];
    let at = 0;
    for (const [start, end] of ranges) {
      if (!(end > start) || start < at) continue;
      if (start > at) parts.push(sample.slice(at, start));
      parts.push(el("mark", "regex-hit", sample.slice(start, end)));
      at = end;
    }
    if (at < sample.length) parts.push(sample.slice(at));
    shown.replaceChildren(...parts);
  };
  const endWorker = () => {
    worker?.terminate();
    worker = null;
    workerReady = false;
    busy = false;
    clearTimeout(deadline);
  };

  const replied = (reply) => {
    if (!reply || reply.generation !== generation) return;
    busy = false;
    clearTimeout(deadline);
    if (reply.invalid) {
      say(en("Invalid pattern"));
      paint([]);
      return;
    }
    const ranges = list(reply.ranges);
    const count = ranges.length;
    say(count === 0 ? en("No matches") : plural(count, en("%@ match"), en("%@ matches")), list(reply.groups));
    paint(ranges);
  };

  // A worker that cannot start (or load its script) leaves the run to its deadline.
  const startWorker = () => {
    let started;
    try {
      started = regexWorker();
    } catch (error) {
      warn("regex worker")(error);
      return null;
    }
    started.addEventListener("message", (event) => {
      if (worker !== started) return;
      if (event.data?.ready) {
        workerReady = true;
        if (busy) arm(generation, REGEX_DEADLINE_MS);
        return;
      }
      replied(event.data);
    });
    started.addEventListener("error", (event) => {
      warn("regex worker")(event.message || "the matcher did not start");
      started.terminate();
      if (worker === started) worker = null;
    });
    return started;
  };

  const arm = (mine, ms) => {
    clearTimeout(deadline);
    deadline = setTimeout(() => {
      if (mine !== generation || !busy) return;
      endWorker();
      say(en("That pattern took too long, so it was stopped after 1 second"));
      paint([]);
    }, ms);
  };

  const run = () => {
    clearTimeout(wait);
    generation += 1;
    if (busy) endWorker();
    const pattern = field.value;
    if (pattern === "") {
      say(en("Type a pattern"));
      paint([]);
      return;
    }
    worker ??= startWorker();
    busy = true;
    say(en("Finding matches"));
    // The second counts from when the worker can match; until then it has its start's deadline.
    arm(generation, workerReady ? REGEX_DEADLINE_MS : REGEX_START_MS);
    worker?.postMessage({ generation, pattern, ignoreCase, sample });
  };

  field.addEventListener("input", () => {
    clearTimeout(wait);
    wait = setTimeout(run, REGEX_WAIT_MS);
  });
  caseButton.addEventListener("click", () => {
    ignoreCase = !ignoreCase;
    caseButton.setAttribute("aria-checked", String(ignoreCase));
    setTick(caseTick, ignoreCase);
    run();
  });
  whenGone(box, () => {
    clearTimeout(wait);
    endWorker();
  });
  say(en("Type a pattern"));
  own(() => {});
  field.focus();
}
