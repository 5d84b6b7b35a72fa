// The note reader: the host's note blocks drawn element by element. Whatever a person wrote reaches
// the page only as text nodes; links are elements with click handlers and never carry an address the
// webview could follow; the only pictures are the host's own `data:image/` drawings and note pictures
// from the app's picture scheme.
//
// Without options the blocks take the Markdown preview's plain look (nothing clickable, nothing
// loaded). With options they are drawn as the Notes window reads them.
import { inApp } from "../bridge.js";
import { el, personal } from "./dom.js";
import { iconElement } from "./icons.js";
import { en, fill } from "./l10n.js";

const list = (value) => (Array.isArray(value) ? value : []);
const words = (value) => (typeof value === "string" ? value : "");
const lineOf = (value) => (Number.isInteger(value) && value >= 0 ? value : null);

/** Embedded notes are drawn this many levels deep at most, whatever the host sends. */
export const EMBED_DEPTH = 3;
const TOO_DEEP = en("Embeds show at most three notes deep.");
const EMPTY_HINT = en("Empty note. Double-click or press Ctrl E to write.");

/**
 * The page address of a note picture, served by the app's picture scheme.
 * @param {string} file the picture's file name
 * @returns {string}
 */
export function notePictureUrl(file) {
  const name = "notepic-" + file;
  if (inApp()) return globalThis.__QUILLMOOR__.core.convertFileSrc(name, "qmitem");
  return "/" + encodeURIComponent(name);
}

/**
 * The address a web link may open: http(s) in any case, its scheme lower-cased (the shell takes
 * only lower case); null for every other address.
 * @param {string} address
 * @returns {string | null}
 */
export function webAddress(address) {
  const found = /^(https?):\/\//i.exec(words(address));
  return found ? found[1].toLowerCase() + address.slice(found[1].length) : null;
}

// An element of the page's own words, translated even inside a note's untranslated reading.
// A text whose value is a name (a picture's, a note's): the name is not looked up.
function names(element) {
  element.dataset.l10n = "names";
  return element;
}

function ours(tag, className, text) {
  const e = el(tag, className, text);
  e.setAttribute("translate", "yes");
  return e;
}

function button(className, label) {
  const b = ours("button", className);
  b.type = "button";
  if (label) {
    b.title = label;
    b.setAttribute("aria-label", label);
  }
  return b;
}

// Runs `work` on click while the button waits for it, so a second click cannot send it twice.
function pressWith(b, work) {
  b.addEventListener("click", async (event) => {
    event.stopPropagation();
    if (b.disabled) return;
    b.disabled = true;
    try {
      await work();
    } catch {
      // The page reports its own failures; the reader only gives the button back.
    } finally {
      b.disabled = false;
    }
  });
}

// A tick box, ticked with the checkmark when on.
function setTick(box, on) {
  box.classList.toggle("on", on);
  const mark = on ? iconElement("checkmark") : null;
  box.replaceChildren(...(mark ? [mark] : []));
  return box;
}

// ---- spans ----

function wrapFlags(span) {
  let node = document.createTextNode(words(span?.text));
  const wrap = (flag, tag) => {
    if (span?.[flag] !== true) return;
    const outer = document.createElement(tag);
    outer.append(node);
    node = outer;
  };
  wrap("code", "code");
  wrap("bold", "strong");
  wrap("italic", "em");
  wrap("strike", "s");
  wrap("highlight", "mark");
  return node;
}

// A link the webview cannot follow: a span playing a link, run by click or Enter.
function linkSpan(className, follow) {
  const link = el("span", className);
  link.setAttribute("role", "link");
  link.tabIndex = 0;
  link.addEventListener("click", (event) => {
    event.preventDefault();
    event.stopPropagation();
    follow();
  });
  link.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    follow();
  });
  return link;
}

