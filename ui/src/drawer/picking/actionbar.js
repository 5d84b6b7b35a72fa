// The action bar: a clip's actions as chips in sections, filtered by typing, run with Return; its
// quick actions, shortened, fill a card's footer. Clip text is always put in as text, never markup.
import { copyText, openUrl, rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { applyOrder, dropSlot, reorder } from "./actionorder.js";
import { followChip } from "./chipdrag.js";
import { closePanel, copyRow, filterField, frame, own, pasteRow } from "../panels/panel.js";
import { on } from "../events.js";
import { quickActions, registerQuickAction } from "../quickactions.js";
import { en, fill } from "../../kit/l10n.js";

const ROW_STEP_PX = 4;
const SUBJECT_CHARS = 48;
const QUICK = en("Quick actions");

/**
 * @typedef {object} ActionRow
 * @property {string} id
 * @property {string} preview
 * @property {string} type
 * @property {boolean} [burn]
 * @property {string[]} [labels] label names
 * @property {string} [source]
 * @property {boolean} [masked]
 * @property {boolean} [thumb]
 * @property {string[]} [files]
 * @property {{kind: string, result: string}} [smart]
 */

/**
 * @typedef {object} ActionHooks
 * @property {() => void} changed
 * @property {(row: ActionRow, anchor: Element) => void} addToLabel
 * @property {(row: ActionRow) => Promise<unknown> | void} remove
 * @property {(() => void) | undefined} settings absent until the settings sheet is part of the page
 * @property {(view: "snippets" | "emoji") => void} go
 * @property {() => void} restore
 * @property {(message: string, options?: {ms?: number, action?: string, run?: () => void}) => void} note
 */

/**
 * @typedef {{group: string, title: string, glyph: string, run: () => unknown, detail?: string, token?: string}} Action
 */

const warn = (what) => warnFailure("drawer", what);

// ---- what the bar knows for the page's life ----

const switches = {};
/** @type {ActionHooks} */
let hooks;
let typingWorks = true;
let spellingWorks = true;
/** @type {string[]} */
let order = [];

const switchedOn = (key) => switches[key] !== false;

/**
 * Takes the quick-action switches ("qa" keys) of a settings object; other keys are ignored.
 * @param {Record<string, unknown>} settings
 */
export function setQuickActionSwitches(settings) {
  for (const [key, value] of Object.entries(settings ?? {})) if (key.startsWith("qa")) switches[key] = value;
}

/** @param {boolean} works false where typing cannot reach other windows (Wayland) */
export function setTypingWorks(works) {
  typingWorks = works !== false;
}

/** @param {boolean} works */
export function setSpellingWorks(works) {
  spellingWorks = works !== false;
}

/**
 * What the bar's actions ask of the page; given once, by the module that picks clips.
 * @param {ActionHooks} given
 */
export function setActionHooks(given) {
  hooks = given;
}

/** @param {string[]} saved the saved order of quick-action tokens */
export function setQuickActionOrder(saved) {
  order = Array.isArray(saved) ? saved.filter((token) => typeof token === "string") : [];
}

// ---- runs ----

// A failed call is logged and the action ends quietly; FAILED tells the run it failed.
const FAILED = Symbol("failed");
const ask = (method, params) => rpc(method, params).catch((error) => {
  warn(method)(error);
  return FAILED;
});

async function openLink(row) {
  closePanel();
  const text = await ask("content", { id: row.id });
  const url = typeof text === "string" ? text.trim() : "";
  if (url.startsWith("https://") || url.startsWith("http://")) await openUrl(url).catch(warn("open_url"));
}

async function burn(row, hooks) {
  await ask("setBurn", { id: row.id, on: !row.burn });
  closePanel();
  hooks.changed();
}

async function copyPaths(row, hooks) {
  closePanel();
  const paths = await ask("content", { id: row.id });
  if (typeof paths !== "string" || paths === "") return;
  try {
    await copyText(paths);
  } catch (error) {
    warn("copy")(error);
    return;
  }
  hooks.note(en("Paths copied"));
}

async function stopCapturing(source, hooks) {
  closePanel();
  const names = await ask("excludedApps");
  // A failed read must not write a list that lost the names already there.
  if (names === FAILED) return;
  const list = Array.isArray(names) ? names.filter((n) => typeof n === "string") : [];
  if ((await ask("setExcludedApps", { names: [...list, source] })) === FAILED) return;
  hooks.note(fill(en("Copies from %@ are not saved now"), [source]));
}

// The bar's own quick actions; the panels register theirs (panels/quick.js).
registerQuickAction({
  token: "openLink", glyph: "link", footer: true,
  title: () => en("Open Link"),
  offered: (row, told) => row.type === "url" && told.on("qaOpenLink"),
  run: openLink,
});
registerQuickAction({
  token: "burn", glyph: "flame", footer: false,
  title: (row) => (row.burn ? en("Keep after paste") : en("Burn after paste")),
  offered: () => true,
  run: burn,
});

/**
 * A clip's quick actions in the saved order.
 * @param {ActionRow} row
 * @param {boolean} compact only those a card's footer may show
 * @returns {Action[]}
 */
export function quickList(row, compact) {
  const told = { on: switchedOn, typing: typingWorks, spelling: spellingWorks };
  const list = quickActions().filter((q) => q.offered(row, told) && (!compact || q.footer)).map((q) => ({
    group: QUICK, token: q.token, title: q.title(row), glyph: typeof q.glyph === "function" ? q.glyph(row) : q.glyph, run: () => q.run(row, hooks),
  }));
  return applyOrder(list, order);
}

/**
 * A card footer's quick actions: all when they fit (two), else the first and a "more" button.
 * @param {ActionRow} row
 * @returns {{shown: Action[], more: boolean}}
 */
export function footerActions(row) {
  if (row.masked) return { shown: [], more: false };
  const list = quickList(row, true);
  return list.length > 2 ? { shown: list.slice(0, 1), more: true } : { shown: list, more: false };
}

/**
 * The bar's words for its clip: white space runs made one space, cut to 48 characters.
 * @param {ActionRow} row
 */
export function subjectOf(row) {
  if (row.masked) return { text: en("a sensitive clip"), personal: false };
  const words = Array.from(String(row.preview ?? "").replace(/\s+/g, " ").trim()).slice(0, SUBJECT_CHARS).join("");
  return words ? { text: words, personal: true } : { text: en("the selected clip"), personal: false };
}

/**
 * Opens the action bar for a clip.
 * @param {ActionRow} row
 * @param {Element} anchor where the add-to-label menu opens
 */
export function openActions(row, anchor) {
  const act = (group, title, glyph, run) => ({ group, title, glyph, run });
  const actions = [
    act(en("Paste Items"), en("Paste"), "paste", () => pasteRow(row)),
    act(en("Paste Items"), en("Copy"), "copy", () => copyRow(row, hooks)),
  ];
  if (row.type === "file") actions.push(act(en("Paste Items"), en("Copy paths as text"), "doc", () => copyPaths(row, hooks)));
  actions.push(...quickList(row, false));
  actions.push(
    act(en("Manage"), en("Add to label"), "tag", () => {
      closePanel();
      hooks.addToLabel(row, anchor);
    }),
    act(en("Manage"), en("Delete"), "trash", () => {
      closePanel();
      return hooks.remove(row);
    }),
  );
  if (row.source) {
    actions.push(act(en("Manage"), fill(en("Don't capture from %@"), [row.source]), "pause-circle", () => stopCapturing(row.source, hooks)));
  }
  const then = (run) => () => {
    closePanel();
    return run();
  };
  if (hooks.settings) actions.push(act(en("More actions"), en("Open Settings"), "gear", then(() => hooks.settings())));
  actions.push(
    act(en("More actions"), en("Go to Snippets"), "sparkles", then(() => hooks.go("snippets"))),
    act(en("More actions"), en("Go to Emoji"), "face-smiling", then(() => hooks.go("emoji"))),
    act(en("More actions"), en("Clipboard undo"), "undo", then(() => hooks.restore())),
  );
  const { box, body } = frame(en("Actions"));
  chipBar(box, body, actions, subjectOf(row), async (section, from, to) => {
    order = reorder(order, section, from, to);
    const saved = await ask("setQuickActionOrder", { order });
    if (Array.isArray(saved)) setQuickActionOrder(saved);
    // Closed meanwhile: the new order holds, the bar stays closed.
    if (box.isConnected) openActions(row, anchor);
    hooks.changed();
  });
}

// ---- the chip bar ----

const centre = (element) => {
  const r = element.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
};

// Runs an action; a run that fails is logged, never left unhandled.
function runAction(action) {
  Promise.resolve()
    .then(() => action.run())
    .catch(warn(action.title));
}

/**
 * Fills a frame's box and body with a filter field and the actions as chips.
 * @param {HTMLElement} box
 * @param {HTMLElement} body
 * @param {Action[]} actions
 * @param {{text: string, personal: boolean}} subject
 * @param {((section: string[], from: number, to: number) => void) | null} moved given when quick
 *   actions may be reordered by dragging
 */
function chipBar(box, body, actions, subject, moved) {
  box.classList.add("action-bar");
  const filter = filterField(en("Type to filter actions"), en("Filter actions"));
  const sections = el("div", "action-sections");
  sections.setAttribute("role", "listbox");
  body.append(filter, sections);
  // One text: a clip's own words fill it as a name, a description of ours is looked up.
  const about = el("span", "action-for", fill(en("For: %@"), [subject.text]));
  if (subject.personal) about.dataset.l10n = "names";
  const footer = el("div", "action-footer");
  footer.append(about, el("span", "action-keys", en("Return runs · Esc closes")));
  box.append(footer);

  let lit = 0;
  /** @type {Action[]} */
  let shown = [];
  /** @type {HTMLElement[]} */
  let chips = [];

  const light = (index) => {
    lit = index;
    chips.forEach((chip, i) => {
      chip.classList.toggle("on", i === lit);
      chip.setAttribute("aria-selected", String(i === lit));
    });
    chips[lit]?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  };

  const draw = () => {
    const query = filter.value.trim().toLowerCase();
    shown = actions.filter((a) => a.title.toLowerCase().includes(query));
    lit = Math.min(lit, Math.max(0, shown.length - 1));
    chips = [];
    sections.replaceChildren();
    if (shown.length === 0) {
      const none = el("div", "action-chip none");
      none.append(iconElement("magnifier"), el("span", "", en("No matches")));
      sections.append(none);
      return;
    }
    let row = null;
    let group = null;
    shown.forEach((action, index) => {
      if (action.group !== group) {
        group = action.group;
        row = el("div", "action-row");
        sections.append(el("div", "action-head", group), row);
      }
      const chip = chipOf(action, index);
      chips.push(chip);
      row.append(chip);
    });
    light(lit);
  };

  const chipOf = (action, index) => {
    const chip = el("button", "action-chip");
    chip.type = "button";
    chip.tabIndex = -1;
    chip.setAttribute("role", "option");
    if (action.detail) chip.title = action.detail;
    const glyph = iconElement(action.glyph);
    if (glyph) chip.append(glyph);
    chip.append(el("span", "", action.title));
    chip.addEventListener("mousemove", () => lit !== index && light(index));
    chip.addEventListener("click", () => runAction(action));
    if (action.token && moved) {
      chip.classList.add("movable");
      chip.dataset.token = action.token;
      chip.dataset.group = action.group;
      chip.addEventListener("pointerdown", (event) => startDrag(event, chip));
    }
    return chip;
  };

  const startDrag = (down, chip) => {
    if (down.button !== 0 || filter.value.trim() !== "") return;
    const section = chips.filter((c) => c.classList.contains("movable") && c.dataset.group === chip.dataset.group);
    const from = section.indexOf(chip);
    const tokens = section.map((c) => c.dataset.token);
    const slots = section.map(centre);
    followChip(down, chip, {
      move: (event) => {
        chip.style.transform = `translate(${event.clientX - down.clientX}px, ${event.clientY - down.clientY}px)`;
      },
      drop: (event) => {
        if (event.type !== "pointerup") return;
        const to = dropSlot(slots, { x: event.clientX, y: event.clientY });
        if (to !== from) moved(tokens, from, to);
      },
    });
  };

  const step = (by) => light((lit + by + chips.length) % chips.length);

  // Up and down go to the nearest chip in the next line above or below; none there keeps the chip.
  const lineStep = (down) => {
    const top = chips[lit].getBoundingClientRect().top;
    const candidates = chips.filter((chip) => {
      const t = chip.getBoundingClientRect().top;
      return down ? t >= top + ROW_STEP_PX : t <= top - ROW_STEP_PX;
    });
    if (candidates.length === 0) return;
    light(chips.indexOf(candidates[dropSlot(candidates.map(centre), centre(chips[lit]))]));
  };

  const caretInside = (toEnd) => {
    if (document.activeElement !== filter) return false;
    return toEnd ? filter.selectionEnd < filter.value.length : filter.selectionStart > 0;
  };

  own((event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      if (shown[lit]) runAction(shown[lit]);
      return;
    }
    if (chips.length === 0) return;
    const forward = (event.key === "Tab" && !event.shiftKey) || (event.key === "ArrowRight" && !caretInside(true));
    const back = (event.key === "Tab" && event.shiftKey) || (event.key === "ArrowLeft" && !caretInside(false));
    if (forward || back) {
      event.preventDefault();
      step(forward ? 1 : -1);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      lineStep(event.key === "ArrowDown");
    }
  });
  filter.addEventListener("input", () => {
    lit = 0;
    draw();
  });
  draw();
  filter.focus();
}

/**
 * The bar's view of a drawn clip.
 * @param {object} row the page's clip record
 * @param {boolean} masked sensitive and not revealed
 * @returns {ActionRow}
 */
export function actionRow(row, masked) {
  const { id, preview, type, burn: burns, labels, source, thumb, files, smart } = row;
  return { id, preview, type, burn: burns === true, labels, source, masked, thumb, files, smart };
}

on("setting-changed", ({ key, value }) => {
  if (key === "qaOrder") setQuickActionOrder(/** @type {string[]} */ (value));
  else if (String(key).startsWith("qa")) setQuickActionSwitches({ [key]: value });
});
