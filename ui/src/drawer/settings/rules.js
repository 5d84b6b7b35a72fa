// The Rules page of the settings sheet: the user's capture rules (the host keeps and runs them), an
// editor for one rule at a time, a tester for a sample text, and ready-made rules.
import { rpc } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { showMenu } from "../../kit/menus.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, formatNumber, plural } from "../../kit/l10n.js";
import { groupTitle, note, sheetButton, switchRow, words } from "./setrows.js";
import { switchSetting } from "./setkeys.js";
import { registerPage } from "./pages.js";
import { send } from "../events.js";

/** Clip types a rule can ask for, value and title. */
export const RULE_TYPES = [
  ["", en("Any type")], ["text", en("Text")], ["url", en("Link")], ["file", en("File")], ["image", en("Image")], ["json", en("JSON")],
  ["long", en("Long text")],
];

const KEEP_ONLY = [
  ["", en("The whole clip")], ["domain", en("The first domain")], ["email", en("The first email address")],
  ["number", en("The first number")],
];
const KEPT = { domain: en("Keep the domain"), email: en("Keep the email address"), number: en("Keep the number") };
const TYPE_GLYPHS = { url: "link", json: "curly", image: "photo", file: "doc" };

/** @returns {Record<string, any>} a new rule: enabled, every other field empty, false or 0 */
export function blankRule() {
  return {
    id: "", name: "", enabled: true, sourceContains: "", type: "", textContains: "", minLen: 0, maxLen: 0, pattern: "",
    skip: false, stripTrackers: false, pin: false, burn: false, stopAfterMatch: false, compressImage: false,
    transform: "", addToLabel: "", extract: "", expireMinutes: 0,
  };
}

const grouped = (n) => formatNumber(n);

const DAYS = [en("%@ day"), en("%@ days")];
const HOURS = [en("%@ hour"), en("%@ hours")];
const MINUTES = [en("%@ minute"), en("%@ minutes")];

/**
 * A lifetime in words: whole days, else whole hours, else minutes ("1 day", "2 hours", "90 minutes").
 * @param {number} minutes
 * @returns {string}
 */
export function expiryTitle(minutes) {
  const m = Number(minutes);
  const [count, forms] = m % 1440 === 0 ? [m / 1440, DAYS] : m % 60 === 0 ? [m / 60, HOURS] : [m, MINUTES];
  return plural(count, ...forms, grouped(count));
}

/**
 * The words of a condition text: a quoted phrase is one word, "|" only separates, "-word" means not.
 * @param {string} text
 * @returns {{wanted: string[], unwanted: string[]}}
 */
export function conditionWords(text) {
  const wanted = [];
  const unwanted = [];
  const pattern = /(-?)"([^"]*)"?|(-?)([^\s|"]+)/g;
  for (const match of String(text ?? "").matchAll(pattern)) {
    const quoted = match[2] !== undefined;
    let not = quoted ? match[1] === "-" : match[3] === "-";
    let word = quoted ? match[2] : match[4];
    // A lone "-" is a word of its own.
    if (!quoted && not && word === "") [not, word] = [false, "-"];
    if (word === "") continue;
    (not ? unwanted : wanted).push(word);
  }
  return { wanted, unwanted };
}

// The person's words in their own parts: each wanted word as written, "or" standing alone between
// them, and the unwanted ones in one "not %@" pattern whose value is not looked up.
function wordParts(text) {
  const { wanted, unwanted } = conditionWords(text);
  const parts = [];
  wanted.forEach((word, i) => {
    if (i > 0) parts.push({ text: ` ${en("or")} `, kind: "separator" });
    parts.push({ text: word, kind: "word" });
  });
  if (unwanted.length > 0) {
    const no = unwanted.join(", ");
    parts.push({ text: fill(wanted.length === 0 ? en("not %@") : en(", not %@"), [no]), kind: "names" });
  }
  return parts;
}