function spanNode(span, view) {
  const node = wrapFlags(span);
  if (!view) {
    // The preview: a link is only titled with where it points.
    const target = words(span?.link) || words(span?.note);
    if (!target) return node;
    const link = el("span", "md-link");
    link.title = target;
    link.append(node);
    return link;
  }
  const note = words(span?.note);
  const address = words(span?.link);
  let link;
  if (note) {
    link = linkSpan("nb-note-link", () => view.actions?.openNote?.(note));
  } else if (address) {
    link = linkSpan("nb-web-link", () => {
      const open = webAddress(address);
      if (open) view.actions?.openUrl?.(open);
    });
    link.title = address;
  } else {
    return node;
  }
  link.append(node);
  return link;
}

function withSpans(element, spans, view) {
  for (const span of list(spans)) element.append(spanNode(span, view));
  return element;
}

// ---- the Markdown preview's look ----

const PREVIEW = {
  heading: (b) => withSpans(el(headingTag(b), "nb-h"), b.spans),
  text: (b) => withSpans(el("p", "nb-p"), b.spans),
  blank: () => el("div", "nb-gap"),
  item: (b) => {
    const task = b.marker === "task";
    const item = el("div", task && b.checked === true ? "nb-item done" : "nb-item");
    item.style.marginLeft = itemIndent(b);
    if (task) item.append(setTick(el("span", "nb-check"), b.checked === true));
    else item.append(el("span", "nb-marker", markerText(b)));
    item.append(withSpans(el("span", "nb-item-words"), b.spans));
    return item;
  },
  quote: (b) => {
    const kind = words(b.callout);
    const quote = el("blockquote", quoteClasses(b));
    quote.style.marginLeft = quoteIndent(b);
    if (kind) quote.append(el("span", "nb-callout-kind", kind));
    return withSpans(quote, b.spans);
  },
  toggle: (b) => {
    const p = el("p", "nb-p");
    p.append(withSpans(el("strong"), b.spans));
    return p;
  },
  code: (b) => {
    const code = personal("div", "nb-code");
    if (words(b.language)) code.append(el("div", "nb-code-top", b.language));
    code.append(el("pre", "nb-code-body", words(b.text)));
    return code;
  },
  maths: (b) => personal("pre", "nb-maths", words(b.text)),
  rule: () => el("hr", "nb-rule"),
  image: (b) => (words(b.alt) ? el("p", "nb-p md-picture", b.alt) : null),
  table: (b) => tableOf(b, null),
  properties: (b) => propertiesOf(b, el),
  toc: (b) => {
    const toc = el("nav", "nb-toc");
    for (const heading of list(b.headings)) {
      const line = el("div", "md-toc-line", words(heading?.title));
      line.style.marginLeft = tocIndent(heading);
      toc.append(line);
    }
    return toc;
  },
};

function headingTag(b) {
  return `h${Math.min(6, Math.max(1, Math.trunc(Number(b.level)) || 1))}`;
}
const itemIndent = (b) => `${(Number(b.depth) || 0) * 22 + (Number(b.quote) || 0) * 14}px`;
const quoteIndent = (b) => `${Math.max(0, (Number(b.depth) || 0) - 1) * 14}px`;
const tocIndent = (h) => `${Math.max(0, (Number(h?.level) || 1) - 1) * 14}px`;
const markerText = (b) => (b.marker === "number" ? words(b.number) || "1." : "•");

function quoteClasses(b) {
  const kind = words(b.callout);
  const classes = ["nb-quote"];
  if (kind) classes.push("callout", kind.toLowerCase().replace(/\s+/g, "-"));
  return classes.join(" ");
}

function propertiesOf(b, make) {
  const props = make("dl", "nb-props");
  for (const item of list(b.items)) props.append(el("dt", "", words(item?.key)), el("dd", "", words(item?.value)));
  return props;
}

// A cell's raw text that starts with a tick box: whether it is ticked and the words after it.
function cellTick(raw) {
  const found = /^\[([ xX])\]/.exec(words(raw));
  return found ? { on: found[1] !== " ", rest: raw.slice(3).trimStart() } : null;
}

