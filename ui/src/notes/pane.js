// The open note: opening and reloading it, its header (icon, title, tools), tag row, body (the
// reading or the editor) and footer, editing on and off, and the Tags and More menus.
import { copyText, openUrl, readClipboard, rpc } from "../bridge.js";
import { drawBlocks, drawReading } from "../kit/notereader.js";
import { el, personal } from "../kit/dom.js";
import { iconElement } from "../kit/icons.js";
import { play } from "../kit/kit.js";
import { en, fill, plural } from "../kit/l10n.js";
import { askText, closeMenu, showMenu } from "../kit/menus.js";
import { createDiagramEditor } from "./diagram.js";
import { createEditor } from "./editor.js";
import { foldAll, showListButton } from "./fold.js";
import { showNotesGraph } from "./graph.js";
import { loadList, markSelected } from "./list.js";
import { changed, save, saveWaiting, takeSaved, whenSaved } from "./saving.js";
import { SIDE_KEY, ask, colors, go, isDiagram, list, shownTime, state, warn, words } from "./state.js";
import { refuse, toast } from "./toast.js";

const PRINT_DELAY_MS = 120;
const pane = () => document.querySelector(".nb-note");
/** The open diagram's editor, or null. */
let diagramEditor = null;

function dropDiagramEditor() {
  diagramEditor?.destroy();
  diagramEditor = null;
}

function iconButton(glyph, title, run, on = false) {
  const button = el("button", on ? "icon-button on" : "icon-button");
  button.type = "button";
  button.title = title;
  button.setAttribute("aria-label", title);
  const svg = iconElement(glyph);
  if (svg) button.append(svg);
  button.addEventListener("click", () => run(button));
  return button;
}

/** The empty pane. */
function drawPlaceholder() {
  const placeholder = el("div", "nb-placeholder");
  placeholder.append(
    el("div", "nb-placeholder-title", en("No note open")),
    el("div", "nb-placeholder-text", en("Pick a note, or press Ctrl N for a new one and Ctrl D for today.")),
  );
  const box = pane();
  if (!box) return;
  box.replaceChildren(placeholder);
  box.classList.remove("editing");
  delete box.dataset.id;
  // A narrow window shows the list in the note's place.
  box.closest(".nb")?.classList.add("no-note");
}

/** Closes the open note and shows the empty pane. */
export function closeNote() {
  state.editor?.destroy();
  state.editor = null;
  dropDiagramEditor();
  state.note = null;
  state.editing = false;
  drawPlaceholder();
  markSelected();
}

const titleField = () => {
  const field = document.querySelector(".nb-note .nb-title");
  return field instanceof HTMLInputElement ? field : null;
};

/**
 * Takes a `noteGet` answer as the open note. While editing the working copy stays; a title being
 * typed stays too.
 */
function take(note, keepWorking) {
  state.note = note;
  const title = words(note.meta?.title);
  const content = words(note.content);
  takeSaved(title, content);
  const typing = titleField() === document.activeElement;
  if (!keepWorking) state.working = { title: typing ? state.working.title : title, content };
}

// Redraws the header without taking the focus from a title being typed.
function keepingTitle(draw) {
  const field = titleField();
  const typing = field !== null && field === document.activeElement;
  const [start, end] = typing ? [field.selectionStart, field.selectionEnd] : [0, 0];
  draw();
  const next = titleField();
  if (typing && next) {
    next.focus();
    next.setSelectionRange(start, end);
  }
}

/**
 * Opens a note, optionally for editing. In a narrow window what showed over the note folds away,
 * except for ↑ and ↓ in the list (`keepFold`), which step through the notes behind it.
 * @param {string} id
 * @param {{edit?: boolean, keepFold?: boolean}} [options]
 * @returns {Promise<boolean>} true when it is open
 */
export async function openNote(id, options = {}) {
  await save();
  let note;
  try {
    note = await rpc("noteGet", { id, colors: colors() });
  } catch (reason) {
    warn("noteGet")(reason);
    return false;
  }
  if (isDiagram(note) && !state.diagrams) {
    toast(en("Diagrams don't open in this window"));
    return false;
  }
  if (!note || typeof note !== "object" || !note.meta) {
    closeNote();
    loadList();
    return false;
  }
  state.editor?.destroy();
  state.editor = null;
  take(note, false);
  state.editing = options.edit === true;
  drawPane();
  markSelected();
  if (options.keepFold !== true) foldAll();
  // A text set by script leaves the caret at its end; writing starts at the top.
  if (state.editing) state.editor?.caretToLine(0);
  return true;
}