function wordsChip(glyph, text) {
  const parts = wordParts(text);
  return parts.length === 0 ? null : { glyph, text: parts.map((part) => part.text).join(""), parts };
}

/**
 * The chips of a rule: what it waits for and what it does, each a glyph and a text.
 * @param {Record<string, any>} rule
 * @param {{patternNames?: Record<string, string>}} [view]
 * @returns {{when: {glyph: string, text: string, parts?: {text: string, kind: string}[]}[], then: {glyph: string, text: string}[]}}
 */
export function ruleChips(rule, view = {}) {
  const when = [];
  const chip = (glyph, text) => ({ glyph, text });
  for (const words of [wordsChip("grid", rule.sourceContains), wordsChip("magnifier", rule.textContains)]) {
    if (words) when.push(words);
  }
  const type = RULE_TYPES.find(([value]) => value !== "" && value === rule.type);
  if (type) when.push(chip("doc", type[1]));
  if (rule.pattern) {
    const named = view.patternNames?.[rule.id];
    when.push(chip("number", named ? named : `/${[...String(rule.pattern)].slice(0, 22).join("")}/`));
  }
  const min = Number(rule.minLen) || 0;
  const max = Number(rule.maxLen) || 0;
  if (min > 0 && max > 0) when.push(chip("align-left", fill(en("%@ to %@ characters"), [grouped(min), grouped(max)])));
  else if (min > 0) when.push(chip("align-left", fill(en("at least %@ characters"), [grouped(min)])));
  else if (max > 0) when.push(chip("align-left", fill(en("up to %@ characters"), [grouped(max)])));
  if (when.length === 0) when.push(chip("stack", en("Every copy")));

  if (rule.skip) return { when, then: [chip("xmark-circle", en("Don't save"))] };
  const then = [];
  if (rule.stripTrackers) then.push(chip("link", en("Clean link")));
  if (rule.transform) then.push(chip("wand", String(rule.transform)));
  if (KEPT[rule.extract]) then.push(chip("wand", KEPT[rule.extract]));
  for (const label of String(rule.addToLabel ?? "").split(",").map((name) => name.trim())) {
    if (label !== "") then.push(chip("tag", label));
  }
  if (rule.pin) then.push(chip("pin", en("Pin")));
  if (rule.burn) then.push(chip("flame", en("Burn after paste")));
  if (Number(rule.expireMinutes) > 0) then.push(chip("clock", fill(en("Delete after %@"), [expiryTitle(rule.expireMinutes)])));
  if (rule.stopAfterMatch) then.push(chip("stop-circle", en("Stop here")));
  if (then.length === 0) then.push(chip("ellipsis-circle", en("No action yet")));
  return { when, then };
}

/** @param {Record<string, any>} rule @returns {string} the glyph of its row */
export function ruleGlyph(rule) {
  if (rule.skip) return "xmark-circle";
  if (rule.burn || Number(rule.expireMinutes) > 0) return "flame";
  if (rule.transform || rule.extract) return "wand";
  if (rule.stripTrackers) return "link";
  if (rule.pin) return "pin";
  if (TYPE_GLYPHS[rule.type]) return TYPE_GLYPHS[rule.type];
  if (rule.pattern) return "number";
  return "tag";
}

const quoted = (text) => `“${text}”`;
const ruleName = (rule) => (String(rule?.name ?? "").trim() === "" ? en("Rule") : String(rule.name));

/**
 * What the tester says of a `testRules` outcome.
 * @param {{skip?: boolean, rewritten?: string | null, transform?: string | null, pin?: boolean, burn?: boolean,
 *   labels?: string[], expireMinutes?: number, matched?: string[]}} outcome
 * @param {Record<string, any>[]} rules the rules, to name the matched ones
 * @returns {string}
 */
