// The panels that show one clip or two: Peek (the whole clip read-only, with its facts), the emoji
// peek, Edit before paste and Compare. Whatever came from a clip or the host's facts about it goes
// into the page as text nodes, never as markup; a masked clip shows neither its text nor its counts.
import { clipPictureUrl, copyText, openUrl, rpc, warnFailure } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { typeOf } from "../../kit/kit.js";
import { en, fill } from "../../kit/l10n.js";
import { closePanel, copyRow, frame, own, pasteRow } from "./panel.js";
import { appIcon } from "../grid/appicons.js";
import { thousands } from "../grid/cardtext.js";
import { cssOf, formatsOf, parseColour } from "../grid/color.js";
import { jsonFragment } from "../grid/jsonview.js";
import { send } from "../events.js";

const COLOUR_CHARS = 80;
const COLOURED_JSON_CHARS = 40_000;
const SHOWN_PARAMS = 14;
const MASK = en("••••••••  (sensitive: reveal the clip to see it)");
const MISSING = en("This picture is not on this computer");
const COUNT_FACTS = new Set([en("Characters"), en("Words"), en("Lines")]);
// A tile reads as its count and word, so one takes the singular.
const ONE_OF = { Characters: en("Character"), Words: en("Word"), Lines: en("Line") };
const HERO_FACTS = new Set([en("From"), en("Type"), en("Copied"), ...COUNT_FACTS]);
// Facts that would tell something of a masked clip's text.
const TELLING_FACTS = new Set([
  ...COUNT_FACTS, en("Reading time"), "JSON", en("Top level"), en("Depth"), en("Site"), en("Secure"), en("Parameters"),
]);
const STEP_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End"]);
const LINE_SIGNS = { removed: "−", added: "+", same: " " };

const warn = (what) => warnFailure("drawer", what);

/**
 * @typedef {import("../picking/actionbar.js").ActionRow} ActionRow
 * @typedef {{label: string, value: string}} Fact
 * @typedef {{host: string, path: string, secure: boolean, params: {key: string, value: string, tracking: boolean}[]}} LinkParts
 * @typedef {{shown: number, total: number}} Cut how many characters of the clip `text` holds, of how many
 * @typedef {{text: string, facts: Fact[], link: LinkParts | null, pretty: string | null, pictureText?: string, cut?: Cut}} PeekView
 * @typedef {{title: string, glyph: string, run: () => unknown}} PeekAction
 */

function button(className, title, glyph, run) {
  const b = el("button", className);
  b.type = "button";
  const svg = glyph ? iconElement(glyph) : null;
  if (svg) b.append(svg);
  b.append(el("span", "", title));
  b.addEventListener("click", () => {
    Promise.resolve().then(run).catch(warn(title));
  });
  return b;
}

/**
 * A hint at the right of an open panel's head.
 * @param {HTMLElement} box the frame's box
 * @param {string} hint
 */
export function headHint(box, hint) {
  const head = box.querySelector(".panel-head");
  head.classList.add("with-hint");
  head.append(el("span", "panel-head-hint", hint));
}

// A call whose failure is logged and answers `fallback`.
const askOr = (fallback, method, params) => rpc(method, params).catch((error) => {
  warn(method)(error);
  return fallback;
});

// Each opening takes a number; an answer that comes after a newer opening began is dropped, so
// stepping quickly never leaves an older clip's panel on top.
let openings = 0;

/**
 * Gives the open peek frame its keys: Return runs `enter`, Space or Ctrl+Y closes, and with a
 * `step` the moving keys go to the drawer, which moves and peeks again.
 */
function peekKeys(enter, step) {
  own((event) => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (event.key === "Enter" && !ctrl && !event.altKey) {
      event.preventDefault();
      enter();
    } else if (event.key === " " || (ctrl && event.key.toLowerCase() === "y")) {
      event.preventDefault();
      closePanel();
    } else if (step && STEP_KEYS.has(event.key) && !ctrl && !event.altKey) {
      event.preventDefault();
      step(event.key);
    }
  });
}

function peekFrame(title, className) {
  const { box, body } = frame(title);
  box.classList.add("peek-panel");
  if (className) box.classList.add(className);
  body.classList.add("peek-body");
  headHint(box, "space to close");
  return { box, body };
}

// ---- Peek ----