go.openNote = openNote;

/** Reads the open note again after a change made elsewhere, then reloads the list. */
export async function reloadNote() {
  const id = state.note?.meta?.id;
  if (id) {
    let note;
    try {
      note = await rpc("noteGet", { id, colors: colors() });
    } catch (reason) {
      warn("noteGet")(reason);
      note = undefined;
    }
    if (note === null) closeNote();
    else if (note && state.note?.meta?.id === id) {
      take(note, state.editing);
      keepingTitle(state.editing && state.editor ? drawHeadAndFoot : drawPane);
    }
  }
  await loadList();
}

// --- actions the reading's blocks call -------------------------------------------------------

async function followLink(title) {
  await save();
  const answer = await ask("noteOpenLink", { title });
  if (!answer?.id) return;
  await loadList();
  await openNote(answer.id);
}

function readerActions() {
  const id = () => state.note?.meta?.id;
  return {
    async flip(params) {
      await save();
      await ask("noteFlip", { id: id(), ...params });
      await reloadNote();
    },
    openNote: (title) => void followLink(title),
    openUrl: (url) => void openUrl(url).catch(warn("open_url")),
    async submitForm(line, answers) {
      await save();
      const answer = await ask("noteSubmitForm", { id: id(), line, answers });
      if (answer?.ok === true) {
        toast(en("Answers added to the table"));
        await reloadNote();
      }
      return answer;
    },
    async pressButton(line) {
      await save();
      const clipboard = await readClipboard();
      await ask("notePressButton", { id: id(), line, clipboard });
      await reloadNote();
    },
    async copyCode(text) {
      await copyText(text).catch(warn("copy"));
      toast(en("Code copied"));
    },
    jump: (line) => jumpTo(line),
    edit: (line) => {
      setEditing(true).then(() => state.editor?.caretToLine(line));
    },
  };
}

/** Goes to a line: the caret while editing, else the block of that line scrolls to the top. */
export function jumpTo(line) {
  if (state.editing && state.editor) {
    state.editor.caretToLine(line);
    return;
  }
  const target = [...document.querySelectorAll(".nb-note .nb-read [data-line]")].find((e) => Number(e.getAttribute("data-line")) >= line);
  target?.scrollIntoView({ behavior: "smooth", block: "start" });
}

// --- the pane ------------------------------------------------------------------------------

/** A one-line prompt that, unlike askText, tells an empty answer from a cancelled one. */
function askIcon(anchor, current) {
  return new Promise((resolve) => {
    const box = el("div", "menu ask nb-ask-icon");
    const input = el("input");
    input.type = "text";
    input.placeholder = en("An emoji, or empty for none");
    input.value = current;
    input.maxLength = 16;
    input.spellcheck = false;
    box.append(input);
    const r = anchor.getBoundingClientRect();
    box.style.position = "fixed";
    box.style.left = `${Math.max(8, r.left)}px`;
    box.style.top = `${r.bottom + 4}px`;
    let done = false;
    const finish = (value) => {
      if (done) return;
      done = true;
      box.remove();
      resolve(value);
    };
    input.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter") finish(input.value.trim());
      else if (event.key === "Escape") finish(null);
      else return;
      event.preventDefault();
    });
    input.addEventListener("blur", () => finish(null));
    closeMenu();
    document.body.append(box);
    input.focus();
    input.select();
  });
}

async function details(change) {
  const id = state.note?.meta?.id;
  if (!id) return;
  if (change.favorite === true) play("pop");
  await save();
  await ask("noteDetails", { id, ...change });
  await reloadNote();
}

async function changeIcon(anchor) {
  const icon = await askIcon(anchor, words(state.note?.meta?.icon));
  if (icon !== null) await details({ icon });
}

const noteTags = () => list(state.note?.meta?.tags).map(words);
const isDiagramTag = (tag) => tag.toLowerCase() === "diagram";

function setTags(tags) {
  return details({ tags });
}

