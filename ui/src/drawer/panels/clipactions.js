// The action bar's panels that work on one text clip: Transform (the host's text transforms with a
// live result), Copy Color As, the results of a clip's smart action (timestamp, calculation,
// cleaned text), Type instead of paste with its question before a long clip, and Make a chart. Clip
// text and results are always put in as text.
import { copyText, openNotes, rpc, typeOut, warnFailure } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { isDark } from "../../kit/themes.js";
import { closePanel, frame, own, pasteRow } from "./panel.js";
import { headHint } from "./clippanels.js";
import { colourOf, cssOf, formatsOf, hexOf, inkOn } from "../grid/color.js";
import { copyAndSay, showTextResult } from "./textresult.js";
import { en, fill } from "../../kit/l10n.js";

/** Longer clips (in code points) are typed only after the user says so. */
export const TYPE_ASK_OVER = 2000;

const warn = (what) => warnFailure("drawer", what);

function button(text, className = "sheet-button") {
  const b = el("button", className, text);
  b.type = "button";
  return b;
}

// A lit line of a list moves with the arrows and wraps at both ends.
function wrapped(index, by, length) {
  return length === 0 ? 0 : (index + by + length) % length;
}

// Closes the panel, copies the text and tells the drawer so.
async function copyClosing(text, note, hooks) {
  closePanel();
  try {
    await copyText(text);
  } catch (error) {
    warn("copy")(error);
    return;
  }
  hooks.note(note);
}

// ---- Transform ----

/**
 * The host's transforms of a clip: filter the titles, see the lit one's result, then paste, copy
 * or keep it in place of the clip.
 * @param {import("../picking/actionbar.js").ActionRow} row
 * @param {import("../picking/actionbar.js").ActionHooks} hooks
 */
export async function openTransform(row, hooks) {
  let titles;
  try {
    titles = await rpc("transforms");
  } catch (error) {
    warn("transforms")(error);
    return;
  }
  titles = Array.isArray(titles) ? titles.filter((t) => typeof t === "string") : [];

  const { box, body } = frame(en("Transform"));
  box.classList.add("transform-panel");
  headHint(box, en("↑↓ choose · Return paste · Esc close"));
  const filter = el("input", "panel-filter transform-filter");
  filter.type = "text";
  filter.placeholder = en("Filter");
  filter.spellcheck = false;
  filter.autocomplete = "off";
  filter.setAttribute("aria-label", en("Filter transforms"));
  const list = el("div", "transform-list");
  const side = el("div", "transform-side");
  side.append(filter, list);
  const result = el("div", "transform-result");
  result.setAttribute("aria-live", "polite");
  result.setAttribute("translate", "no");
  const columns = el("div", "transform-columns");
  columns.append(side, result);

  const replace = button(en("Replace clip"));
  const copy = button(en("Copy"));
  const pasteButton = button(en("Paste"), "sheet-button primary");
  const foot = el("div", "panel-foot");
  foot.append(replace, copy, pasteButton);
  body.append(columns, foot);

  let shown = [];
  let lit = 0;
  let asked = 0;
  /** @type {string | null} */
  let output = null;

  const showOutput = (text, value) => {
    output = value;
    result.textContent = text;
    result.classList.toggle("empty", value === null);
    for (const b of [replace, copy, pasteButton]) b.disabled = value === null;
  };

  const preview = async () => {
    const mine = ++asked;
    const title = shown[lit];
    if (title === undefined) {
      showOutput(en("No transform matches."), null);
      return;
    }
    // Until the answer comes there is nothing to paste for this title.
    for (const b of [replace, copy, pasteButton]) b.disabled = true;
    output = null;
    const answer = await rpc("transform", { id: row.id, title }).catch((error) => {
      warn("transform")(error);
      return null;
    });
    if (mine !== asked || !box.isConnected) return;
    if (typeof answer === "string") showOutput(answer, answer);
    else showOutput(en("This transform has nothing to change here."), null);
  };

  const light = (index) => {
    lit = index;
    [...list.children].forEach((item, i) => item.classList.toggle("on", i === lit));
    list.children[lit]?.scrollIntoView?.({ block: "nearest" });
  };

  const draw = () => {
    const query = filter.value.trim().toLowerCase();
    shown = titles.filter((t) => t.toLowerCase().includes(query));
    list.replaceChildren();
    if (shown.length === 0) {
      list.append(el("div", "transform-none", en("No matches")));
      return;
    }
    shown.forEach((title, index) => {
      const item = button(title, "transform-item");
      item.tabIndex = -1;
      item.addEventListener("click", () => {
        light(index);
        preview();
      });
      list.append(item);
    });
    light(lit);
  };

  const pasteOutput = () => {
    if (output !== null) pasteRow(row, output);
  };
  const copyOutput = () => output !== null && copyClosing(output, en("Copied the result"), hooks);
  const replaceClip = async () => {
    if (output === null) return;
    try {
      await rpc("replaceClipText", { id: row.id, text: output });
    } catch (error) {
      warn("replaceClipText")(error);
      return;
    }
    closePanel();
    hooks.changed();
    hooks.note(en("Clip replaced"));
  };
  pasteButton.addEventListener("click", pasteOutput);
  copy.addEventListener("click", copyOutput);
  replace.addEventListener("click", replaceClip);

  filter.addEventListener("input", () => {
    lit = 0;
    draw();
    preview();
  });
  own((event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (shown.length === 0) return;
      light(wrapped(lit, event.key === "ArrowDown" ? 1 : -1, shown.length));
      preview();
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (event.ctrlKey || event.metaKey) copyOutput();
      else pasteOutput();
    }
  });
  draw();
  preview();
  filter.focus();
}