function picturePlate(row, className) {
  const plate = el("div", className);
  const img = el("img");
  img.alt = "";
  img.draggable = false;
  img.addEventListener("error", () => plate.replaceChildren(el("div", "peek-missing", MISSING)), { once: true });
  img.src = clipPictureUrl(row);
  plate.append(img);
  return plate;
}

// The first file's name: the part after its last slash, or the whole when that is empty.
function fileName(row, text) {
  const first = (Array.isArray(row.files) && typeof row.files[0] === "string" ? row.files[0] : text.split("\n")[0]) ?? "";
  const base = first.slice(Math.max(first.lastIndexOf("/"), first.lastIndexOf("\\")) + 1);
  return base || first;
}

function linkView(link, address) {
  const view = el("div", "peek-link");
  const site = el("div", link.secure ? "peek-site secure" : "peek-site");
  const lock = iconElement(link.secure ? "lock-fill" : "lock-open");
  if (lock) site.append(lock);
  site.append(personal("span", "", String(link.host ?? "")));
  view.append(site, personal("div", "peek-path", String(link.path ?? "")));
  const params = Array.isArray(link.params) ? link.params : [];
  if (params.length > 0) {
    view.append(el("div", "peek-head", en("Query parameters")));
    for (const param of params.slice(0, SHOWN_PARAMS)) {
      const line = el("div", "peek-param");
      line.setAttribute("translate", "no");
      line.append(el("span", "peek-param-key", String(param.key ?? "")), "  =  ",
        el("span", "peek-param-value", String(param.value ?? "")));
      if (param.tracking === true) {
        const tag = el("span", "peek-tracking", "tracking");
        tag.setAttribute("translate", "yes");
        line.append(tag);
      }
      view.append(line);
    }
    if (params.length > SHOWN_PARAMS) view.append(el("div", "peek-more", fill(en("and %@ more"), [params.length - SHOWN_PARAMS])));
  }
  view.append(el("div", "peek-head", en("Full address")), personal("div", "peek-full", address));
  return view;
}

function colourView(colour) {
  const view = el("div", "peek-colour");
  const swatch = el("div", "peek-swatch");
  swatch.style.background = cssOf(colour);
  view.append(swatch);
  const list = el("div", "peek-formats");
  for (const { name, value } of formatsOf(colour)) {
    const line = el("div", "peek-format");
    const copy = el("button", "peek-copy");
    copy.type = "button";
    copy.title = fill(en("Copy %@"), [name]);
    copy.setAttribute("aria-label", copy.title);
    const glyph = iconElement("copy");
    if (glyph) copy.append(glyph);
    copy.addEventListener("click", async () => {
      try {
        await copyText(value);
      } catch (error) {
        warn("copy")(error);
        return;
      }
      send("note", { message: fill(en("Copied %@"), [name]) });
    });
    line.append(personal("span", "peek-format-name", name), personal("span", "peek-format-value", value), copy);
    list.append(line);
  }
  view.append(list);
  return view;
}

function textView(row, text, pretty) {
  const mono = row.type === "json" || typeof pretty === "string";
  const block = personal("pre", mono ? "panel-text tall peek-text mono" : "panel-text tall peek-text");
  if (typeof pretty === "string" && pretty.length <= COLOURED_JSON_CHARS) block.append(jsonFragment(pretty));
  else block.textContent = typeof pretty === "string" ? pretty : text;
  return block;
}

// A line under a text the host sent only in part; nothing when it sent the whole.
function appendCutNote(main, cut) {
  const shown = Number(cut?.shown);
  const total = Number(cut?.total);
  if (!Number.isSafeInteger(shown) || !Number.isSafeInteger(total) || shown >= total) return;
  main.append(el("div", "peek-cut",
    fill(en("Showing the first %@ of %@ characters. Paste and Copy use the whole clip."), [thousands(shown), thousands(total)])));
}

// The main area: the first view that applies.
function mainView(row, text, view, colour) {
  const main = el("div", "peek-main");
  if (row.type === "image") {
    main.append(picturePlate(row, "peek-picture"));
  } else if (row.type === "file" && row.thumb) {
    main.append(picturePlate(row, "peek-picture peek-file"), personal("div", "peek-file-name", fileName(row, text)));
  } else if (row.masked) {
    main.append(el("pre", "panel-text tall peek-text mono", MASK));
  } else if (view?.link) {
    main.append(linkView(view.link, text.trim()));
    appendCutNote(main, view.cut);
  } else if (colour) {
    main.append(colourView(colour));
  } else {
    main.append(textView(row, text, view?.pretty));
    // The indented JSON, when sent, is whole.
    if (typeof view?.pretty !== "string") appendCutNote(main, view?.cut);
  }
  return main;
}