export function describeOutcome(outcome, rules) {
  const matched = outcome?.matched ?? [];
  if (matched.length === 0) return en("No rule matches this.");
  const names = matched.map((id) => quoted(ruleName(rules.find((rule) => rule.id === id)))).join(", ");
  if (outcome.skip) return fill(en("Matches %@: this copy would not be saved."), [names]);
  const actions = [];
  if (typeof outcome.rewritten === "string") actions.push(fill(en("saved as %@"), [quoted([...outcome.rewritten].slice(0, 60).join(""))]));
  if (typeof outcome.transform === "string" && outcome.transform !== "") actions.push(outcome.transform);
  if (outcome.labels?.length) actions.push(fill(en("label %@"), [outcome.labels.map(quoted).join(", ")]));
  if (outcome.pin) actions.push(en("pin"));
  if (outcome.burn) actions.push(en("burn after paste"));
  if (Number(outcome.expireMinutes) > 0) actions.push(fill(en("delete after %@"), [expiryTitle(outcome.expireMinutes)]));
  if (actions.length === 0) return fill(en("Matches %@."), [names]);
  return fill(en("Matches %@: %@."), [names, actions.join(", ")]);
}

// ---- page state, kept across redraws

/** @type {{rule: Record<string, any>, existed: boolean} | null} */
let editing = null;
let testerText = "";

function say(message) {
  send("note", { message });
}

const failure = (reason) => String(reason?.message ?? reason);

/** Closes an open editor without saving: the sheet leaves the page. */
export function leaveRules() {
  editing = null;
}

/**
 * Sets the editor on a new rule filled in from `rule` (the drawer's routine offer "Add rule"); the
 * Rules page shows it when the sheet next draws it.
 * @param {Record<string, any>} rule
 */
export function draftRule(rule) {
  editing = { rule: { ...blankRule(), ...rule, id: "" }, existed: false };
}

function edit(rule, existed, rerender) {
  editing = { rule: { ...blankRule(), ...rule }, existed };
  return rerender();
}

function chipsLine(rule, view) {
  const { when, then } = ruleChips(rule, view);
  const line = el("div", "rule-chips");
  const add = (chips) => {
    for (const { glyph, text, parts } of chips) {
      const chip = el("span", "rule-chip");
      const svg = iconElement(glyph);
      if (svg) chip.append(svg);
      const label = el("span", "", parts ? "" : text);
      for (const part of parts ?? []) {
        if (part.kind === "word") label.append(personal("span", "", part.text));
        else if (part.kind === "names") {
          const names = el("span", "", part.text);
          names.dataset.l10n = "names";
          label.append(names);
        } else label.append(part.text);
      }
      chip.append(label);
      line.append(chip);
    }
  };
  line.append(el("span", "rule-word", en("When")));
  add(when);
  line.append(el("span", "rule-word", en("then")));
  add(then);
  return line;
}

function iconButton(glyph, tip, onClick) {
  const b = el("button", "sheet-button plain icon");
  b.type = "button";
  b.title = tip;
  b.setAttribute("aria-label", tip);
  const svg = iconElement(glyph);
  if (svg) b.append(svg);
  b.addEventListener("click", onClick);
  return b;
}