function tagsMenu(anchor) {
  const mine = noteTags();
  const known = new Set([...state.items.flatMap((item) => list(item.tags).map(words)), ...mine].filter((t) => t && !isDiagramTag(t)));
  const all = [...known].sort((a, b) => a.localeCompare(b));
  const items = all.map((tag) => ({
    label: tag,
    glyph: "tag",
    checked: mine.includes(tag),
    // Tag names are the user's words.
    own: true,
    action: () => void setTags(mine.includes(tag) ? mine.filter((t) => t !== tag) : [...mine, tag]),
  }));
  items.push({ separator: true }, {
    label: en("New tag"),
    glyph: "plus",
    action: async () => {
      const name = await askText(anchor, en("Tag name"));
      if (name && !mine.includes(name)) await setTags([...mine, name]);
    },
  });
  showMenu(anchor, items);
}

function outlineMenu(anchor) {
  const headings = list(state.note?.headings);
  const items = headings.map((h) => ({
    label: "  ".repeat(Math.max(0, (Number(h.level) || 1) - 1)) + words(h.title),
    own: true,
    action: () => jumpTo(Number(h.line) || 0),
  }));
  showMenu(anchor, items, en("Outline"), headings.length ? undefined : en("This note has no headings"));
  // Headings keep their indent.
  for (const w of document.querySelectorAll(".menu .menu-item .menu-words")) w.style.whiteSpace = "pre";
}

async function exportNote(format) {
  const id = state.note?.meta?.id;
  if (!id) return;
  await save();
  const answer = await ask("noteExport", { id, format });
  if (typeof answer?.path === "string") toast(fill(en("Saved to %@"), [answer.path]));
  else refuse(en("The note could not be exported"));
}

/** Stops editing, then prints. */
export async function printNote() {
  if (state.editing) await setEditing(false);
  setTimeout(() => globalThis.print(), PRINT_DELAY_MS);
}

/** Deletes the open note; Undo brings it back for 6 s. */
export async function deleteNote() {
  const id = state.note?.meta?.id;
  if (!id) return;
  await save();
  const kept = { title: state.working.title, content: state.working.content, tags: noteTags() };
  try {
    await rpc("noteDelete", { id });
  } catch (reason) {
    warn("noteDelete")(reason);
    return;
  }
  closeNote();
  loadList();
  toast(en("Note deleted"), {
    label: en("Undo"),
    run: async () => {
      let answer;
      try {
        answer = await rpc("noteSave", { id: null, ...kept, force: true });
      } catch (reason) {
        warn("noteSave")(reason);
        refuse(en("The note could not be brought back"));
        return;
      }
      await loadList();
      if (answer?.id) await openNote(answer.id);
    },
  });
}

function moreMenu(anchor) {
  showMenu(anchor, [
    { label: en("Outline"), glyph: "align-left", action: () => outlineMenu(anchor) },
    { label: en("Open Graph"), glyph: "graph", action: () => void showNotesGraph() },
    { label: en("Versions"), glyph: "clock", action: () => void go.openVersions() },
    { separator: true },
    { label: en("Export as Markdown"), glyph: "doc", action: () => void exportNote("md") },
    { label: en("Export as web page"), glyph: "doc-richtext", action: () => void exportNote("html") },
    { label: en("Print or save as PDF"), glyph: "square-arrow-down", keys: "Ctrl P", action: () => void printNote() },
    { separator: true },
    { label: en("Share Link"), glyph: "link", action: () => void go.openShare() },
    { label: en("Shared Links"), glyph: "link-circle", action: () => void go.openSharedLinks() },
    { separator: true },
    { label: en("Delete note"), glyph: "trash", danger: true, action: () => void deleteNote() },
  ]);
}