function actionButtons(actions) {
  const buttons = el("div", "peek-actions");
  const [first, ...others] = actions;
  buttons.append(button("sheet-button primary", first.title, first.glyph, first.run));
  if (others.length > 0) {
    const secondary = el("div", "peek-secondary");
    for (const action of others) secondary.append(button("sheet-button", action.title, action.glyph, action.run));
    buttons.append(secondary);
  }
  return buttons;
}

// A fact's value on one line.
const oneLine = (value) => value.replace(/\r?\n/g, " ");

/**
 * The side panel: who copied it and when, the type, the counts, the other facts, the picture's
 * text and the buttons.
 * @param {Fact[]} facts
 * @param {string} pictureText
 * @param {PeekAction[]} actions
 */
function sidePanel(facts, pictureText, actions) {
  const side = el("aside", "peek-side");
  const valueOf = (label) => facts.find((f) => f.label === label)?.value;

  const hero = el("div", "peek-hero");
  const badge = el("span", "peek-app");
  const from = valueOf(en("From"));
  const icon = from ? appIcon(from, () => {}) : null;
  if (icon) {
    const img = el("img");
    img.alt = "";
    img.src = icon;
    badge.append(img);
  } else {
    const glyph = iconElement("clipboard");
    if (glyph) badge.append(glyph);
  }
  const who = el("div", "peek-who");
  who.append(from ? personal("div", "peek-app-name", from) : el("div", "peek-app-name", en("Clipboard")));
  const copied = valueOf(en("Copied"));
  if (copied !== undefined) {
    const when = el("div", "peek-when", copied.split("\n")[0]);
    when.title = copied.replace(/\r?\n/, ", ");
    who.append(when);
  }
  hero.append(badge, who);
  side.append(hero);

  const type = valueOf(en("Type"));
  if (type !== undefined) side.append(el("span", "peek-type", type));

  const counts = facts.filter((f) => COUNT_FACTS.has(f.label));
  if (counts.length > 0) {
    const tiles = el("div", "peek-tiles");
    for (const fact of counts) {
      const tile = el("div", "peek-tile");
      const label = fact.value === "1" ? ONE_OF[fact.label] : fact.label;
      tile.append(el("div", "peek-tile-value", fact.value), el("div", "peek-tile-label", label));
      tiles.append(tile);
    }
    side.append(tiles);
  }

  const others = facts.filter((f) => !HERO_FACTS.has(f.label));
  if (others.length > 0) {
    const rows = el("div", "peek-rows");
    for (const fact of others) {
      const line = el("div", "peek-row");
      const value = personal("span", "peek-row-value", oneLine(fact.value));
      value.title = fact.value;
      line.append(el("span", "peek-row-label", fact.label), value);
      rows.append(line);
    }
    side.append(rows);
  }

  if (pictureText !== "") {
    const extra = el("div", "peek-extra");
    extra.append(el("div", "peek-head", en("Text in this image")), personal("div", "peek-extra-text", pictureText));
    side.append(extra);
  }
  side.append(actionButtons(actions));
  return side;
}

// The host's facts as label and value texts, whatever else the answer holds.
function factsOf(view) {
  const list = Array.isArray(view?.facts) ? view.facts : [];
  return list
    .filter((f) => f && typeof f.label === "string")
    .map((f) => ({ label: f.label, value: String(f.value ?? "") }));
}

/**
 * Peek: the whole clip read-only with its facts. Return pastes, Space or Ctrl+Y closes.
 * @param {ActionRow} row
 * @param {(key: string) => void} [step] the drawer's: moves the selection and peeks again
 */
