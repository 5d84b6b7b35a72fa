// The panels over the Notes page (versions, a note from a template, carrying tasks over to today's
// note) and the ways a new note is made.
import { rpc } from "../bridge.js";
import { el, personal } from "../kit/dom.js";
import { iconElement } from "../kit/icons.js";
import { play } from "../kit/kit.js";
import { en, fill, formatDate } from "../kit/l10n.js";
import { wrapIndex } from "../kit/menus.js";
import { closePanel, filterField, frame, own } from "../drawer/panels/panel.js";
import { openDiagramPanel } from "./diagram.js";
import { loadList } from "./list.js";
import { openNote } from "./pane.js";
import { save } from "./saving.js";
import { ask, go, list, state, warn, words } from "./state.js";
import { refuse, toast } from "./toast.js";

/**
 * A two-column panel: rows on the left, the chosen row's text on the right, keys in the foot.
 * @returns {{box: HTMLElement, body: HTMLElement, fill: (rows: {title: string, detail: string,
 *   shows: string, glyph: string, run: () => void}[], empty: string) => void}}
 */
function listPanel(title, keys, button) {
  // With a button, a click only chooses a row; without one, a click runs it.
  const { box, body } = frame(title);
  box.classList.add("templates-panel");
  const rowsBox = el("div", "template-list");
  rowsBox.setAttribute("role", "listbox");
  const preview = personal("div", "template-preview");
  const columns = el("div", "template-columns");
  columns.append(rowsBox, preview);
  body.append(columns);
  const foot = el("div", "transform-footer");
  foot.append(el("span", "panel-keys", keys));
  let rows = [];
  let chosen = 0;
  if (button) {
    const go = el("button", "sheet-button primary", button);
    go.type = "button";
    go.addEventListener("click", () => rows[chosen]?.run());
    foot.append(go);
  }
  box.append(foot);
  const select = (index) => {
    chosen = index;
    [...rowsBox.querySelectorAll(".template-row")].forEach((row, i) => {
      row.classList.toggle("on", i === chosen);
      row.setAttribute("aria-selected", String(i === chosen));
    });
    rowsBox.querySelectorAll(".template-row")[chosen]?.scrollIntoView?.({ block: "nearest" });
    preview.textContent = rows[chosen]?.shows ?? "";
  };
  const fill = (next, empty) => {
    rows = next;
    rowsBox.replaceChildren();
    rows.forEach((row, index) => {
      const element = el("div", "template-row");
      element.setAttribute("role", "option");
      element.append(iconElement(row.glyph) ?? "");
      const texts = el("div", "template-words");
      texts.append(personal("div", "template-title", row.title));
      if (row.detail) texts.append(personal("div", "template-summary", row.detail));
      element.append(texts);
      element.addEventListener("click", () => {
        select(index);
        if (!button) row.run();
      });
      rowsBox.append(element);
    });
    if (rows.length === 0) rowsBox.append(el("div", "transform-none", empty));
    select(0);
  };
  own((event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (rows.length) select(wrapIndex(chosen, event.key === "ArrowDown" ? 1 : -1, rows.length));
    } else if (event.key === "Enter") {
      event.preventDefault();
      rows[chosen]?.run();
    }
  });
  return { box, body, fill };
}

const savedAt = (ms) => formatDate(ms, { dateStyle: "medium", timeStyle: "short" });

/** The versions of the open note; restoring one saves it with a version and reopens the note. */
export async function openVersions() {
  const id = state.note?.meta?.id;
  if (!id) return;
  await save(true);
  const versions = await ask("noteVersions", { id });
  if (versions === null) return;
  const { fill } = listPanel(en("Versions"), en("↑↓ move · Return restores · Esc closes"), en("Restore this version"));
  const restore = async (version) => {
    closePanel();
    if (state.note?.meta?.id !== id) return;
    state.working = { title: words(version.title), content: words(version.content) };
    if (!(await save(true))) return;
    await openNote(id, { edit: state.editing });
    play("glass");
    toast(en("Version restored"));
  };
  fill(
    list(versions).map((v) => ({
      title: savedAt(v.savedAt),
      detail: words(v.title),
      shows: words(v.content),
      glyph: "clock",
      run: () => void restore(v),
    })),
    en("No versions yet. One is kept as you edit."),
  );
}

