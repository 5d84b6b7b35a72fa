// The drawer's cards (the same element serves as a row in the rows layout), the emoji card, the
// empty state and dragging a card out. Everything that came from a clip is put in as text.
import { clipPictureUrl, dragOutFile, rpc, warnFailure } from "../../bridge.js";
import { emptyState, factsText, highlightParts, splitPath, sourceInitial, whiteSpaceMarks } from "./cardtext.js";
import { appIcon } from "./appicons.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { typeOf } from "../../kit/kit.js";
import { actionRow, footerActions } from "../picking/actionbar.js";
import { send } from "../events.js";
import { colourOf, hexOf, rgbOf, swatch } from "./color.js";
import { jsonFragment, prettyJSON } from "./jsonview.js";
import { SYNTHETIC } from "../views.js";
import { en, fill } from "../../kit/l10n.js";

const DRAG_DISTANCE = 8;

// A custom property in an element's own style gives it and everything inside it styles of their
// own: some 60 KB a card in WebKit. Set by one rule per value instead, the cards share them.
let sheet = null;
const ruled = new Set();

/**
 * Sets custom properties on an element through a rule for its first class and an attribute value.
 * @param {HTMLElement} element
 * @param {string} attribute
 * @param {string} value one of few: each distinct value adds a rule for good
 * @param {Record<string, string>} properties
 */
function sharedProperties(element, attribute, value, properties) {
  element.setAttribute(attribute, value);
  const selector = `.${element.classList[0]}[${attribute}="${value}"]`;
  if (ruled.has(selector)) return;
  ruled.add(selector);
  sheet ??= document.head.appendChild(document.createElement("style")).sheet;
  const body = Object.entries(properties).map(([name, v]) => `${name}: ${v};`).join(" ");
  sheet.insertRule(`${selector} { ${body} }`, sheet.cssRules.length);
}

function highlighted(target, text, query) {
  for (const part of highlightParts(text, query)) {
    target.append(part.mark ? el("mark", "", part.text) : document.createTextNode(part.text));
  }
  return target;
}

function iconButton(name, title, onClick, extra = "") {
  const button = el("button", `icon-button ${extra}`.trim());
  button.type = "button";
  button.title = title;
  button.setAttribute("aria-label", title);
  const svg = iconElement(name);
  if (svg) button.append(svg);
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick(button);
  });
  return button;
}

// One redraw for every card waiting on icons, however many arrive together.
const iconsArrived = () => send("icon-arrived");
// The icon address of the row's application, or null until it comes (then the cards are told).
const iconOf = (row) => appIcon(row.source, iconsArrived);

function topLine(row, index, ctx, kind) {
  const top = el("div", "card-top");
  const pill = el("span", "type", kind.name);
  // Kinds that share a name share their colours too.
  sharedProperties(pill, "data-kind", kind.name, { "--type": `rgb(${kind.light})`, "--type-dark": `rgb(${kind.dark})` });
  top.append(pill);
  const order = ctx.marked.indexOf(row.id);
  if (order >= 0) top.append(el("span", "mark", String(order + 1)));
  if (ctx.settings.numberBadges && !SYNTHETIC.has(ctx.view) && index < 9) {
    top.append(el("kbd", "num-badge", `Ctrl ${index + 1}`));
  }
  if (row.burn) {
    const flame = el("span", "burn-mark");
    flame.title = en("Burns after you paste it once");
    flame.append(iconElement("flame-fill"));
    top.append(flame);
  }
  if (row.source) {
    const app = personal("span", "app");
    app.title = row.source;
    const address = iconOf(row, ctx);
    if (address) {
      const img = el("img");
      img.src = address;
      img.alt = "";
      app.classList.add("has-icon");
      app.append(img);
    } else {
      app.textContent = sourceInitial(row.source);
    }
    top.append(app);
  }
  return top;
}

function filePreview(row, preview) {
  const files = Array.isArray(row.files) && row.files.length ? row.files : [row.preview];
  const thumbnail = clipPictureUrl(row);
  if (thumbnail) {
    preview.classList.add("file-thumb");
    const img = el("img");
    img.loading = "lazy";
    img.alt = "";
    // A thumbnail gone from the disk leaves the file lines, not a broken picture.
    img.addEventListener("error", () => {
      preview.classList.remove("file-thumb");
      preview.removeAttribute("title");
      preview.replaceChildren();
      fileLines(preview, files);
    }, { once: true });
    img.src = thumbnail;
    preview.title = files.join("\n");
    preview.dataset.l10n = "names";
    preview.append(img, personal("span", "file-thumb-name", splitPath(files[0]).name));
    if (files.length > 1) preview.append(el("span", "file-thumb-more", fill(en("and %@ more"), [files.length - 1])));
    return;
  }
  fileLines(preview, files);
}

