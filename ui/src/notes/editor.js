// The note editor: Markdown in a plain text area under a format bar, lists that carry on with
// Return, Tab nesting, ready-made blocks, a "[[" list of notes to link, and an optional live
// reading beside it. The text functions are pure, so the node tests run them without a page.
import { iconElement } from "../kit/icons.js";
import { el, personal } from "../kit/dom.js";
import { en, fill, language, translateNow } from "../kit/l10n.js";
import { showMenu, wrapIndex } from "../kit/menus.js";

const PREVIEW_DELAY_MS = 250;
const BLUR_CLOSE_MS = 150;
const QUERY_LIMIT = 60;
// A query of at most 60 characters spans at most 120 UTF-16 units, plus the "[[".
const QUERY_LOOKBACK = 2 * QUERY_LIMIT + 2;
const LIST_EDGE = 8;
const LIST_LEFT_SHIFT = 12;
const LIST_BELOW = 22;
const LIST_ABOVE_GAP = 6;

/** @typedef {{text: string, start: number, end: number}} Edit */

/** The first marker that opens a line, in the order a line prefix takes them off. */
const LINE_MARKER = /^(?:#{1,6} |[-*+] \[[ xX]\] |[-*+] |\d+[.)] |> )/;
/** A list line up to the caret: indentation, then a marker (box, bullet, number or quote). */
const LIST_MARKER = /^([ \t]*)(?:([-*+]) \[[ xX]\] |([-*+]) |(\d+)([.)]) |> )/;

// lastIndexOf reads a negative start as 0, which would find a line end at the very start.
const lineStartOf = (text, at) => (at <= 0 ? 0 : text.lastIndexOf("\n", at - 1) + 1);
const lineEndOf = (text, at) => {
  const end = text.indexOf("\n", at);
  return end < 0 ? text.length : end;
};

/**
 * Puts `left` and `right` around the selection (or around the fallback when nothing is
 * selected); the selection becomes the text between them.
 * @param {string} text
 * @param {number} start
 * @param {number} end
 * @param {string} left
 * @param {string} right
 * @param {string} [fallback]
 * @returns {Edit}
 */
export function wrapEdit(text, start, end, left, right, fallback = "") {
  const inner = start === end ? fallback : text.slice(start, end);
  const from = start + left.length;
  return {
    text: text.slice(0, start) + left + inner + right + text.slice(end),
    start: from,
    end: from + inner.length,
  };
}

/**
 * Gives every line the selection touches the prefix, after taking off one marker it opens with.
 * @param {string} text
 * @param {number} start
 * @param {number} end
 * @param {string | ((index: number) => string)} prefix a text, or one by the line's index
 * @returns {Edit}
 */
export function prefixEdit(text, start, end, prefix) {
  const from = lineStartOf(text, start);
  // A selection that ends at the very start of a line touches nothing of that line.
  const last = end > start && text[end - 1] === "\n" ? end - 1 : end;
  const to = lineEndOf(text, Math.max(last, from));
  const lines = text.slice(from, to).split("\n");
  const changed = lines
    .map((line, index) => (typeof prefix === "function" ? prefix(index) : prefix) + line.replace(LINE_MARKER, ""))
    .join("\n");
  return { text: text.slice(0, from) + changed + text.slice(to), start: from, end: from + changed.length };
}

/**
 * Inserts a block: on a line blank up to a caret at its end it starts at that line's start,
 * elsewhere on a new line after the caret.
 * @param {string} text
 * @param {number} caret
 * @param {string} block
 * @param {number} [offset] where the caret lands inside the block; its end when absent
 * @returns {Edit}
 */
export function blockInsert(text, caret, block, offset) {
  const from = lineStartOf(text, caret);
  const blankBefore = /^\s*$/.test(text.slice(from, caret));
  const atLineEnd = caret === text.length || text[caret] === "\n";
  const [at, lead] = blankBefore && atLineEnd ? [from, ""] : [caret, "\n"];
  const blockStart = at + lead.length;
  const spot = blockStart + (offset ?? block.length);
  return { text: text.slice(0, at) + lead + block + text.slice(at), start: spot, end: spot };
}