export async function openPeek(row, step) {
  const mine = ++openings;
  const answer = await askOr(null, "peek", { id: row.id });
  const view = answer && typeof answer === "object" ? /** @type {PeekView} */ (answer) : null;
  let text = typeof view?.text === "string" ? view.text : null;
  // A masked clip's text is never shown, so it is not asked for either.
  if (text === null && !row.masked) {
    const whole = await askOr(null, "content", { id: row.id });
    text = typeof whole === "string" ? whole : null;
  }
  text ??= "";
  if (mine !== openings) return;

  const masked = row.masked === true;
  const link = masked ? null : view?.link && typeof view.link === "object" ? view.link : null;
  const shown = { ...view, link, pretty: masked ? null : view?.pretty };
  const colour = !masked && !link && text.length <= COLOUR_CHARS ? parseColour(text.trim()) : null;

  // A colour is named as its card names it.
  const kind = typeOf(colour ? "color" : row.type).name;
  const title = row.source ? `${kind} · ${row.source}` : kind;
  const { body } = peekFrame(title);

  /** @type {PeekAction[]} */
  const actions = [
    { title: en("Paste"), glyph: "paste", run: () => pasteRow(row) },
    { title: en("Copy"), glyph: "copy", run: () => copyRow(row) },
  ];
  if (link) {
    actions.push({
      title: en("Open link"), glyph: "link",
      run: () => {
        closePanel();
        return openUrl(text.trim()).catch(warn("open_url"));
      },
    });
  }

  body.append(mainView(row, text, shown, colour));
  if (view) {
    const facts = factsOf(view).filter((f) => !masked || !TELLING_FACTS.has(f.label));
    const pictureText = typeof view.pictureText === "string" ? view.pictureText : "";
    body.append(sidePanel(facts, pictureText, actions));
  } else {
    body.append(actionButtons(actions));
  }
  peekKeys(() => void pasteRow(row), step);
}

/**
 * Peek at an emoji of the emoji view: the character large; Return closes and pastes it.
 * @param {string} character
 * @param {string} name
 * @param {() => unknown} paste
 * @param {(key: string) => void} [step]
 */
export function openEmojiPeek(character, name, paste, step) {
  ++openings;
  const { box, body } = peekFrame(name ? fill(en("Emoji · %@"), [name]) : en("Emoji"), "emoji-peek");
  // The name is Unicode's English name: data, not a word to look up.
  box.dataset.l10n = "names";
  body.append(personal("div", "peek-emoji", character));
  peekKeys(() => {
    closePanel();
    Promise.resolve().then(paste).catch(warn("paste"));
  }, step);
}

// ---- Edit before paste ----

/**
 * Edit before paste: the clip's text in a box; Ctrl+Return pastes the edited text for this one
 * paste, the stored clip stays as it was. A failed read opens nothing.
 * @param {ActionRow} row
 */
export async function openEditor(row) {
  const mine = ++openings;
  let text;
  try {
    text = await rpc("content", { id: row.id });
  } catch (error) {
    warn("content")(error);
    return;
  }
  if (mine !== openings) return;
  const { box, body } = frame(en("Edit before paste"));
  box.classList.add("editor-panel");
  const area = el("textarea", "panel-editor");
  area.spellcheck = false;
  area.setAttribute("translate", "no");
  area.setAttribute("aria-label", en("Edit before paste"));
  area.value = typeof text === "string" ? text : "";
  body.append(area, el("div", "panel-hint", en("Ctrl+Return pastes. Esc cancels.")));
  own((event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      pasteRow(row, area.value);
    }
  });
  area.focus();
}

// ---- Compare ----

function compareLines(compared) {
  const lines = el("div", "compare-lines");
  const message = (words) => {
    lines.append(el("div", "compare-message", words));
    return lines;
  };
  if (!compared || typeof compared !== "object") return message(en("Those clips can't be read."));
  if (!Array.isArray(compared.lines)) return message(en("These clips are too long to compare line by line."));
  const known = compared.lines.filter((line) => line && Object.hasOwn(LINE_SIGNS, line.kind));
  if (known.every((line) => line.kind === "same")) return message(en("The two clips are the same."));
  lines.setAttribute("translate", "no");
  for (const line of known) {
    lines.append(el("div", `compare-line ${line.kind}`, `${LINE_SIGNS[line.kind]} ${String(line.text ?? "")}`));
  }
  return lines;
}

/**
 * Compare: the first two marked clips line by line, as the host compared them.
 * @param {{lines: {kind: string, text: string}[] | null, json: boolean} | null} compared
 * @param {number} count the number of marked clips
 */
export function openCompare(compared, count) {
  ++openings;
  const { box, body } = frame(en("Compare"));
  box.classList.add("compare-panel");
  if (count > 2) body.append(el("div", "compare-note", fill(en("%@ marked, comparing ① and ②"), [count])));
  // Parts joined by "·" are translated one by one.
  const json = compared?.json === true ? `   ·   ${en("JSON compared by its data")}` : "";
  body.append(el("div", "compare-legend", `${en("− first marked clip")}   ·   ${en("+ second marked clip")}${json}`), compareLines(compared));
  own(() => {});
}