function tableOf(b, view) {
  const wrap = el("div", "nb-table-wrap");
  const table = (view ? personal : el)("table", "nb-table");
  const lines = list(b.lines);
  const raws = list(b.cells);
  list(b.rows).forEach((cells, row) => {
    const tr = el("tr");
    const line = lineOf(lines[row]);
    if (view?.lines && line !== null) tr.dataset.line = String(line);
    list(cells).forEach((cell, column) => {
      const tick = view && row > 0 ? cellTick(list(raws[row])[column]) : null;
      const td = el(row === 0 ? "th" : "td");
      if (!tick) {
        tr.append(withSpans(td, cell, view));
        return;
      }
      const box = setTick(button("nb-check", tick.on ? en("Done") : en("Not done")), tick.on);
      const flip = view.actions?.flip;
      if (flip && line !== null) pressWith(box, () => flip({ cell: [line, column] }));
      else box.disabled = true;
      td.append(box, document.createTextNode(tick.rest ? " " + tick.rest : ""));
      tr.append(td);
    });
    table.append(tr);
  });
  wrap.append(table);
  return wrap;
}

// ---- the Notes reading ----

const TONES = { comment: "tk-com", string: "tk-str", number: "tk-num", keyword: "tk-kw", key: "tk-key" };

// The code's text with its coloured runs; runs out of order, overlapping or out of range stay plain.
function colouredCode(text, spans) {
  const body = personal("pre", "nb-code-body");
  const runs = list(spans)
    .filter((s) => Number.isInteger(s?.start) && Number.isInteger(s?.end) && Object.hasOwn(TONES, s?.tone))
    .sort((a, b) => a.start - b.start);
  let at = 0;
  for (const run of runs) {
    if (run.start < at || run.end <= run.start || run.end > text.length) continue;
    if (run.start > at) body.append(document.createTextNode(text.slice(at, run.start)));
    body.append(el("span", TONES[run.tone], text.slice(run.start, run.end)));
    at = run.end;
  }
  if (at < text.length) body.append(document.createTextNode(text.slice(at)));
  return body;
}

function codeCard(b, view) {
  const text = words(b.text);
  const card = el("div", "nb-code");
  const top = el("div", "nb-code-top");
  top.append(words(b.language) ? personal("span", "nb-code-language", b.language) : ours("span", "nb-code-language", en("Code")));
  const copy = view.actions?.copyCode;
  if (copy) {
    const copier = button("nb-code-copy", en("Copy the code"));
    copier.append(iconElement("copy"));
    pressWith(copier, () => copy(text));
    top.append(copier);
  }
  card.append(top, colouredCode(text, b.spans));
  return card;
}

function hostFigure(b) {
  // The alternative text is the page's own word, so it is translated.
  const figure = ours("figure", b.language === "chart" ? "nb-figure chart" : "nb-figure");
  const img = document.createElement("img");
  img.alt = b.language === "chart" ? en("Chart") : en("Diagram");
  img.src = b.picture;
  figure.append(img);
  return figure;
}

const FIELD_TYPES = { number: "number", date: "date", email: "email", url: "url", phone: "tel" };