function head() {
  const meta = state.note.meta;
  const box = el("header", "nb-head");
  const icon = el("button", "nb-icon");
  icon.type = "button";
  icon.title = en("Note icon");
  icon.setAttribute("aria-label", en("Note icon"));
  if (words(meta.icon)) icon.append(personal("span", "nb-icon-emoji", meta.icon));
  else icon.append(iconElement("note") ?? "");
  icon.addEventListener("click", () => void changeIcon(icon));

  const title = el("input", "nb-title");
  title.type = "text";
  title.placeholder = en("Title");
  title.value = state.working.title;
  title.spellcheck = false;
  title.setAttribute("aria-label", en("Title"));
  title.setAttribute("translate", "no");
  title.addEventListener("input", () => {
    state.working.title = title.value;
    changed();
  });
  title.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (state.editing) state.editor?.focus();
    else void setEditing(true);
  });

  const tools = el("div", "nb-tools");
  // A diagram is changed in its editor, never as text.
  if (!isDiagram(state.note)) {
    const mode = el("button", "nb-mode");
    mode.type = "button";
    mode.title = state.editing ? en("Done (Esc)") : en("Edit (Ctrl E)");
    mode.append(iconElement(state.editing ? "checkmark" : "pencil") ?? "", el("span", "", state.editing ? en("Done") : en("Edit")));
    mode.addEventListener("click", () => void setEditing(!state.editing));
    tools.append(mode, iconButton("rectangle-split", en("Side by side"), () => void toggleSideBySide(), state.editing && state.sideBySide));
  }
  const favorite = meta.isFavorite === true;
  tools.append(
    iconButton("star", favorite ? en("Remove from Favorites") : en("Add to Favorites"), () => void details({ favorite: !favorite }), favorite),
    iconButton(meta.pinned === true ? "pin-fill" : "pin", meta.pinned === true ? en("Unpin") : en("Pin to the top"), async () => {
      await save();
      await ask("notePin", { id: meta.id, on: meta.pinned !== true });
      await reloadNote();
    }, meta.pinned === true),
    iconButton("tag", en("Tags"), tagsMenu),
    iconButton("ellipsis", en("More"), moreMenu),
  );
  box.append(showListButton(), icon, title, tools);
  return box;
}

function tagRow() {
  const row = el("div", "nb-tag-row");
  for (const tag of noteTags().filter((t) => !isDiagramTag(t))) {
    const chip = el("span", "nb-tag");
    chip.append(personal("span", "nb-tag-name", tag));
    const x = el("button", "nb-tag-x");
    x.type = "button";
    x.title = fill(en("Remove %@"), [tag]);
    x.dataset.l10n = "names";
    x.setAttribute("translate", "no");
    x.append(iconElement("xmark") ?? "");
    x.addEventListener("click", () => void setTags(noteTags().filter((t) => t !== tag)));
    chip.append(x);
    row.append(chip);
  }
  return row;
}

/** The footer's parts: counts, tasks and the edited time. */
function footParts(note) {
  const parts = [
    plural(Number(note.words) || 0, en("%@ word"), en("%@ words")),
    fill(en("%@ characters"), [Number(note.characters) || 0]),
  ];
  const open = Number(note.tasks?.open) || 0;
  const done = Number(note.tasks?.done) || 0;
  if (open + done > 0) parts.push(fill(en("%@ of %@ tasks done"), [done, open + done]));
  parts.push(fill(en("Edited %@"), [shownTime(note.meta?.modified)]));
  return parts;
}

// Each part is kept whole: a narrow window wraps the footer between parts, never inside one.
function fillFoot(foot, note) {
  const parts = footParts(note).map((part) => el("span", "nb-foot-part", part));
  foot.replaceChildren(...parts.flatMap((part, i) => (i === 0 ? [part] : ["  ·  ", part])));
}

/**
 * After a change in the diagram editor: the list reloads, and the note's text (the host rewrites it
 * from the shapes) is read again, so a later save of the title does not send the text it had before.
 */
async function diagramChanged(id) {
  const note = await ask("noteGet", { id, colors: colors() });
  if (note?.meta && state.note?.meta?.id === id && isDiagram(state.note) && !saveWaiting()) {
    state.note = { ...state.note, content: words(note.content), meta: note.meta };
    takeSaved(state.saved.title, words(note.content));
    state.working.content = words(note.content);
  }
  await loadList();
}

function diagramBody(note) {
  if (!note.diagram || typeof note.diagram !== "object") {
    const box = el("div", "nb-placeholder dg-unread");
    box.append(el("div", "nb-placeholder-text", en("This diagram could not be read.")));
    return box;
  }
  const id = note.meta.id;
  diagramEditor = createDiagramEditor(id, note.diagram, {
    colors,
    note: (message) => toast(message),
    changed: () => void diagramChanged(id).catch(warn("noteGet")),
  });
  return diagramEditor.element;
}