function ruleRow(rule, index, view, rerender) {
  const rules = view.rules;
  const row = el("div", rule.enabled ? "set-row rule-row" : "set-row rule-row off");
  row.dataset.glyph = ruleGlyph(rule);
  row.dataset.id = rule.id;
  const toggle = el("button", rule.enabled ? "switch on" : "switch");
  toggle.type = "button";
  toggle.setAttribute("role", "switch");
  toggle.setAttribute("aria-checked", String(rule.enabled === true));
  toggle.setAttribute("aria-label", ruleName(rule));
  toggle.append(el("span", "switch-knob"));
  toggle.addEventListener("click", async () => {
    try {
      await rpc("saveRule", { rule: { ...rule, enabled: !rule.enabled } });
    } catch (reason) {
      say(failure(reason));
    }
    await rerender();
  });
  const count = Number(view.stats?.[rule.id]?.count ?? 0);
  let title = ruleName(rule);
  if (count > 0) title += `   ·   ${plural(count, en("%@ match"), en("%@ matches"), grouped(count))}`;
  if (!rule.enabled) title += `   ${en("Off")}`;
  const box = el("div", "set-words");
  box.append(el("div", "set-label", title), chipsLine(rule, view));
  const more = iconButton("ellipsis", en("More"), (event) => {
    const items = [{ label: en("Duplicate"), action: () => void edit({ ...rule, id: "", name: `${ruleName(rule)}${en(" copy")}` }, false, rerender) }];
    const move = (by) => async () => {
      try {
        await rpc("moveRule", { id: rule.id, by });
      } catch (reason) {
        say(failure(reason));
      }
      await rerender();
    };
    if (index > 0) items.push({ label: en("Move up"), action: move(-1) });
    if (index < rules.length - 1) items.push({ label: en("Move down"), action: move(1) });
    items.push({ separator: true }, {
      label: en("Delete"),
      danger: true,
      action: async () => {
        try {
          await rpc("deleteRule", { id: rule.id });
          say(fill(en("Rule “%@” deleted"), [ruleName(rule)]));
        } catch {
          // ignored: the list is drawn again as the host has it
        }
        await rerender();
      },
    });
    showMenu(event.currentTarget, items);
  });
  const buttons = el("div", "rule-actions");
  buttons.append(iconButton("pencil", en("Edit"), () => void edit(rule, true, rerender)), more);
  row.append(toggle, box, buttons);
  row.addEventListener("dblclick", (event) => {
    if (!event.target.closest("button")) void edit(rule, true, rerender);
  });
  return row;
}

function testerLine(view) {
  if (testerText === "") return en("Rules with a “From app” condition only match real copies from that app.");
  if (!view.enabled) return en("Rules are paused. Turn on “Run my rules” to use them.");
  return null;
}

async function tester(view) {
  const panel = el("div", "set-panel rule-tester");
  const field = el("textarea", "rule-field");
  field.rows = 2;
  field.placeholder = en("Paste or type something you might copy");
  field.value = testerText;
  field.setAttribute("aria-label", en("Try your rules"));
  const result = el("div", "rule-result");
  result.setAttribute("aria-live", "polite");
  let asked = 0;
  const update = async () => {
    const mine = ++asked;
    const fixed = testerLine(view);
    if (fixed !== null) {
      result.textContent = fixed;
      return;
    }
    try {
      const outcome = await rpc("testRules", { text: testerText });
      if (mine === asked) result.textContent = describeOutcome(outcome, view.rules);
    } catch {
      // the line stays as it was
    }
  };
  field.addEventListener("input", () => {
    testerText = field.value;
    void update();
  });
  await update();
  panel.append(field, result);
  return panel;
}

function starterTiles(view, rerender) {
  const out = [];
  for (const category of view.categories ?? []) {
    const starters = (view.starters ?? []).filter((starter) => starter.category === category.id);
    if (starters.length === 0) continue;
    out.push(groupTitle(String(category.title)));
    const panel = el("div", "set-panel rule-starters");
    for (const starter of starters) {
      const tile = el("button", "rule-starter");
      tile.type = "button";
      tile.title = fill(en("Add “%@”"), [String(starter.name)]);
      // The quoted name is the ready-made rule's English name, itself a text of ours.
      tile.dataset.l10n = "words";
      const svg = iconElement(ruleGlyph(starter));
      const glyph = el("span", "rule-starter-glyph");
      if (svg) glyph.append(svg);
      const plus = el("span", "rule-starter-plus");
      const plusSvg = iconElement("plus");
      if (plusSvg) plus.append(plusSvg);
      tile.append(glyph, el("span", "rule-starter-name", String(starter.name)), plus, el("span", "rule-starter-blurb", String(starter.blurb)));
      tile.addEventListener("click", async () => {
        try {
          await rpc("addStarterRule", { id: starter.id });
          say(fill(en("Rule “%@” added"), [String(starter.name)]));
        } catch {
          // ignored
        }
        await rerender();
      });
      panel.append(tile);
    }
    out.push(panel);
  }
  return out;
}

