// The template library panel and the snippet files menu (import and export).
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, pluralForm } from "../../kit/l10n.js";
import { showMenu, wrapIndex } from "../../kit/menus.js";
import { closePanel, filterField, frame, own } from "./panel.js";

const warn = (what) => warnFailure("drawer", what);

// String.fromCharCode takes its bytes as arguments: a whole file would overflow the call stack.
const CHUNK_BYTES = 32_768;

/** Import sources, in menu order. */
export const IMPORT_SOURCES = [
  { id: "quillMoor", label: en("From a Quillmoor file"), accept: ".json" },
  { id: "textExpander", label: en("From TextExpander"), accept: ".textexpander,.xml,.plist,.csv" },
  { id: "aText", label: en("From aText"), accept: ".csv" },
  { id: "raycast", label: en("From Raycast"), accept: ".json" },
];

/**
 * A file's bytes in Base64, turned into a byte string a chunk at a time.
 * @param {Uint8Array} bytes
 */
export function base64Of(bytes) {
  let binary = "";
  for (let at = 0; at < bytes.length; at += CHUNK_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK_BYTES));
  }
  return btoa(binary);
}

/**
 * What adding a template says.
 * @param {unknown} added the host's answer, null when nothing was added
 */
export function addedText(added) {
  if (!added || typeof added !== "object" || typeof added.name !== "string") return en("Could not add that snippet");
  if (added.keyword) return fill(en("Snippet “%@” added with the keyword %@"), [added.name, added.keyword]);
  return fill(en("Snippet “%@” added"), [added.name]);
}

/**
 * What an import says.
 * @param {unknown} answer
 */
export function importedText(answer) {
  if (!answer || typeof answer !== "object" || answer.unreadable === true) return en("That file isn't one this app exported");
  const added = answer.added ?? 0;
  return fill(pluralForm(added, en("Imported %@ snippet"), en("Imported %@ snippets")), [added]);
}

/**
 * What an export says.
 * @param {{path: string, count: number}} answer
 */
export function exportedText(answer) {
  if (answer.count === 0) return en("No snippets to export yet");
  return fill(pluralForm(answer.count, en("Exported %@ snippet to %@"), en("Exported %@ snippets to %@")), [answer.count, answer.path]);
}

/**
 * The template library panel.
 * @param {(message: string) => void} added told what to show after adding
 */
export function openTemplates(added) {
  const { box, body } = frame(en("Template library"));
  box.classList.add("templates-panel");
  const search = filterField(en("Search templates"), en("Search templates"));
  const list = el("div", "template-list");
  list.setAttribute("role", "listbox");
  const preview = el("div", "template-preview");
  const columns = el("div", "template-columns");
  columns.append(list, preview);
  body.append(search, columns);
  const footer = el("div", "transform-footer");
  footer.append(el("span", "action-keys", en("↑↓ move · Return adds · Esc closes")));
  box.append(footer);

  let category = null;
  let selected = 0;
  let draws = 0;
  /** @type {{element: HTMLElement, run: () => void, shows: string}[]} */
  let rows = [];

  const select = (index) => {
    selected = index;
    rows.forEach((row, i) => {
      row.element.classList.toggle("on", i === selected);
      row.element.setAttribute("aria-selected", String(i === selected));
    });
    rows[selected]?.element.scrollIntoView?.({ block: "nearest" });
    preview.textContent = rows[selected]?.shows ?? "";
  };

  const rowOf = (classes, glyph, title, detail, run, shows, hover = false) => {
    const element = el("div", classes);
    element.setAttribute("role", "option");
    const icon = iconElement(glyph);
    if (icon) element.append(icon);
    const words = el("div", "template-words");
    words.append(el("div", "template-title", title));
    if (detail) words.append(el("div", "template-summary", detail));
    element.append(words);
    const index = rows.length;
    element.addEventListener("click", run);
    // Only a template is picked by pointing; a category waits for its click.
    if (hover) element.addEventListener("mousemove", () => selected !== index && select(index));
    rows.push({ element, run, shows });
    return element;
  };

  const open = (id) => {
    category = id;
    selected = 0;
    draw().catch(warn("snippetTemplates"));
  };

  const add = async (id) => {
    const answer = await rpc("addSnippetTemplate", { id }).catch(() => null);
    closePanel();
    added(addedText(answer));
  };

  async function draw() {
    const mine = ++draws;
    const query = search.value;
    const sections = await rpc("snippetTemplates", { query, category });
    if (mine !== draws || !box.isConnected) return;
    rows = [];
    list.replaceChildren();
    if (category !== null && query.trim() === "") {
      list.append(rowOf("template-row back", "chevron", en("All templates"), "", () => open(null), ""));
    }
    for (const section of Array.isArray(sections) ? sections : []) {
      list.append(el("div", "action-head", section.title ?? ""));
      for (const c of Array.isArray(section.categories) ? section.categories : []) {
        const row = rowOf("template-row category", "folder", c.title, c.summary, () => open(c.id), c.summary ?? "");
        row.append(el("span", "template-count", String(c.count ?? "")));
        list.append(row);
      }
      for (const t of Array.isArray(section.rows) ? section.rows : []) {
        const run = () => add(t.id).catch(warn("addSnippetTemplate"));
        const row = rowOf("template-row", "text-quote", t.title, t.summary || t.origin, run, t.body ?? "", true);
        if (t.keyword) row.append(el("span", "template-keyword", t.keyword));
        list.append(row);
      }
    }
    if (rows.length === 0) list.append(el("div", "template-empty", en("No templates match")));
    select(Math.min(selected, Math.max(0, rows.length - 1)));
  }

  own((event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (rows.length) select(wrapIndex(selected, event.key === "ArrowDown" ? 1 : -1, rows.length));
    } else if (event.key === "Enter") {
      event.preventDefault();
      rows[selected]?.run();
    } else if (event.key === "Backspace" && document.activeElement === search && search.value === "" && category !== null) {
      event.preventDefault();
      open(null);
    }
  });
  search.addEventListener("input", () => {
    selected = 0;
    draw().catch(warn("snippetTemplates"));
  });
  draw().catch(warn("snippetTemplates"));
  search.focus();
}

// The system's file picker for one source; the chosen file goes to the host.
function importFrom(source, done) {
  const picker = el("input");
  picker.type = "file";
  picker.accept = source.accept;
  picker.hidden = true;
  picker.addEventListener("change", async () => {
    const file = picker.files?.[0];
    picker.remove();
    if (!file) return;
    const data = base64Of(new Uint8Array(await file.arrayBuffer()));
    const answer = await rpc("importSnippetFile", { source: source.id, name: file.name, data }).catch((error) => {
      warn("importSnippetFile")(error);
      return { failed: true };
    });
    done(answer?.failed ? en("That file couldn't be imported") : importedText(answer));
  });
  picker.addEventListener("cancel", () => picker.remove());
  document.body.append(picker);
  picker.click();
}

/**
 * The import and export menu.
 * @param {DOMRect} anchor
 * @param {(message: string) => void} done told what to show
 */
export function snippetFilesMenu(anchor, done) {
  const exportAll = async () => done(exportedText(await rpc("exportSnippetFile", {})));
  showMenu(
    anchor,
    [
      ...IMPORT_SOURCES.map((source) => ({ label: source.label, glyph: "tray-arrow-down", action: () => importFrom(source, done) })),
      { separator: true },
      { label: en("Export snippets"), glyph: "tray-arrow-up", action: () => exportAll().catch(warn("exportSnippetFile")) },
    ],
    en("Snippets as files"),
  );
}
