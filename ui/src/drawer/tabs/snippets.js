// Snippets: the editor, using one (its fill-in fields with a live preview, then the paste or the
// keyword expansion's paste), and the snippets view. Snippet texts and answers are never logged.
import { pasteExpansion, pasteText, readClipboard, rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { closePanel, frame, own } from "../panels/panel.js";
import { cardView } from "../grid/grid.js";
import { note, on } from "../events.js";
import { go, load, state } from "../page.js";
import { registerView } from "../registry.js";
import { snippetRows } from "../views.js";
import { en } from "../../kit/l10n.js";

const warn = (what) => warnFailure("drawer", what);

const PROBLEMS = {
  keywordTaken: en("Another snippet already has that keyword."),
  empty: en("Give the snippet a name and some text."),
};

const UNUSABLE = {
  missing: en("That snippet is gone."),
  macOnly: en("Snippets that ask for a selection or run actions can't be used here."),
  script: en("Snippets that run a script can't be used here."),
  ai: en("Snippets that need an on-device language model can't be used here."),
};

/**
 * The note for a save's problem code.
 * @param {unknown} code
 */
export function problemText(code) {
  return PROBLEMS[/** @type {string} */ (code)] ?? en("That didn't save. Try again.");
}

/**
 * The note for a snippet that cannot be used.
 * @param {unknown} code
 */
export function unusableText(code) {
  return UNUSABLE[/** @type {string} */ (code)] ?? en("That snippet can't be used here.");
}

// Return with Ctrl or Meta finishes a panel.
const finishes = (event) => event.key === "Enter" && (event.ctrlKey || event.metaKey);

function input(className, multiline = false) {
  const field = el(multiline ? "textarea" : "input", className);
  if (!multiline) field.type = "text";
  field.spellcheck = false;
  field.autocomplete = "off";
  return field;
}

function labelled(words, control, className = "panel-field") {
  const label = el("label", className);
  label.append(el("span", "", words), control);
  return label;
}

function button(words) {
  const b = el("button", "sheet-button primary", words);
  b.type = "button";
  return b;
}

/**
 * The snippet editor. Nothing is saved before Save.
 * @param {string | null} id null for a new snippet
 * @param {() => void} done called after a save
 * @param {{name?: string, body?: string}} [prefill]
 */
export async function openSnippetEditor(id, done, prefill) {
  let current = { name: "", keyword: "", group: "", body: "" };
  if (id) {
    const snippet = await rpc("snippet", { id });
    if (!snippet) return;
    current = { ...current, ...snippet };
  } else if (prefill) {
    current = { ...current, name: prefill.name ?? "", body: prefill.body ?? "" };
  }
  const { body } = frame(id ? en("Edit snippet") : en("New snippet"));
  const name = input("panel-filter");
  const keyword = input("panel-filter");
  const group = input("panel-filter");
  const text = input("panel-editor small", true);
  name.value = current.name ?? "";
  keyword.value = current.keyword ?? "";
  group.value = current.group ?? "";
  text.value = current.body ?? "";
  const problem = el("div", "panel-hint error");
  const save = button(en("Save"));
  body.append(
    labelled(en("Name"), name), labelled(en("Keyword"), keyword), labelled(en("Group"), group), labelled(en("Text"), text),
    el("div", "panel-hint", en("Fill-in fields look like {Name} or {Name=default}. Ctrl+Return saves. Esc cancels.")),
    problem, save,
  );
  let saving = false;
  const submit = async () => {
    if (saving) return;
    saving = true;
    const params = { name: name.value, keyword: keyword.value, group: group.value, body: text.value };
    const answer = await rpc("saveSnippet", id ? { id, ...params } : params).catch((error) => ({ problem: String(error) }));
    saving = false;
    if (!answer || typeof answer.id !== "string") {
      problem.textContent = problemText(answer?.problem);
      return;
    }
    if (problem.isConnected) closePanel();
    done();
  };
  save.addEventListener("click", () => submit());
  own((event) => {
    if (!finishes(event)) return;
    event.preventDefault();
    submit();
  });
  name.focus();
}

// One control per field; each change sets its answer and calls `changed`.
function fieldControl(field, answers, changed) {
  const set = (value) => {
    answers[field.name] = value;
    changed();
  };
  const answer = answers[field.name] ?? "";
  if (field.kind === "toggle") {
    const box = el("input");
    box.type = "checkbox";
    box.checked = answer === "true" || answer === "on";
    box.addEventListener("change", () => set(box.checked ? "true" : ""));
    return { focus: box, element: labelled(field.name, box, "panel-field inline") };
  }
  if (field.kind === "choice") {
    const list = el("select", "panel-filter");
    for (const option of Array.isArray(field.options) ? field.options : []) {
      const item = el("option", "", option);
      item.value = option;
      item.selected = option === answer;
      list.append(item);
    }
    list.addEventListener("change", () => set(list.value));
    return { focus: list, element: labelled(field.name, list) };
  }
  const multiline = field.kind === "multiline";
  const box = input(multiline ? "panel-editor small" : "panel-filter", multiline);
  box.value = answer;
  box.addEventListener("input", () => set(box.value));
  return { focus: box, element: labelled(field.name, box) };
}

/**
 * Uses a snippet: asks its fields when it has any, then delivers its text.
 * @param {string} id
 * @param {(message: string) => void} note
 * @param {(text: string) => Promise<unknown> | unknown} [deliver] the shell's paste by default
 */
export async function useSnippet(id, note, deliver = (text) => pasteText(text, false)) {
  const start = await rpc("startSnippet", { id });
  if (!start || typeof start !== "object") return;
  if ("unusable" in start) {
    note(unusableText(start.unusable));
    return;
  }
  // The host leaves a concealed copy out of {clipboard} itself; the clipboard is read nowhere else.
  const clipboard = start.readsClipboard === true ? await readClipboard() : "";
  const fields = Array.isArray(start.fields) ? start.fields : [];
  const answers = { ...(start.answers ?? {}) };
  const finish = async () => {
    const used = await rpc("useSnippet", { id, answers, clipboard });
    closePanel();
    const text = typeof used?.text === "string" ? used.text : "";
    if (text === "") note(en("That snippet gave no text."));
    else await deliver(text);
  };
  if (fields.length === 0) return finish();

  const { body } = frame(en("Fill in"));
  const preview = el("pre", "panel-text");
  const refresh = () =>
    rpc("expandSnippet", { id, answers, clipboard }).then(
      (text) => (preview.textContent = typeof text === "string" ? text : ""),
      () => (preview.textContent = ""),
    );
  const controls = fields.map((field) => fieldControl(field, answers, refresh));
  const paste = button(en("Paste"));
  let finishing = false;
  const submit = () => {
    if (finishing) return;
    finishing = true;
    finish()
      .catch(warn("useSnippet"))
      .finally(() => (finishing = false));
  };
  paste.addEventListener("click", submit);
  body.append(...controls.map((c) => c.element), preview, el("div", "panel-hint", en("Ctrl+Return pastes. Esc cancels.")), paste);
  own((event) => {
    if (!finishes(event)) return;
    event.preventDefault();
    submit();
  });
  refresh();
  controls[0]?.focus.focus();
}

/**
 * The `expand-snippet` event: the keyword's snippet through its fields, then the expansion's paste
 * erasing the typed keyword.
 * @param {string} id
 * @param {number} erase
 */
export function expandSnippet(id, erase) {
  if (typeof id !== "string") return;
  useSnippet(id, (message) => note(message), (text) => pasteExpansion(text, erase)).catch(warn("expand-snippet"));
}

/**
 * The snippet sections matching a search.
 * @param {string} query
 * @returns {Promise<object[]>}
 */
export async function findSnippets(query) {
  return rpc("snippets", { query });
}

// After a save: a new snippet shows in the snippets view, an edit reloads.
function editSnippet(what) {
  const id = typeof what?.id === "string" ? what.id : null;
  const prefill = what && !id ? what : undefined;
  const done = () => {
    if (what === null && state.view !== "snippets") go("snippets").catch(warn("go"));
    else load();
  };
  openSnippetEditor(id, done, prefill).catch(warn("snippet"));
}

const reloadWith = (message) => {
  note(message);
  load();
};
// The template library and the files menu load on first use.
const templates = () => import("../panels/templates.js");

on("snippet-editor", editSnippet);
on("use-snippet", (row) => useSnippet(row.id, (message) => note(message)).catch(warn("useSnippet")));
on("templates", () => templates().then((t) => t.openTemplates(reloadWith)).catch(warn("templates")));
on("snippet-files", (anchor) => {
  const rect = anchor.getBoundingClientRect();
  templates().then((t) => t.snippetFilesMenu(rect, reloadWith)).catch(warn("snippet files"));
});

// A head above each group once any snippet has a group.
let grouped = false;
function groupHead(row, index, rows) {
  if (index === 0) grouped = rows.some((r) => r.group);
  if (!grouped || (index > 0 && rows[index - 1].group === row.group)) return null;
  const head = el("div", "grid-head", row.group || en("Your snippets"));
  if (row.group) head.setAttribute("translate", "no");
  return head;
}

registerView("snippets", cardView(async ({ search }) => ({ rows: snippetRows(await findSnippets(search)) }), { head: groupHead }));