async function listPage(view, rerender) {
  const rows = [groupTitle(en("Automatic rules"))];
  rows.push(switchRow({
    label: en("Run my rules"),
    detail: en("Act on clips automatically as you copy them. Turn off to pause every rule at once."),
    on: view.enabled === true,
    onChange: async (next) => {
      await switchSetting("captureRulesEnabled", next).catch(() => {});
      await rerender();
    },
  }));
  const create = el("div", "set-row");
  create.dataset.glyph = "plus";
  create.append(words(en("Create a new rule"), ""), sheetButton(en("Add rule"), () => void edit(blankRule(), false, rerender), { kind: "primary" }));
  rows.push(create, note(en("Rules run from top to bottom on every copy. When everything under “When I copy” matches, the actions run. Example: everything from Visual Studio Code gets the label “Work”."), { explanation: true }));
  const rules = view.rules ?? [];
  if (rules.length === 0) {
    rows.push(groupTitle(en("Your rules")), note(en("No rules yet. Add one above, or start from a ready-made rule below.")));
  } else {
    rows.push(groupTitle(fill(en("Your rules (%@)"), [grouped(rules.length)])));
    rules.forEach((rule, index) => rows.push(ruleRow(rule, index, view, rerender)));
    rows.push(groupTitle(en("Try your rules")), await tester(view));
  }
  rows.push(...starterTiles(view, rerender));
  return rows;
}

// ---- the editor

function labelled(text, control) {
  const box = el("label", "rule-labelled");
  box.append(el("span", "rule-caption", text), control);
  return box;
}

function textField(key, placeholder, onChange) {
  const input = el("input", "rule-field");
  input.type = "text";
  input.placeholder = placeholder;
  input.value = String(editing.rule[key] ?? "");
  input.dataset.key = key;
  input.addEventListener("input", () => {
    editing.rule[key] = input.value;
    onChange();
  });
  return input;
}