/**
 * Return on a list line: the next item's marker, or the end of the list when the line holds
 * only its marker. Null when the line up to the caret opens with no list marker.
 * @param {string} text
 * @param {number} caret
 * @returns {Edit | null}
 */
export function carryOn(text, caret) {
  const from = lineStartOf(text, caret);
  const found = LIST_MARKER.exec(text.slice(from, caret));
  if (!found) return null;
  const to = lineEndOf(text, caret);
  if (text.slice(from + found[0].length, to).trim() === "") {
    return { text: text.slice(0, from) + text.slice(to), start: from, end: from };
  }
  const [, indent, boxed, bullet, number, delimiter] = found;
  let marker = "> ";
  if (boxed) marker = `${boxed} [ ] `;
  else if (bullet) marker = `${bullet} `;
  else if (number) marker = `${BigInt(number) + 1n}${delimiter} `;
  const added = "\n" + indent + marker;
  const spot = caret + added.length;
  return { text: text.slice(0, caret) + added + text.slice(caret), start: spot, end: spot };
}

/**
 * Tab and Shift Tab on the caret's line: two spaces in, or two spaces (or one tab) out.
 * @param {string} text
 * @param {number} caret
 * @param {boolean} out
 * @returns {Edit}
 */
export function indentLine(text, caret, out) {
  const from = lineStartOf(text, caret);
  if (!out) {
    return { text: text.slice(0, from) + "  " + text.slice(from), start: caret + 2, end: caret + 2 };
  }
  const cut = text.startsWith("  ", from) ? 2 : text[from] === "\t" ? 1 : 0;
  const spot = Math.max(from, caret - cut);
  return { text: text.slice(0, from) + text.slice(from + cut), start: spot, end: spot };
}

/**
 * The text after an unclosed "[[" right before the caret, or null when the link list should close.
 * @param {string} text
 * @param {number} caret
 * @returns {string | null}
 */