// One form field: its element and how to read its answer.
function formField(field) {
  const kind = words(field?.kind);
  const options = list(field?.options).map(words);
  if (kind === "long") {
    const area = personal("textarea", "nb-form-input set-input");
    area.rows = 3;
    return { input: area, answer: () => area.value };
  }
  if (kind === "choice") {
    const select = personal("select", "nb-form-input set-input");
    for (const option of ["", ...options]) select.append(el("option", "", option));
    for (const [i, option] of [...select.options].entries()) option.value = i === 0 ? "" : options[i - 1];
    return { input: select, answer: () => select.value };
  }
  if (kind === "multi" || kind === "checkbox") {
    const tickOf = (option) => {
      const label = personal("label", "nb-form-tick");
      const tick = document.createElement("input");
      tick.type = "checkbox";
      label.append(tick);
      if (option) label.append(document.createTextNode(option));
      return { label, tick, option };
    };
    if (kind === "checkbox") {
      const one = tickOf("");
      return { input: one.label, answer: () => (one.tick.checked ? en("Yes") : en("No")) };
    }
    const box = el("div", "nb-form-multi");
    const ticks = options.map(tickOf);
    box.append(...ticks.map((t) => t.label));
    return { input: box, answer: () => ticks.filter((t) => t.tick.checked).map((t) => t.option).join(", ") };
  }
  if (kind === "rating") {
    const stars = el("div", "nb-form-stars");
    let value = 0;
    const buttons = [1, 2, 3, 4, 5].map((n) => {
      const star = button("nb-star", `${n} of 5`);
      star.append(iconElement("star"));
      star.addEventListener("click", (event) => {
        event.stopPropagation();
        value = n;
        buttons.forEach((s, i) => s.classList.toggle("on", i < value));
      });
      stars.append(star);
      return star;
    });
    return { input: stars, answer: () => "★".repeat(value) };
  }
  const input = personal("input", "nb-form-input set-input");
  input.type = Object.hasOwn(FIELD_TYPES, kind) ? FIELD_TYPES[kind] : "text";
  return { input, answer: () => input.value };
}

function formCard(b, view, line) {
  const form = el("form", "nb-form");
  form.noValidate = true;
  const asked = b.form && typeof b.form === "object" ? b.form : {};
  form.append(words(asked.title) ? personal("div", "nb-form-title", asked.title) : ours("div", "nb-form-title", en("Form")));
  for (const paragraph of list(asked.intro)) form.append(personal("p", "nb-form-intro", words(paragraph)));
  const fields = list(asked.fields).map((field) => {
    const row = el("div", "nb-form-row");
    const label = personal("label", "nb-form-label", words(field?.label) + (field?.required === true ? " *" : ""));
    const made = formField(field);
    row.append(label, made.input);
    form.append(row);
    return made;
  });
  const problem = ours("p", "nb-form-problem");
  problem.setAttribute("role", "status");
  const submit = ours("button", "nb-form-submit", en("Submit"));
  submit.type = "submit";
  form.append(problem, submit);
  const send = view.actions?.submitForm;
  if (!send || line === null) {
    for (const control of form.querySelectorAll("input, select, textarea, button")) control.disabled = true;
  }
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (!send || line === null || submit.disabled) return;
    submit.disabled = true;
    problem.textContent = "";
    try {
      const answer = await send(line, fields.map((f) => f.answer()));
      if (answer && typeof answer.problem === "string") problem.textContent = answer.problem;
      else if (answer?.ok === true) problem.textContent = en("Answers added to the table");
    } catch {
      // The page reports the failure.
    } finally {
      submit.disabled = false;
    }
  });
  return form;
}

function buttonCard(b, view, line) {
  const card = el("div", "nb-button-block");
  const press = personal("button", "nb-button", words(b.button));
  press.type = "button";
  const act = view.actions?.pressButton;
  if (act && line !== null) pressWith(press, () => act(line));
  else press.disabled = true;
  card.append(press);
  return card;
}

function foldButton(open, line, view) {
  const fold = button("nb-fold", open ? en("Fold") : en("Unfold"));
  fold.append(iconElement("chevron"));
  fold.classList.toggle("open", open);
  const flip = view.actions?.flip;
  if (flip && line !== null) pressWith(fold, () => flip({ toggle: line }));
  else fold.disabled = true;
  return fold;
}

function pictureBlock(b) {
  const file = words(b.src).split("/").pop();
  const figure = el("figure", "nb-picture");
  const caption = () => names(ours("figcaption", "", fill(en("Picture not on this computer: %@"), [words(b.alt) || file])));
  if (!file) {
    figure.append(caption());
    return figure;
  }
  const img = document.createElement("img");
  img.alt = words(b.alt);
  img.addEventListener("error", () => img.replaceWith(caption()), { once: true });
  img.src = notePictureUrl(file);
  figure.append(img);
  return figure;
}