/** The value of a number field: its whole part, never below 0; 0 when unreadable. @param {string} text */
export function wholeValue(text) {
  const n = Math.trunc(Number(String(text).trim() === "" ? 0 : text));
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

function numberField(key, placeholder, onChange) {
  const input = el("input", "rule-field number");
  input.type = "number";
  input.min = "0";
  input.placeholder = placeholder;
  input.value = Number(editing.rule[key]) > 0 ? String(editing.rule[key]) : "";
  input.dataset.key = key;
  input.addEventListener("input", () => {
    editing.rule[key] = wholeValue(input.value);
    onChange();
  });
  return input;
}

function choiceField(key, choices, onChange) {
  const select = el("select", "rule-field");
  select.dataset.key = key;
  for (const [value, title] of choices) {
    const option = el("option", "", title);
    option.value = String(value);
    select.append(option);
  }
  select.value = String(editing.rule[key] ?? "");
  select.addEventListener("change", () => {
    const picked = choices.find(([value]) => String(value) === select.value);
    editing.rule[key] = picked ? picked[0] : "";
    onChange();
  });
  return select;
}

function checkBox(key, text, onChange) {
  const box = el("label", "rule-check");
  const input = el("input");
  input.type = "checkbox";
  input.checked = editing.rule[key] === true;
  input.dataset.key = key;
  input.addEventListener("change", () => {
    editing.rule[key] = input.checked;
    onChange();
  });
  box.append(input, el("span", "", text));
  return box;
}

async function save(rerender) {
  const rule = { ...editing.rule };
  const name = String(rule.name ?? "").trim();
  rule.name = name !== "" ? name : String(rule.sourceContains ?? "").trim() || en("Rule");
  try {
    await rpc("saveRule", { rule });
  } catch (reason) {
    say(failure(reason));
    return;
  }
  say(fill(editing.existed ? en("Rule “%@” saved") : en("Rule “%@” added"), [rule.name]));
  editing = null;
  await rerender();
}

function editorPage(view, rerender) {
  const summary = el("div", "set-panel rule-summary");
  const thenFields = [];
  const refresh = () => {
    const skip = editing.rule.skip === true;
    summary.replaceChildren(chipsLine(editing.rule, view));
    if (skip) summary.append(el("div", "set-detail", en("Copies that match are not saved. The other actions are off while this is on.")));
    for (const field of thenFields) field.disabled = skip;
  };

  const head = el("div", "set-panel rule-editor");
  head.append(labelled(en("Name"), textField("name", en("Rule name (optional)"), refresh)));

  const when = el("div", "set-panel rule-editor");
  const lengths = el("div", "rule-pair");
  lengths.append(
    labelled(en("At least (characters)"), numberField("minLen", en("Min"), refresh)),
    labelled(en("At most (characters)"), numberField("maxLen", en("Max"), refresh)),
  );
  when.append(
    el("div", "rule-card-title", en("When I copy")),
    labelled(en("From app"), textField("sourceContains", en("Any app, or e.g. Slack | Mail"), refresh)),
    labelled(en("Type"), choiceField("type", RULE_TYPES, refresh)),
    labelled(en("Text contains"), textField("textContains", en("e.g. invoice | receipt -draft"), refresh)),
    labelled(en("Matches pattern"), textField("pattern", en("e.g. ^[A-Z]+-\\d+$"), refresh)),
    lengths,
  );

  const expiries = [0, ...(view.expiryChoices ?? [])];
  if (!expiries.includes(Number(editing.rule.expireMinutes))) expiries.push(Number(editing.rule.expireMinutes));
  const then = el("div", "set-panel rule-editor");
  const labels = textField("addToLabel", en("e.g. Work, Clients"), refresh);
  const transform = choiceField("transform", [["", en("None")], ...(view.transforms ?? []).map((title) => [title, title])], refresh);
  const keep = choiceField("extract", KEEP_ONLY, refresh);
  const expire = choiceField("expireMinutes", expiries.map((m) => [m, m === 0 ? en("Never") : expiryTitle(m)]), refresh);
  thenFields.push(labels, transform, keep, expire);
  const checks = el("div", "rule-checks");
  checks.append(
    checkBox("skip", en("Don't save it at all"), refresh),
    checkBox("stripTrackers", en("Clean tracking from links"), refresh),
    checkBox("pin", en("Pin it"), refresh),
    checkBox("burn", en("Burn after paste"), refresh),
    checkBox("stopAfterMatch", en("Stop after this rule"), refresh),
  );
  then.append(
    el("div", "rule-card-title", en("Then do")),
    labelled(en("Add labels"), labels),
    labelled(en("Run transform"), transform),
    labelled(en("Keep only"), keep),
    labelled(en("Delete after"), expire),
    checks,
  );

  const buttons = el("div", "set-panel rule-buttons");
  buttons.append(
    sheetButton(en("Cancel"), () => {
      editing = null;
      void rerender();
    }, { kind: "plain" }),
    sheetButton(en("Save"), () => void save(rerender), { kind: "primary" }),
  );
  refresh();
  return [groupTitle(editing.existed ? en("Edit rule") : en("New rule")), head, when, then, summary, buttons];
}

/**
 * The Rules page: the list, the tester and the ready-made rules, or the editor while a rule is open.
 * @param {() => Promise<void>} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function rulesPage(rerender) {
  const view = await rpc("captureRules");
  if (editing) return editorPage(view, rerender);
  return listPage(view, rerender);
}

registerPage("rules", { draw: rulesPage, leave: leaveRules, formats: true });