go.openVersions = openVersions;

/** A new diagram from the "Start a diagram" panel; the new one is listed and opened. */
async function newDiagram() {
  await openDiagramPanel({
    made: (id) => {
      loadList()
        .then(() => openNote(id))
        .catch(warn("open the new diagram"));
    },
    failed: () => refuse(en("The diagram could not be made")),
  });
}

/**
 * A new note (the button or Ctrl N): tagged with the tag filter's tag, opened for editing. On the
 * diagrams filter, a new diagram.
 */
export async function newNote() {
  await save();
  if (state.filter === "diagrams" && state.diagrams) {
    await newDiagram();
    return;
  }
  const tags = state.filter.startsWith("tag:") ? [state.filter.slice(4)] : [];
  let answer;
  try {
    answer = await rpc("noteSave", { id: null, title: "", content: "", tags, force: true });
  } catch (reason) {
    warn("noteSave")(reason);
  }
  if (!answer?.id) {
    refuse(en("The note could not be made"));
    return;
  }
  await loadList();
  await openNote(answer.id, { edit: true });
  const title = document.querySelector(".nb-title");
  if (title instanceof HTMLInputElement) {
    title.focus();
    title.select();
  }
}

async function showDaily(answer) {
  if (!answer?.id) return;
  state.filter = "all";
  await loadList();
  await openNote(answer.id);
}

function carryQuestion(question) {
  const count = Number(question.count) || 0;
  const { box, body } = frame(en("Carry over open tasks?"));
  box.classList.add("nb-ask");
  body.append(el("p", "nb-ask-text", count === 1 ? fill(en("1 task is still open on %@."), [words(question.from)]) : fill(en("%@ tasks are still open on %@."), [count, words(question.from)])));
  const row = el("div", "sheet-row");
  const answer = async (carry) => {
    closePanel();
    await showDaily(await ask("noteDaily", { carry }));
  };
  const later = el("button", "sheet-button", en("Not now"));
  later.type = "button";
  later.addEventListener("click", () => void answer(false));
  const carry = el("button", "sheet-button primary", en("Carry over"));
  carry.type = "button";
  carry.addEventListener("click", () => void answer(true));
  row.append(later, carry);
  body.append(row);
  own((event) => {
    if (event.key === "Enter" && document.activeElement !== later) {
      event.preventDefault();
      void answer(true);
    }
  });
  carry.focus();
}

/** Today's note (Ctrl D); asks first when open tasks could be carried over. */
export async function todayNote() {
  await save();
  const answer = await ask("noteDaily", {});
  if (answer?.ask && typeof answer.ask === "object") carryQuestion(answer.ask);
  else await showDaily(answer);
}

/** The panel of templates; each typed change asks again, and an older answer is dropped. */
export async function fromTemplate() {
  await save();
  const { body, fill } = listPanel(en("New from template"), en("↑↓ move · Return makes the note · Esc closes"));
  const search = filterField(en("Search templates"), en("Search templates"));
  body.prepend(search);
  let asked = 0;
  const make = async (id) => {
    closePanel();
    let answer;
    try {
      answer = await rpc("noteFromTemplate", { id });
    } catch (reason) {
      warn("noteFromTemplate")(reason);
    }
    if (!answer?.id) {
      refuse(en("The note could not be made"));
      return;
    }
    await loadList();
    await openNote(answer.id);
  };
  const draw = async () => {
    const mine = ++asked;
    const templates = await ask("noteTemplates", { query: search.value });
    if (mine !== asked || !search.isConnected || templates === null) return;
    fill(
      list(templates).map((t) => ({
        title: words(t.title),
        detail: words(t.summary) || words(t.origin),
        shows: words(t.body),
        glyph: "doc",
        run: () => void make(t.id),
      })),
      en("No templates match"),
    );
  };
  search.addEventListener("input", () => void draw());
  search.focus();
  await draw();
}