// ---- Copy Color As ----

/**
 * The clip's colour in every notation; Return or a click copies the lit one.
 * @param {import("../picking/actionbar.js").ActionRow} row
 * @param {import("../picking/actionbar.js").ActionHooks} hooks
 */
export function openCopyColour(row, hooks) {
  const colour = colourOf(row.type, row.preview);
  if (!colour) return;
  const { box, body } = frame(en("Copy Color As"));
  box.classList.add("colour-panel");
  headHint(box, en("↑↓ choose · Return copy · Esc close"));

  const plate = el("div", "peek-swatch");
  plate.style.background = cssOf(colour);
  const hex = personal("span", "swatch-hex", hexOf(colour));
  // The appearance the theme painted; the desktop's wish before it has.
  hex.style.color = inkOn(colour, isDark(document.documentElement.dataset.appearance ?? "system"));
  plate.append(hex);

  const formats = el("div", "peek-formats");
  formats.setAttribute("role", "listbox");
  formats.setAttribute("aria-label", en("Copy Color As"));
  const choose = (value) => copyClosing(value, fill(en("Copied %@"), [value]), hooks);
  const lines = formatsOf(colour).map(({ name, value }) => {
    const line = button("", "peek-format pick");
    line.tabIndex = -1;
    line.setAttribute("role", "option");
    const mark = iconElement("copy");
    // Notations and their names ("HSL", "SwiftUI") are written the same in every language.
    line.append(personal("span", "peek-format-name", name), personal("span", "peek-format-value", value));
    if (mark) line.append(mark);
    line.addEventListener("click", () => choose(value));
    return { line, value };
  });
  let lit = 0;
  const light = (index) => {
    lit = index;
    lines.forEach(({ line }, i) => {
      line.classList.toggle("on", i === lit);
      line.setAttribute("aria-selected", String(i === lit));
    });
    lines[lit]?.line.scrollIntoView?.({ block: "nearest" });
  };
  lines.forEach(({ line }, index) => {
    line.addEventListener("mousemove", () => lit !== index && light(index));
    formats.append(line);
  });
  body.append(plate, formats);
  own((event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      light(wrapped(lit, event.key === "ArrowDown" ? 1 : -1, lines.length));
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (lines[lit]) choose(lines[lit].value);
    }
  });
  light(0);
}

// ---- the smart action's results ----

/**
 * What the host found in a text clip: a converted timestamp, a sum, or the text without trackers.
 * @param {import("../picking/actionbar.js").ActionRow} row
 * @param {import("../picking/actionbar.js").ActionHooks} hooks
 */
export async function smartResult(row, hooks) {
  const { kind, result } = row.smart ?? {};
  if (typeof result !== "string") return;
  if (kind === "timestamp") showTextResult(en("Timestamp converted"), result);
  else if (kind === "calculate") calculatePanel(String(row.preview ?? "").trim(), result);
  else if (kind === "clean") await copyClosing(result, fill(en("Copied %@"), [result]), hooks);
}

function calculatePanel(expression, value) {
  const { box, body } = frame(en("Calculate"));
  box.classList.add("calc-panel");
  const sum = el("div", "calc-expression", expression);
  sum.setAttribute("translate", "no");
  const answer = button(`= ${value}`, "calc-result");
  answer.title = en("Copy");
  answer.setAttribute("translate", "no");
  answer.addEventListener("click", () => copyAndSay(answer, value, `= ${value}`));
  body.append(sum, answer);
  own(() => {});
  answer.focus();
}

// ---- Type instead of paste ----

/**
 * Types the clip into the app behind the drawer; a long clip asks first.
 * @param {import("../picking/actionbar.js").ActionRow} row
 * @param {import("../picking/actionbar.js").ActionHooks} hooks
 */
export async function typeClip(row, hooks) {
  closePanel();
  const text = await rpc("content", { id: row.id }).catch(() => null);
  if (typeof text !== "string" || text === "") {
    hooks.note(en("Couldn't read that clip"));
    return;
  }
  const count = [...text].length;
  if (count <= TYPE_ASK_OVER) {
    await typeNow(text, hooks);
    return;
  }
  const { box, body } = frame(fill(en("Type %@ characters?"), [count]));
  box.classList.add("confirm-panel");
  body.append(el("p", "confirm-words",
    en("Quillmoor will type this clip into the app behind it, one keystroke at a time. Press Esc while it types to stop.")));
  const cancel = button(en("Cancel"));
  const go = button(en("Type it"), "sheet-button primary");
  cancel.addEventListener("click", closePanel);
  go.addEventListener("click", () => typeNow(text, hooks));
  const foot = el("div", "panel-foot");
  foot.append(cancel, go);
  body.append(foot);
  own((event) => {
    if (event.key === "Enter" && document.activeElement !== cancel) {
      event.preventDefault();
      go.click();
    }
  });
  go.focus();
}

async function typeNow(text, hooks) {
  closePanel();
  const typed = await typeOut(text);
  if (typed === "preview") hooks.note(en("Typing works in the app, not in this preview."));
  else if (typed === false) hooks.note(en("Couldn't type that"));
}

/**
 * Make a chart: the host draws the clip's numbers in a new note, which the Notes window opens. The
 * preview only hinted at numbers; the host decides, and a failed ask counts as none.
 */
export async function makeChart(row, hooks) {
  closePanel();
  let made = null;
  try {
    made = await rpc("chartFromClip", { id: row.id });
  } catch (error) {
    warn("chartFromClip")(error);
  }
  if (typeof made?.id !== "string") {
    hooks.note(en("This clip has no numbers to chart"));
    return;
  }
  await openNotes().catch(warn("open_notes"));
}