function embedBlock(b, view) {
  const box = el("div", "nb-embed");
  const target = words(b.target);
  const open = personal("button", "nb-embed-title", words(b.title) || target);
  open.type = "button";
  open.title = fill(en("Open %@"), [target]);
  open.dataset.l10n = "names";
  const follow = view.actions?.openNote;
  if (follow && target) {
    open.addEventListener("click", (event) => {
      event.stopPropagation();
      follow(target);
    });
  } else {
    open.disabled = true;
  }
  box.append(open);
  const deeper = view.embeds + 1;
  if (words(b.message)) {
    box.append(ours("p", "nb-embed-note", b.message));
  } else if (deeper > EMBED_DEPTH) {
    box.append(ours("p", "nb-embed-note", TOO_DEEP));
  } else {
    const { openNote, openUrl, copyCode } = view.actions ?? {};
    const body = personal("div", "nb-embed-body");
    body.append(...drawView(b.blocks, { actions: { openNote, openUrl, copyCode }, lines: false, embeds: deeper }));
    box.append(body);
  }
  return box;
}

function noteBlock(b, view) {
  const line = lineOf(b.line);
  switch (b.kind) {
    case "heading": return withSpans(personal(headingTag(b), "nb-h"), b.spans, view);
    case "text": return withSpans(personal("p", "nb-p"), b.spans, view);
    case "blank": return el("div", "nb-gap");
    case "item": {
      const task = b.marker === "task";
      const on = task && b.checked === true;
      const item = el("div", on ? "nb-item done" : "nb-item");
      item.style.marginLeft = itemIndent(b);
      if (task) {
        const box = setTick(button("nb-check", on ? en("Mark not done") : en("Mark done")), on);
        const flip = view.actions?.flip;
        if (flip && line !== null) pressWith(box, () => flip({ task: line }));
        else box.disabled = true;
        item.append(box);
      } else {
        item.append(personal("span", "nb-marker", markerText(b)));
      }
      item.append(withSpans(personal("span", "nb-item-words"), b.spans, view));
      return item;
    }
    case "quote": {
      const kind = words(b.callout);
      const quote = personal("blockquote", quoteClasses(b));
      quote.style.marginLeft = quoteIndent(b);
      const folds = b.fold === "open" || b.fold === "closed";
      if (folds) {
        quote.classList.add("fold");
        quote.append(foldButton(b.fold === "open", line, view));
      }
      if (kind) quote.append(personal("span", "nb-callout-kind", kind));
      return withSpans(quote, b.spans, view);
    }
    case "toggle": {
      const toggle = el("div", "nb-toggle");
      toggle.append(foldButton(b.open === true, line, view), withSpans(personal("strong"), b.spans, view));
      return toggle;
    }
    case "code":
      if (/^data:image\//i.test(words(b.picture))) return hostFigure(b);
      if (b.form && typeof b.form === "object") return formCard(b, view, line);
      if (words(b.button)) return buttonCard(b, view, line);
      return codeCard(b, view);
    case "maths": return personal("pre", "nb-maths", words(b.text));
    case "rule": return el("hr", "nb-rule");
    case "image": return pictureBlock(b);
    case "table": return tableOf(b, view);
    case "properties": return propertiesOf(b, personal);
    case "toc": {
      const toc = el("nav", "nb-toc");
      for (const heading of list(b.headings)) {
        const to = lineOf(heading?.line);
        const link = linkSpan("nb-toc-line", () => {
          if (to !== null) view.actions?.jump?.(to);
        });
        link.setAttribute("translate", "no");
        link.textContent = words(heading?.title);
        link.style.marginLeft = tocIndent(heading);
        toc.append(link);
      }
      return toc;
    }
    case "embed": return embedBlock(b, view);
    default: return null;
  }
}

function drawView(blocks, view) {
  const drawn = [];
  let hidden = false;
  let callout = "";
  for (const block of list(blocks)) {
    if (!block || typeof block !== "object") continue;
    // The body of a closed callout is the quotes after it that do not fold themselves.
    if (block.kind === "quote") {
      if (block.fold === "open" || block.fold === "closed") hidden = block.fold === "closed";
      else if (hidden) continue;
    } else {
      hidden = false;
    }
    const node = noteBlock(block, view);
    if (!node) continue;
    // A callout's body quotes are drawn as part of its box.
    if (block.kind !== "quote") callout = "";
    else if (words(block.callout)) callout = quoteClasses(block).split(" ").slice(2).join(" ");
    else if (callout) node.classList.add("nb-callout-body", ...callout.split(" "));
    const line = lineOf(block.line);
    if (view.lines && line !== null) node.dataset.line = String(line);
    drawn.push(node);
  }
  return drawn;
}

/**
 * The host's note blocks drawn to read.
 * @param {object[]} blocks
 * @param {{actions?: object, lines?: boolean}} [options] absent: the Markdown preview's plain look;
 *   given: the Notes reading, read only unless `actions` are given; `lines` marks each element with
 *   its note line in `data-line`
 * @returns {Node[]}
 */
export function drawBlocks(blocks, options) {
  if (options == null) {
    const drawn = [];
    for (const block of list(blocks)) {
      const draw = Object.hasOwn(PREVIEW, block?.kind) ? PREVIEW[block.kind] : null;
      const node = draw ? draw(block) : null;
      if (node) drawn.push(node);
    }
    return drawn;
  }
  const actions = options.actions && typeof options.actions === "object" ? options.actions : null;
  return drawView(blocks, { actions, lines: options.lines === true, embeds: 0 });
}

function linksSection(links, openNote) {
  const groups = [
    [en("Links to"), list(links?.linksTo)],
    [en("Linked from"), list(links?.linkedFrom)],
    [en("Mentioned in"), list(links?.mentionedIn)],
  ].filter(([, entries]) => entries.length > 0);
  if (groups.length === 0) return null;
  const section = el("section", "nb-links");
  for (const [title, entries] of groups) {
    section.append(ours("div", "nb-links-title", title));
    const row = el("div", "nb-links-row");
    for (const entry of entries) {
      const name = words(entry?.title);
      const missing = entry?.id == null;
      const chip = personal("button", missing ? "nb-link-chip missing" : "nb-link-chip", name);
      chip.type = "button";
      chip.title = missing ? fill(en('Make "%@"'), [name]) : fill(en("Open %@"), [name]);
      chip.dataset.l10n = "names";
      if (openNote) {
        chip.addEventListener("click", (event) => {
          event.stopPropagation();
          openNote(name);
        });
      } else {
        chip.disabled = true;
      }
      row.append(chip);
    }
    section.append(row);
  }
  return section;
}

// Elements a double-click uses for themselves rather than starting to edit.
const OWN_CLICKS = "button, input, select, textarea, label, [role=link]";

/**
 * The reading of a note: its blocks with their lines, the empty hint, the links section, and a
 * double-click that starts editing at the clicked block's line.
 * @param {{blocks?: object[], links?: object}} note the `noteGet` answer
 * @param {object} [actions]
 * @returns {HTMLElement}
 */
export function drawReading(note, actions) {
  const article = personal("article", "nb-read");
  const blocks = list(note?.blocks);
  article.append(...drawBlocks(blocks, { actions, lines: true }));
  if (blocks.every((b) => b?.kind === "blank")) article.append(ours("p", "nb-hint", EMPTY_HINT));
  const links = linksSection(note?.links, actions?.openNote);
  if (links) article.append(links);
  article.addEventListener("dblclick", (event) => {
    const target = event.target instanceof Element ? event.target : event.target?.parentElement;
    if (!target || target.closest(OWN_CLICKS)) return;
    const line = Number(target.closest("[data-line]")?.dataset.line);
    actions?.edit?.(Number.isInteger(line) && line >= 0 ? line : 0);
  });
  return article;
}