function body() {
  const note = state.note;
  if (isDiagram(note)) return diagramBody(note);
  if (state.editing) {
    state.editor = createEditor({
      text: state.working.content,
      noteId: () => state.note?.meta?.id ?? null,
      sideBySide: state.sideBySide,
      colors,
      ask: (method, params) => rpc(method, params),
      onChange(text) {
        state.working.content = text;
        changed();
      },
      onLeave: () => void save(),
      // The note's own reading, read only: a closed callout stays closed, links still lead on.
      drawPreview: (blocks) => {
        const { openNote, openUrl, copyCode } = readerActions();
        return drawBlocks(blocks, { actions: { openNote, openUrl, copyCode } });
      },
    });
    return state.editor.element;
  }
  return drawReading(note, readerActions());
}

/** The footer's words again (its edited time is written in the language), the rest as it is. */
export function redrawFoot() {
  const foot = pane()?.querySelector(".nb-foot");
  if (foot && state.note) fillFoot(foot, state.note);
}

// The footer follows the text as it is saved (600 ms after the last key): the counts are the host's,
// which counts the words the reading shows, so they are read back rather than counted here. Only the
// latest read is taken, and only the footer is redrawn: the editor, the caret and the header stay.
let countsAsked = 0;
whenSaved(async (id) => {
  if (isDiagram(state.note)) return;
  const asked = ++countsAsked;
  const note = await ask("noteGet", { id, colors: colors() });
  if (asked !== countsAsked || !note?.meta || state.note?.meta?.id !== id || isDiagram(state.note)) return;
  const { words: count, characters, tasks } = note;
  state.note = { ...state.note, words: count, characters, tasks, meta: { ...state.note.meta, modified: note.meta.modified } };
  redrawFoot();
});

// While editing, a reload redraws all but the editor, so the text and caret stay as they are.
function drawHeadAndFoot() {
  const box = pane();
  box?.querySelector(".nb-head")?.replaceWith(head());
  box?.querySelector(".nb-tag-row")?.replaceWith(tagRow());
  const foot = box?.querySelector(".nb-foot");
  if (foot) fillFoot(foot, state.note);
}

/** Draws the whole pane for the open note. */
export function drawPane() {
  const box = pane();
  if (!box) return;
  if (!state.note) {
    drawPlaceholder();
    return;
  }
  state.editor?.destroy();
  state.editor = null;
  dropDiagramEditor();
  // Redrawing the same note (a tick, a fold, a push) keeps the reading where it was.
  const before = box.querySelector(":scope > .nb-read");
  const kept = before && box.dataset.id === state.note.meta.id ? before.scrollTop : 0;
  box.dataset.id = state.note.meta.id;
  box.closest(".nb")?.classList.remove("no-note");
  // A diagram has no words to count: no footer.
  const parts = [head(), tagRow(), body()];
  if (!isDiagram(state.note)) {
    const foot = el("footer", "nb-foot");
    fillFoot(foot, state.note);
    parts.push(foot);
  }
  box.replaceChildren(...parts);
  box.classList.toggle("editing", state.editing);
  const reading = box.querySelector(":scope > .nb-read");
  if (reading && kept) reading.scrollTop = kept;
}

/**
 * Editing on (draws the editor and focuses it) or off (saves with a version, then reloads).
 * @param {boolean} on
 */
export async function setEditing(on) {
  if (!state.note || isDiagram(state.note)) return;
  if (!on) {
    if (!state.editing) return;
    state.editing = false;
    await save(true);
    drawPane();
    await reloadNote();
    return;
  }
  if (state.editing) {
    state.editor?.focus();
    return;
  }
  state.editing = true;
  drawPane();
  state.editor?.caretToLine(0);
}

/** Side by side on or off; from reading it also starts editing. */
export async function toggleSideBySide() {
  if (!state.note || isDiagram(state.note)) return;
  state.sideBySide = !state.sideBySide;
  try {
    globalThis.localStorage.setItem(SIDE_KEY, state.sideBySide ? "1" : "0");
  } catch {
    // A storage failure only forgets the choice.
  }
  // The editor is made anew: the caret goes back where it was.
  const caret = state.editing ? state.editor?.textarea.selectionStart ?? 0 : 0;
  state.editing = true;
  drawPane();
  const editor = state.editor;
  if (!editor) return;
  // By its line first, which also scrolls the text there; then the exact place on that line.
  editor.caretToLine(editor.textarea.value.slice(0, caret).split("\n").length - 1);
  editor.textarea.setSelectionRange(caret, caret);
}