function fileLines(preview, files) {
  preview.classList.add("files");
  // The lines in a box of their own, so that in a short card they give way and the count stays.
  const lines = el("div", "file-lines");
  for (const path of files.slice(0, 3)) {
    const line = personal("div", "file-line");
    line.title = path;
    const { name, folder } = splitPath(path);
    line.append(iconElement("doc"), personal("span", "file-name", name), personal("span", "file-folder", folder));
    lines.append(line);
  }
  preview.append(lines);
  if (files.length > 3) preview.append(el("div", "file-more", fill(en("and %@ more"), [files.length - 3])));
}

function previewOf(row, masked, ctx) {
  const preview = el("div", "preview");
  if (masked) {
    preview.classList.add("masked-preview");
    preview.append(iconElement("lock-fill"), el("span", "", en("Sensitive")));
    return preview;
  }
  if (row.type === "image") {
    preview.classList.add("picture");
    const img = el("img");
    img.loading = "lazy";
    img.decoding = "async";
    img.alt = "";
    img.addEventListener("error", () => {
      preview.classList.add("missing");
      preview.replaceChildren(el("span", "", en("Picture not on this computer")));
    });
    img.src = clipPictureUrl(row);
    preview.append(img);
    return preview;
  }
  if (row.type === "file") {
    filePreview(row, preview);
    return preview;
  }
  const query = ctx.view === "all" || ctx.view === "snippets" ? ctx.search : "";
  const colour = ctx.settings.layoutMode !== "rows" ? colourOf(row.type, row.preview) : null;
  if (colour) {
    preview.classList.add("colour");
    preview.append(swatch(colour), personal("span", "colour-hex", hexOf(colour)), personal("span", "colour-rgb", rgbOf(colour)));
    return preview;
  }
  preview.setAttribute("translate", "no");
  // Spaces alone would leave the card blank.
  const marks = whiteSpaceMarks(row.preview);
  if (marks !== null) {
    preview.classList.add("blank");
    preview.textContent = marks;
    return preview;
  }
  if (row.type === "url") preview.classList.add("link");
  if (row.type !== "json") return highlighted(preview, row.preview, query);
  preview.classList.add("mono");
  preview.append(jsonFragment(prettyJSON(row.preview), (token) => highlighted(document.createDocumentFragment(), token, query)));
  return preview;
}

function footer(row, at, masked, ctx) {
  const buttons = el("div", "card-buttons");
  if (masked) {
    buttons.append(iconButton("eye", en("Reveal sensitive content"), () => send("reveal", row.id), "reveal"));
  } else {
    const { shown, more } = footerActions(actionRow(row, masked));
    if (more) {
      buttons.append(iconButton("ellipsis", en("More actions (Ctrl K)"), (b) => {
        send("select", at());
        send("open-actions", b);
      }, "quick"));
    }
    for (const action of [...shown].reverse()) {
      buttons.append(iconButton(action.glyph, action.title, () => {
        send("select", at());
        action.run();
      }, "quick"));
    }
  }
  if (ctx.settings.pinToTop) {
    buttons.append(iconButton(row.pinned ? "pin-fill" : "pin", row.pinned ? en("Unpin") : en("Pin"),
      () => send("pin", { id: row.id, on: !row.pinned }), row.pinned ? "on" : ""));
  }
  buttons.append(iconButton("tag", en("Add to label"), (b) => send("label-menu", { index: at(), anchor: b })));
  buttons.append(iconButton("trash", en("Delete (Ctrl ⌫)"), () => send("remove", at())));
  return buttons;
}

function pointer(card, row, at, masked, ctx) {
  card.addEventListener("click", (event) => {
    if (event.ctrlKey || event.metaKey) send("toggle-mark", at());
    else send("select", at());
  });
  card.addEventListener("dblclick", () => send("paste", at()));
  if (!SYNTHETIC.has(ctx.view)) {
    card.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      send("select", at());
      send("open-actions", card);
    });
  }
  if (masked || SYNTHETIC.has(ctx.view)) return;
  if (row.type === "image" || row.type === "file") {
    dragByShell(card, row);
    return;
  }
  let whole = null;
  card.draggable = true;
  card.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    rpc("content", { id: row.id }).then((text) => { whole = typeof text === "string" ? text : null; }, warnFailure("drawer", "content"));
  });
  card.addEventListener("dragstart", (event) => {
    event.dataTransfer.setData("text/plain", whole ?? row.preview);
    event.dataTransfer.effectAllowed = "copy";
  });
}

function dragByShell(card, row) {
  card.addEventListener("mousedown", (down) => {
    if (down.button !== 0 || down.ctrlKey || down.metaKey || down.shiftKey || down.target.closest("button")) return;
    const move = (event) => {
      if (Math.hypot(event.clientX - down.clientX, event.clientY - down.clientY) < DRAG_DISTANCE) return;
      stop();
      const kind = row.type === "image" ? "image" : "file";
      dragOutFile(row.id, kind, Array.isArray(row.files) ? (row.files[0] ?? null) : null).then((done) => {
        if (!done) console.warn("[drawer] drag_out: the shell could not start the drag");
      });
    };
    const stop = () => {
      globalThis.removeEventListener("mousemove", move);
      globalThis.removeEventListener("mouseup", stop);
    };
    globalThis.addEventListener("mousemove", move);
    globalThis.addEventListener("mouseup", stop);
  });
}

