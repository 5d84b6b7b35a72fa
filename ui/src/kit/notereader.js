// Stand-in for the note reader until its own module lands: the same exports, a small subset of the
// drawing (headings, paragraphs, items with ticks, code, the links section). Text only, no href.
import { el, personal } from "./dom.js";

const list = (v) => (Array.isArray(v) ? v : []);
const words = (v) => (typeof v === "string" ? v : "");

/** @param {string} file */
export function notePictureUrl(file) {
  const shell = globalThis.__QUILLMOOR__;
  const name = "notepic-" + words(file);
  return shell ? shell.core.convertFileSrc(name, "qmitem") : "/items/" + encodeURIComponent(name);
}

function spanNode(span, actions) {
  let node = document.createTextNode(words(span?.text));
  for (const [flag, tag] of [["code", "code"], ["bold", "strong"], ["italic", "em"], ["strike", "s"], ["highlight", "mark"]]) {
    if (span?.[flag] !== true) continue;
    const outer = document.createElement(tag);
    outer.append(node);
    node = outer;
  }
  if (words(span?.note)) {
    const link = el("span", "nb-note-link");
    link.append(node);
    link.addEventListener("click", () => actions?.openNote?.(span.note));
    node = link;
  } else if (words(span?.link)) {
    const link = el("span", "nb-web-link");
    link.title = span.link;
    link.append(node);
    link.addEventListener("click", () => {
      const url = span.link.trim();
      if (/^https?:\/\//i.test(url)) actions?.openUrl?.(url.replace(/^[a-z]+/i, (s) => s.toLowerCase()));
    });
    node = link;
  }
  return node;
}

function withSpans(element, spans, actions) {
  for (const span of list(spans)) element.append(spanNode(span, actions));
  return element;
}

/**
 * @param {object[]} blocks
 * @param {{actions?: object, lines?: boolean}} [options]
 * @returns {Node[]}
 */
export function drawBlocks(blocks, options = {}) {
  const actions = options.actions;
  const drawn = [];
  for (const b of list(blocks)) {
    let node = null;
    if (b?.kind === "heading") node = withSpans(el(`h${Math.min(6, Math.max(1, Number(b.level) || 1))}`, "nb-h"), b.spans, actions);
    else if (b?.kind === "text") node = withSpans(el("p", "nb-p"), b.spans, actions);
    else if (b?.kind === "blank") node = el("div", "nb-gap");
    else if (b?.kind === "item") {
      node = el("div", b.checked === true ? "nb-item done" : "nb-item");
      if (b.marker === "task") {
        const tick = el("button", b.checked === true ? "nb-check on" : "nb-check");
        tick.type = "button";
        tick.title = b.checked === true ? "Mark not done" : "Mark done";
        if (actions?.flip) tick.addEventListener("click", () => actions.flip({ task: b.line }));
        node.append(tick);
      } else node.append(el("span", "nb-marker", b.marker === "number" ? words(b.number) || "1." : "•"));
      node.append(withSpans(el("span", "nb-item-words"), b.spans, actions));
    } else if (b?.kind === "code") {
      node = personal("div", "nb-code");
      node.append(el("div", "nb-code-top", words(b.language) || "Code"), personal("pre", "nb-code-body", words(b.text)));
    } else if (b?.kind === "rule") node = el("hr", "nb-rule");
    else if (b) node = personal("p", "nb-p", words(b.text) || list(b.spans).map((s) => words(s?.text)).join(""));
    if (!node) continue;
    if (options.lines && Number.isInteger(b.line)) node.dataset.line = String(b.line);
    drawn.push(node);
  }
  return drawn;
}

/**
 * @param {object} note the `noteGet` answer
 * @param {object} actions
 * @returns {HTMLElement}
 */
export function drawReading(note, actions) {
  const article = personal("article", "nb-read");
  const blocks = list(note?.blocks);
  article.append(...drawBlocks(blocks, { actions, lines: true }));
  if (blocks.every((b) => b?.kind === "blank")) article.append(el("p", "nb-hint", "Empty note. Double-click or press Ctrl E to write."));
  const links = note?.links ?? {};
  const section = el("section", "nb-links");
  for (const [title, entries] of [["Links to", links.linksTo], ["Linked from", links.linkedFrom], ["Mentioned in", links.mentionedIn]]) {
    if (list(entries).length === 0) continue;
    const row = el("div", "nb-links-row");
    for (const entry of list(entries)) {
      const chip = personal("button", entry.id ? "nb-link-chip" : "nb-link-chip missing", words(entry.title));
      chip.type = "button";
      chip.title = entry.id ? `Open ${entry.title}` : `Make "${entry.title}"`;
      chip.addEventListener("click", () => actions?.openNote?.(entry.title));
      row.append(chip);
    }
    section.append(el("div", "nb-links-title", title), row);
  }
  if (section.childElementCount) article.append(section);
  article.addEventListener("dblclick", (event) => {
    if (event.target instanceof Element && event.target.closest("button, .nb-note-link, .nb-web-link")) return;
    const line = event.target instanceof Element ? event.target.closest("[data-line]")?.dataset.line : undefined;
    actions?.edit?.(Number(line ?? 0));
  });
  return article;
}
