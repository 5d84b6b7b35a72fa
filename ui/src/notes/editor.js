// Stand-in for the note editor until its own module lands: a plain text area with the same interface.
import { el } from "../kit/dom.js";

/**
 * @param {{text: string, sideBySide: boolean, onChange: (text: string) => void, onLeave: () => void,
 *   drawPreview: (blocks: object[]) => Node[], ask: (method: string, params: object) => Promise<unknown>,
 *   colors: () => object}} options
 */
export function createEditor(options) {
  const edit = el("div", "nb-edit");
  const textarea = el("textarea", "nb-editor");
  textarea.value = options.text ?? "";
  textarea.spellcheck = true;
  textarea.setAttribute("aria-label", "Note text");
  edit.append(el("div", "nb-format"), textarea);
  let element = edit;
  let live = null;
  let timer = 0;
  if (options.sideBySide) {
    element = el("div", "nb-split");
    live = el("article", "nb-read nb-split-read");
    element.append(edit, live);
  }
  const refresh = () => {
    if (!live) return;
    clearTimeout(timer);
    timer = setTimeout(async () => {
      const blocks = await options.ask("notePreview", { content: textarea.value, colors: options.colors() }).catch(() => null);
      if (Array.isArray(blocks) && live.isConnected) live.replaceChildren(...options.drawPreview(blocks));
    }, 250);
  };
  textarea.addEventListener("input", () => {
    options.onChange(textarea.value);
    refresh();
  });
  textarea.addEventListener("blur", () => options.onLeave());
  refresh();
  return {
    element,
    textarea,
    focus: () => textarea.focus(),
    caretToLine(line) {
      const lines = textarea.value.split("\n");
      const at = lines.slice(0, Math.max(0, line)).reduce((n, l) => n + l.length + 1, 0);
      textarea.focus();
      textarea.setSelectionRange(Math.min(at, textarea.value.length), Math.min(at, textarea.value.length));
    },
    setText(text) {
      textarea.value = text;
      refresh();
    },
    destroy: () => clearTimeout(timer),
  };
}