// A kept card moves when rows come or go above it: its handlers read its place when they run.
const indexOf = (card) => () => Number(card.dataset.index);

const masks = (row, ctx) => row.sensitive === true && !ctx.revealed.has(row.id);
// A text that is exactly one colour shows as a colour.
const colourOfRow = (row, masked) => !masked && colourOf(row.type, row.preview) !== null;
const footerKey = ({ shown, more }) => [more, shown.map((a) => [a.token, a.glyph, a.title])];
const badgeAt = (index, ctx) => (ctx.settings.numberBadges && index < 9 ? index : -1);

/**
 * Everything a row's card shows, as one text: a card whose key is unchanged need not be built again.
 * Keep in step with clipCard and emojiCard.
 * @param {object} row
 * @param {number} index
 * @param {object} ctx
 */
export function cardKey(row, index, ctx) {
  if (row.type === "emoji") return JSON.stringify(["emoji", row, badgeAt(index, ctx)]);
  const { view, settings } = ctx;
  const masked = masks(row, ctx);
  const kindName = typeOf(colourOfRow(row, masked) ? "color" : row.type).name;
  return JSON.stringify([
    row, view, view === "all" || view === "snippets" ? ctx.search : "", masked, ctx.marked.indexOf(row.id),
    SYNTHETIC.has(view) ? -1 : badgeAt(index, ctx), settings.pinToTop, settings.layoutMode,
    row.source ? iconOf(row, ctx) : null,
    factsText(row, { layout: settings.layoutMode, view, kindName, now: ctx.now }),
    footerKey(footerActions(actionRow(row, masked))),
  ]);
}

/**
 * A clip's card.
 * @param {object} row
 * @param {number} index
 * @param {object} ctx the page's drawing context: view, search, settings, marked, revealed, now
 */
export function clipCard(row, index, ctx) {
  const masked = masks(row, ctx);
  const kind = typeOf(colourOfRow(row, masked) ? "color" : row.type);
  const card = el("article", "card");
  card.setAttribute("role", "option");
  card.dataset.index = String(index);
  const at = indexOf(card);
  if (row.pinned) card.classList.add("pinned");
  if (masked) card.classList.add("masked");
  if (ctx.marked.includes(row.id)) card.classList.add("marked");
  card.append(topLine(row, index, ctx, kind));
  const body = el("div", "row-body");
  if (ctx.view === "snippets") body.append(highlighted(personal("div", "snippet-name"), row.name ?? "", ctx.search));
  body.append(previewOf(row, masked, ctx));
  card.append(body);
  const meta = el("div", "meta");
  meta.append(iconElement("pin-fill"));
  meta.firstChild.classList.add("pinned-mark");
  const facts = factsText(row, { layout: ctx.settings.layoutMode, view: ctx.view, kindName: kind.name, now: ctx.now });
  // A snippet's keyword leads its facts and is the person's own.
  const keyword = ctx.view === "snippets" && row.keyword && facts.startsWith(row.keyword) ? row.keyword : "";
  const line = el("span", "", keyword ? "" : facts);
  if (keyword) line.append(personal("span", "", keyword), facts.slice(keyword.length));
  meta.append(line);
  if (ctx.view !== "snippets" && row.copyCount > 1) {
    const badge = el("span", "badge");
    badge.append(iconElement("arrow-circlepath"), document.createTextNode(`${row.copyCount}×`));
    meta.append(badge);
  }
  card.append(meta);
  if (ctx.view === "all" || ctx.view === "frequent" || ctx.view.startsWith("label:")) {
    const buttons = footer(row, at, masked, ctx);
    const count = String(buttons.childElementCount);
    sharedProperties(card, "data-footer-buttons", count, { "--footer-buttons": count });
    card.append(buttons);
  }
  pointer(card, row, at, masked, ctx);
  return card;
}

/**
 * An emoji's card.
 * @param {object} row
 * @param {number} index
 * @param {object} ctx
 */
export function emojiCard(row, index, ctx) {
  const card = el("article", "card emoji-card");
  // Unicode's English names are data, not texts of ours.
  card.setAttribute("translate", "no");
  card.setAttribute("role", "option");
  card.dataset.index = String(index);
  card.title = row.source;
  card.setAttribute("aria-label", row.source);
  card.append(personal("span", "glyph", row.preview));
  if (ctx.settings.numberBadges && index < 9) card.append(el("kbd", "num-badge", `Ctrl ${index + 1}`));
  const at = indexOf(card);
  card.addEventListener("click", () => send("select", at()));
  card.addEventListener("dblclick", () => send("paste", at()));
  return card;
}

/**
 * The empty state of a view.
 * @param {string} view
 * @param {string} search
 */
export function emptyElement(view, search) {
  const { icon, title, line } = emptyState(view, search);
  const box = el("div", "empty");
  const art = el("div", "empty-icon");
  art.append(iconElement(icon));
  // A quoted search inside the title stays as typed: the translation leaves quoted values alone.
  box.append(art, el("div", "empty-title", title), el("div", "empty-line", line));
  return box;
}