export function linkQuery(text, caret) {
  const before = text.slice(Math.max(0, caret - QUERY_LOOKBACK), caret);
  const found = /\[\[([^[\]\r\n]*)$/.exec(before);
  if (!found || [...found[1]].length > QUERY_LIMIT) return null;
  return found[1];
}

/**
 * Picks a link: "[[" + title + "]]" in place of the "[[" and the query before the caret, without
 * doubling a "]]" that follows the caret.
 * @param {string} text
 * @param {number} caret
 * @param {string} query the text between the "[[" and the caret
 * @param {string} title
 * @returns {Edit}
 */
export function linkPick(text, caret, query, title) {
  const from = caret - query.length - 2;
  const rest = text.startsWith("]]", caret) ? caret + 2 : caret;
  const link = `[[${title}]]`;
  const spot = from + link.length;
  return { text: text.slice(0, from) + link + text.slice(rest), start: spot, end: spot };
}

/**
 * Today's date as the user's language writes it: day, month name, year.
 * @param {Date} [when]
 */
export function todayText(when = new Date()) {
  const options = { day: "numeric", month: "long", year: "numeric" };
  try {
    return new Intl.DateTimeFormat(language() || undefined, options).format(when);
  } catch {
    return new Intl.DateTimeFormat(undefined, options).format(when);
  }
}

const fence = (language, lines) => ["```" + language, ...lines, "```"].join("\n");

/** The fixed entries of "Insert a block": title and text (a line end follows when inserted). */
export const BLOCKS = [
  [en("Callout"), "> [!note] Title\n> Text"],
  [en("Toggle"), "<details>\n<summary>Title</summary>\n\nHidden text\n</details>"],
  [en("Table of contents"), "[TOC]"],
  ["Chart", fence("chart", ["type: bar", "title: Chart", "| Label | Value |", "| --- | --- |", "| A | 3 |", "| B | 5 |"])],
  [en("Flowchart (Mermaid)"), fence("mermaid", ["flowchart LR", "  A[Start] --> B[Next step]"])],
];

const TABLE = "| Column | Column |\n| --- | --- |\n|  |  |\n";

/**
 * The format bar, in order. Each edit maps (text, start, end) to an Edit.
 * @type {{title: string, face: string, icon?: string, keys?: string, key?: string,
 *   edit: (text: string, start: number, end: number) => Edit}[]}
 */
export const FORMATS = [
  { title: en("Heading 1"), face: "H1", edit: (t, s, e) => prefixEdit(t, s, e, "# ") },
  { title: en("Heading 2"), face: "H2", edit: (t, s, e) => prefixEdit(t, s, e, "## ") },
  { title: en("Heading 3"), face: "H3", edit: (t, s, e) => prefixEdit(t, s, e, "### ") },
  { title: en("Bold"), tip: en("Bold (Ctrl B)"), face: "B", key: "b", edit: (t, s, e) => wrapEdit(t, s, e, "**", "**", "bold") },
  { title: en("Italic"), tip: en("Italic (Ctrl I)"), face: "I", key: "i", edit: (t, s, e) => wrapEdit(t, s, e, "*", "*", "italic") },
  { title: en("Strikethrough"), face: "S", edit: (t, s, e) => wrapEdit(t, s, e, "~~", "~~", "struck") },
  { title: en("Highlight"), face: "==", edit: (t, s, e) => wrapEdit(t, s, e, "==", "==", "marked") },
  { title: en("Inline code"), icon: "code", edit: (t, s, e) => wrapEdit(t, s, e, "`", "`", "code") },
  // The icon set has no list drawing; lines flush left read as one.
  { title: en("Bulleted list"), icon: "justify-left", edit: (t, s, e) => prefixEdit(t, s, e, "- ") },
  { title: en("Numbered list"), icon: "number", edit: (t, s, e) => prefixEdit(t, s, e, (i) => `${i + 1}. `) },
  { title: en("Checklist"), icon: "checkmark", edit: (t, s, e) => prefixEdit(t, s, e, "- [ ] ") },
  { title: en("Quote"), icon: "paperclip", edit: (t, s, e) => prefixEdit(t, s, e, "> ") },
  { title: en("Code block"), icon: "curly", edit: (t, s, e) => blockInsert(t, e, "```\n\n```\n", 4) },
  { title: en("Link"), tip: en("Link (Ctrl K)"), icon: "link", key: "k", edit: (t, s, e) => wrapEdit(t, s, e, "[", "](https://)", "link text") },
  { title: en("Link to a note"), icon: "note", edit: (t, s, e) => wrapEdit(t, s, e, "[[", "]]") },
  { title: en("Table"), icon: "grid", edit: (t, s, e) => blockInsert(t, e, TABLE, 2) },
  { title: en("Divider"), icon: "rows", edit: (t, s, e) => blockInsert(t, e, "---\n") },
];

/**
 * Where the caret of a text area is, in the window's coordinates, measured with a hidden copy
 * of the area that holds the text up to the caret and a zero-width marker.
 * @param {HTMLTextAreaElement} area
 * @param {number} caret
 * @returns {{left: number, top: number, bottom: number}}
 */
function caretPoint(area, caret) {
  const style = getComputedStyle(area);
  const mirror = document.createElement("div");
  for (const name of [
    "fontFamily", "fontSize", "fontWeight", "fontStyle", "fontVariant", "fontStretch", "lineHeight",
    "letterSpacing", "wordSpacing", "textTransform", "textIndent", "tabSize", "whiteSpace", "wordWrap",
    "overflowWrap", "wordBreak", "paddingTop", "paddingRight", "paddingBottom", "paddingLeft",
    "borderTopWidth", "borderRightWidth", "borderBottomWidth", "borderLeftWidth", "borderTopStyle",
    "borderRightStyle", "borderBottomStyle", "borderLeftStyle", "direction",
  ]) {
    mirror.style[name] = style[name];
  }
  const box = area.getBoundingClientRect();
  const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  Object.assign(mirror.style, {
    position: "fixed", visibility: "hidden", overflow: "hidden", boxSizing: "content-box",
    left: `${box.left}px`, top: `${box.top}px`, height: "auto", borderColor: "transparent",
    // The same inner width: the area's client width is its padding box without a scroll bar.
    width: `${area.clientWidth - padding}px`,
  });
  if (style.whiteSpace === "normal" || style.whiteSpace === "") mirror.style.whiteSpace = "pre-wrap";
  mirror.textContent = area.value.slice(0, caret);
  const marker = document.createElement("span");
  marker.textContent = "\u200b";
  mirror.append(marker);
  document.body.append(mirror);
  const spot = marker.getBoundingClientRect();
  mirror.remove();
  return {
    left: spot.left - area.scrollLeft,
    top: spot.top - area.scrollTop,
    bottom: spot.bottom - area.scrollTop,
  };
}

/**
 * The link list's place: 12 px left of the caret within the window's edges, below the caret,
 * or above it when it would run past the bottom.
 * @param {{left: number, top: number, bottom: number}} caret
 * @param {{width: number, height: number}} size
 * @param {{width: number, height: number}} view
 */
export function typeaheadPosition(caret, size, view) {
  const left = Math.max(LIST_EDGE, Math.min(caret.left - LIST_LEFT_SHIFT, view.width - LIST_EDGE - size.width));
  let top = caret.top + LIST_BELOW;
  if (top + size.height > view.height - LIST_EDGE) top = caret.top - LIST_ABOVE_GAP - size.height;
  return { left, top };
}

/**
 * The note editor.
 * @param {{text: string, noteId: () => (string | null), sideBySide: boolean,
 *   colors: () => object, ask: (method: string, params?: object) => Promise<unknown>,
 *   onChange: (text: string) => void, onLeave: () => void,
 *   drawPreview: (blocks: unknown[]) => Node[]}} options
 */
export function createEditor(options) {
  const edit = el("div", "nb-edit");
  const bar = el("div", "nb-format");
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", en("Format"));
  const area = /** @type {HTMLTextAreaElement} */ (el("textarea", "nb-editor"));
  area.spellcheck = true;
  area.placeholder = en("Write in Markdown: # for a heading, - [ ] for a task, [[ to link a note");
  area.setAttribute("aria-label", en("Note text"));
  area.setAttribute("translate", "no");
  area.value = options.text ?? "";
  edit.append(bar, area);

  let live = null;
  let element = edit;
  if (options.sideBySide) {
    element = el("div", "nb-split");
    live = personal("div", "nb-read nb-split-read");
    element.append(edit, live);
  }

  let alive = true;
  let previewTimer = 0;
  let previewAsked = 0;
  let linkAsked = 0;
  let blurTimer = 0;
  /** @type {{element: HTMLElement, rows: {title: string, row: HTMLElement}[], lit: number, query: string} | null} */
  let list = null;

  function changed() {
    options.onChange?.(area.value);
    schedulePreview();
  }

  let applying = false;

  /**
   * Puts an edit's text in place. Only the part that differs is typed over, as the browser's own
   * insertion, so Ctrl Z still undoes it; setting the value would drop the whole undo history.
   * @param {Edit} next
   */
  function apply(next) {
    const old = area.value;
    const wanted = next.text;
    area.focus();
    const most = Math.min(old.length, wanted.length);
    let head = 0;
    while (head < most && old[head] === wanted[head]) head++;
    let tail = 0;
    while (tail < most - head && old[old.length - 1 - tail] === wanted[wanted.length - 1 - tail]) tail++;
    if (old !== wanted) {
      area.setSelectionRange(head, old.length - tail);
      applying = true;
      let typed = false;
      try {
        typed = document.execCommand("insertText", false, wanted.slice(head, wanted.length - tail));
      } finally {
        applying = false;
      }
      if (!typed || area.value !== wanted) area.value = wanted;
    }
    area.setSelectionRange(next.start, next.end);
    changed();
  }

  function schedulePreview(delay = PREVIEW_DELAY_MS) {
    if (!live) return;
    clearTimeout(previewTimer);
    previewTimer = setTimeout(refreshPreview, delay);
  }

  async function refreshPreview() {
    const asked = ++previewAsked;
    let blocks;
    try {
      blocks = await options.ask("notePreview", { content: area.value, colors: options.colors?.() });
    } catch {
      return;
    }
    // A failure, a later question or a closed editor leaves the live half as it is.
    if (!alive || asked !== previewAsked || !Array.isArray(blocks)) return;
    let nodes;
    try {
      nodes = options.drawPreview(blocks);
    } catch {
      return;
    }
    const scroll = live.scrollTop;
    live.replaceChildren(...nodes);
    live.scrollTop = scroll;
  }

  // ---- the "[[" link list ----

  function closeList() {
    linkAsked++;
    list?.element.remove();
    list = null;
  }

  function light(index) {
    if (!list) return;
    list.lit = index;
    list.rows.forEach(({ row }, i) => {
      row.classList.toggle("lit", i === index);
      row.setAttribute("aria-selected", String(i === index));
    });
    list.rows[index]?.row.scrollIntoView({ block: "nearest" });
  }

  function pick(index) {
    const chosen = list?.rows[index];
    if (!chosen) return;
    const { query } = list;
    const caret = area.selectionStart;
    closeList();
    if (linkQuery(area.value, caret) !== query) return;
    apply(linkPick(area.value, caret, query, chosen.title));
  }

  async function checkLink() {
    const caret = area.selectionStart;
    const query = area.selectionStart === area.selectionEnd ? linkQuery(area.value, caret) : null;
    if (query === null) {
      closeList();
      return;
    }
    const asked = ++linkAsked;
    let answer;
    try {
      answer = await options.ask("noteLinkChoices", { query, id: options.noteId?.() ?? null });
    } catch {
      answer = null;
    }
    if (!alive || asked !== linkAsked) return;
    if (!Array.isArray(answer)) {
      closeList();
      return;
    }
    const wanted = query.trim();
    const rows = answer
      .filter((choice) => choice && typeof choice.title === "string")
      .map((choice) => ({ title: choice.title, fresh: false }));
    const known = wanted.toLowerCase();
    if (wanted && !rows.some((row) => row.title.toLowerCase() === known)) rows.push({ title: wanted, fresh: true });
    if (rows.length === 0) {
      closeList();
      return;
    }
    showList(query, rows);
  }

  function showList(query, rows) {
    list?.element.remove();
    const box = el("div", "menu nb-typeahead");
    box.setAttribute("role", "listbox");
    box.setAttribute("aria-label", en("Link to a note"));
    box.append(el("div", "menu-title", en("Link to a note")));
    const drawn = rows.map(({ title, fresh }, index) => {
      const row = el("div", "menu-item");
      row.setAttribute("role", "option");
      const tile = el("span", "menu-tile");
      const svg = iconElement(fresh ? "plus" : "note");
      if (svg) tile.append(svg);
      const words = fresh ? el("span", "menu-words", fill(en('New note "%@"'), [title])) : personal("span", "menu-words", title);
      row.append(tile, words);
      // A press picks without taking the focus from the text area.
      row.addEventListener("mousedown", (event) => {
        event.preventDefault();
        pick(index);
      });
      box.append(row);
      return { title, row };
    });
    list = { element: box, rows: drawn, lit: 0, query };
    box.style.position = "fixed";
    box.style.left = "0px";
    box.style.top = "0px";
    document.body.append(box);
    translateNow(box);
    light(0);
    const spot = typeaheadPosition(
      caretPoint(area, area.selectionStart),
      { width: box.offsetWidth, height: box.offsetHeight },
      { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight },
    );
    box.style.left = `${spot.left}px`;
    box.style.top = `${spot.top}px`;
  }

  // ---- keys ----

  function listKey(event) {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      light(wrapIndex(list.lit, event.key === "ArrowDown" ? 1 : -1, list.rows.length));
    } else if (event.key === "Enter" || event.key === "Tab") {
      pick(list.lit);
    } else if (event.key === "Escape") {
      closeList();
    } else {
      return false;
    }
    return true;
  }

  function runFormat(format) {
    apply(format.edit(area.value, area.selectionStart, area.selectionEnd));
  }

  area.addEventListener("keydown", (event) => {
    if (event.isComposing) return;
    const plain = !event.altKey && !event.metaKey;
    if (list && plain && !event.ctrlKey && !event.shiftKey && listKey(event)) {
      // Esc closes the list only: the page must not also stop editing.
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if (plain && event.ctrlKey && !event.shiftKey) {
      const format = FORMATS.find((f) => f.key === event.key.toLowerCase());
      if (format) {
        event.preventDefault();
        runFormat(format);
      }
      return;
    }
    if (!plain || event.ctrlKey) return;
    if (event.key === "Enter" && !event.shiftKey) {
      if (area.selectionStart !== area.selectionEnd) return;
      const next = carryOn(area.value, area.selectionStart);
      if (!next) return;
      event.preventDefault();
      apply(next);
    } else if (event.key === "Tab") {
      event.preventDefault();
      const start = area.selectionStart;
      const end = area.selectionEnd;
      const next = indentLine(area.value, start, event.shiftKey);
      const moved = next.text.length - area.value.length;
      // A selection keeps its extent; its end moves with the line's text.
      apply({ text: next.text, start: next.start, end: Math.max(next.start, end + moved) });
    }
  });

  area.addEventListener("input", () => {
    if (applying) return;
    changed();
    checkLink();
  });
  area.addEventListener("blur", () => {
    options.onLeave?.();
    clearTimeout(blurTimer);
    blurTimer = setTimeout(() => {
      if (document.activeElement !== area) closeList();
    }, BLUR_CLOSE_MS);
  });

  // ---- the format bar ----

  const keepFocus = (button) => button.addEventListener("mousedown", (event) => event.preventDefault());
  for (const format of FORMATS) {
    const button = el("button", "nb-format-button");
    button.type = "button";
    const title = format.tip ?? format.title;
    button.title = title;
    button.setAttribute("aria-label", title);
    const svg = format.icon ? iconElement(format.icon) : null;
    // A face is a letter drawn as the format looks ("B", "H1"), not a word.
    if (svg) button.append(svg);
    else button.append(personal("span", "", format.face));
    button.dataset.face = format.face ?? format.icon;
    keepFocus(button);
    button.addEventListener("click", () => runFormat(format));
    bar.append(button);
  }
  const insert = el("button", "nb-format-button nb-insert");
  insert.type = "button";
  insert.title = en("Insert a block");
  insert.setAttribute("aria-label", en("Insert a block"));
  insert.append(iconElement("plus") ?? "", ` ${en("Insert")}`);
  keepFocus(insert);
  insert.addEventListener("click", () => openBlocks());
  bar.append(insert);

  let blocksAsked = 0;
  async function openBlocks() {
    const asked = ++blocksAsked;
    const start = area.selectionStart;
    const end = area.selectionEnd;
    let templates;
    try {
      templates = await options.ask("noteBlockTemplates", {});
    } catch {
      return;
    }
    if (!alive || asked !== blocksAsked || !templates || typeof templates !== "object") return;
    const place = (block) => () => apply(blockInsert(area.value, end, block + "\n"));
    const listed = (entries) => (Array.isArray(entries) ? entries : [])
      .filter((entry) => entry && typeof entry.title === "string" && typeof entry.block === "string");
    const items = BLOCKS.map(([label, block]) => ({ label, action: place(block) }));
    items.push({
      label: en("Today's date"),
      action() {
        const date = todayText();
        const text = area.value;
        apply({ text: text.slice(0, start) + date + text.slice(start), start: start + date.length, end: end + date.length });
      },
    });
    items.push({ separator: true });
    for (const form of listed(templates.forms)) items.push({ label: fill(en("Form: %@"), [form.title]), names: true, action: place(form.block) });
    items.push({ separator: true });
    for (const button of listed(templates.buttons)) items.push({ label: fill(en("Button: %@"), [button.title]), names: true, action: place(button.block) });
    showMenu(insert, items);
  }

  if (live) schedulePreview(0);

  return {
    element,
    textarea: area,
    focus() {
      area.focus();
    },
    caretToLine(line) {
      const lines = area.value.split("\n");
      const index = Math.max(0, Math.min(Number(line) || 0, lines.length - 1));
      let at = 0;
      for (let i = 0; i < index; i++) at += lines[i].length + 1;
      area.focus();
      area.setSelectionRange(at, at);
      // Wrapped lines make the line's place unknowable by counting: measure it.
      const inside = caretPoint(area, at).top + area.scrollTop - area.getBoundingClientRect().top;
      area.scrollTop = Math.max(0, inside - area.clientHeight / 3);
    },
    setText(text) {
      if (text === area.value) return;
      const start = area.selectionStart;
      const end = area.selectionEnd;
      area.value = text;
      area.setSelectionRange(Math.min(start, text.length), Math.min(end, text.length));
      schedulePreview();
    },
    destroy() {
      alive = false;
      clearTimeout(previewTimer);
      clearTimeout(blurTimer);
      closeList();
      element.remove();
    },
  };
}
