// The diagram editor: the host's picture of a diagram with a see-through box over each shape to point
// at; every change is one `diagramOp` and the host answers with the new drawing. Also the panel that
// starts a diagram. Shape texts only ever reach the page as text (titles, a field's value); the
// picture is shown only as an <img> of a data: address, so nothing in it runs.
import { copyText, rpc } from "../bridge.js";
import { el, personal } from "../kit/dom.js";
import { iconElement } from "../kit/icons.js";
import { en, fill } from "../kit/l10n.js";
import { showMenu } from "../kit/menus.js";
import { closePanel, frame, own } from "../drawer/panels/panel.js";
import {
  COLORS, LAYOUTS, LINES, SHAPES, dragged, editorKey, scaleOf, stillThere, tileAfter, travel, zoomIn, zoomOut,
} from "./diagramrules.js";
import { list, warn, words } from "./state.js";

const HINT = en("Click a shape to select it. Tab adds an idea under it, Return one beside it, F2 or a double-click types in it, Delete removes it.");
const EMPTY = en("This diagram has no shapes yet. Add one from the toolbar.");
const PICK_ONE = en("Select a shape first");
const PICK_TWO = en("Select two shapes with Ctrl click, then connect them");
// The host draws shape text 14 units high, 18 units a line.
const TEXT_SIZE = 14;
const TEXT_LINE = 18;
// The host keeps at most this many characters a shape.
const MAX_TEXT = 300;

/** The view's picture when it is an image address the page may show, else null. */
function pictureOf(view) {
  const picture = view?.picture;
  return typeof picture === "string" && picture.startsWith("data:image/") ? picture : null;
}

const boxOf = (view) => {
  const b = view?.box ?? {};
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return { x: n(b.x), y: n(b.y), w: Math.max(0, n(b.w)), h: Math.max(0, n(b.h)) };
};

const shapeTitle = (id) => SHAPES.find((s) => s.id === id)?.title ?? "";

/**
 * Builds the editor of a diagram note.
 * @param {string} id the note's id
 * @param {object} first the first view (`noteGet`'s `diagram`)
 * @param {{colors: () => object, note: (text: string) => void, changed: () => void}} hooks
 * @returns {{element: HTMLElement, destroy: () => void, focus: () => void}}
 */
export function createDiagramEditor(id, first, hooks) {
  let view = first;
  /** @type {string[]} selected shape ids, in selection order */
  let selected = [];
  let zoom = 1;
  let scale = 1;
  let sent = 0;
  let drawn = 0;
  let gone = false;
  /** The open text field: {id, field, original}, or null. */
  let typing = null;
  // True while a redraw moves the open field, so its lost focus is not taken as leaving it.
  let moving = false;
  let press = null;

  const root = el("div", "dg");
  const bar = el("div", "nb-format dg-bar");
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", en("Diagram tools"));
  const scroll = el("div", "dg-scroll");
  scroll.tabIndex = 0;
  scroll.setAttribute("aria-label", en("Diagram"));
  const empty = el("div", "dg-empty", EMPTY);
  const stage = el("div", "dg-stage");
  const picture = el("img", "dg-picture");
  picture.alt = "";
  picture.draggable = false;
  const layer = el("div", "dg-layer");
  stage.append(picture, layer);
  scroll.append(empty, stage);
  root.append(bar, scroll, el("div", "dg-hint", HINT));

  const nodes = () => list(view?.nodes);
  const nodeOf = (nid) => nodes().find((n) => n.id === nid) ?? null;

  // --- drawing ---------------------------------------------------------------------------------

  function place(element, node, box) {
    element.style.left = `${(Number(node.x) - box.x) * scale}px`;
    element.style.top = `${(Number(node.y) - box.y) * scale}px`;
    element.style.width = `${Number(node.w) * scale}px`;
    element.style.height = `${Number(node.h) * scale}px`;
  }

  // The field's text at the drawing's size (14 units, 18 a line), its lines centred in the shape.
  function fit(field, node) {
    const line = TEXT_LINE * scale;
    const lines = Math.max(1, field.value.split("\n").length);
    field.style.fontSize = `${Math.min(28, Math.max(11, TEXT_SIZE * scale))}px`;
    field.style.lineHeight = `${line}px`;
    field.style.paddingTop = `${Math.max(2, (Number(node.h) * scale - lines * line) / 2 - 2)}px`;
  }

  function draw() {
    const shown = pictureOf(view);
    const box = boxOf(view);
    empty.hidden = shown !== null;
    stage.hidden = shown === null;
    // The inner width less the scroller's padding, which the fit's 40 pixels stand for.
    scale = scaleOf(zoom, scroll.clientWidth, box.w);
    if (shown === null) {
      layer.replaceChildren();
      if (typing) dropField();
      return;
    }
    if (picture.getAttribute("src") !== shown) picture.src = shown;
    stage.style.width = `${box.w * scale}px`;
    stage.style.height = `${box.h * scale}px`;
    layer.replaceChildren(...nodes().map((node) => {
      const on = selected.includes(node.id);
      const spot = el("div", on ? "dg-node on" : "dg-node");
      spot.dataset.id = words(node.id);
      spot.title = words(node.text) || shapeTitle(node.shape);
      spot.setAttribute("translate", "no");
      place(spot, node, box);
      return spot;
    }));
    if (typing) {
      const node = nodeOf(typing.id);
      if (!node) {
        dropField();
        return;
      }
      const { field } = typing;
      const had = document.activeElement === field;
      moving = true;
      place(field, node, box);
      fit(field, node);
      if (had && document.activeElement !== field) field.focus();
      moving = false;
    }
  }

  function mark() {
    for (const spot of layer.children) {
      if (spot instanceof HTMLElement) spot.classList.toggle("on", selected.includes(spot.dataset.id ?? ""));
    }
  }

  function select(ids) {
    selected = ids;
    mark();
  }

  // --- operations ------------------------------------------------------------------------------

  /**
   * Sends one operation; the answer becomes the drawing unless a newer operation's answer was drawn
   * first. After a new shape the text field opens on it.
   */
  async function apply(op, { type = false } = {}) {
    const mine = ++sent;
    let answer;
    try {
      answer = await rpc("diagramOp", { id, op, colors: hooks.colors() });
    } catch (reason) {
      warn("diagramOp")(reason);
      return;
    }
    if (gone || answer === null || typeof answer !== "object" || !answer.diagram || typeof answer.diagram !== "object") return;
    if (mine < drawn) return;
    drawn = mine;
    view = answer.diagram;
    if (typeof answer.select === "string") selected = [answer.select];
    selected = stillThere(selected, nodes());
    draw();
    hooks.changed();
    if (type && typeof answer.select === "string") openField(answer.select);
  }

  const firstSelected = () => selected[0] ?? null;

  function needOne() {
    if (selected.length > 0) return true;
    hooks.note(PICK_ONE);
    return false;
  }

  // --- the text field --------------------------------------------------------------------------

  function dropField() {
    const was = typing;
    typing = null;
    was?.field.remove();
  }

  function closeField(keep) {
    const was = typing;
    if (!was) return;
    typing = null;
    const text = was.field.value;
    const hadFocus = document.activeElement === was.field;
    was.field.remove();
    if (hadFocus) scroll.focus({ preventScroll: true });
    if (keep && text !== was.original && nodeOf(was.id)) void apply({ kind: "text", id: was.id, text });
  }

  function openField(nid) {
    const node = nodeOf(nid);
    if (!node || pictureOf(view) === null) return;
    closeField(true);
    const field = personal("textarea", "dg-text");
    field.spellcheck = false;
    field.maxLength = MAX_TEXT;
    field.setAttribute("aria-label", en("Shape text"));
    field.value = words(node.text);
    typing = { id: nid, field, original: field.value };
    place(field, node, boxOf(view));
    fit(field, node);
    field.addEventListener("input", () => {
      const shape = typing?.field === field ? nodeOf(typing.id) : null;
      if (shape) fit(field, shape);
    });
    field.addEventListener("keydown", (event) => {
      event.stopPropagation();
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        closeField(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        closeField(false);
      }
    });
    field.addEventListener("blur", () => {
      if (moving || typing?.field !== field) return;
      closeField(true);
    });
    stage.append(field);
    field.focus({ preventScroll: true });
    field.select();
  }

  // --- pointer ---------------------------------------------------------------------------------

  scroll.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (typing && target === typing.field) return;
    const spot = target?.closest(".dg-node");
    if (!(spot instanceof HTMLElement)) {
      scroll.focus({ preventScroll: true });
      select([]);
      return;
    }
    event.preventDefault();
    scroll.focus({ preventScroll: true });
    const nid = spot.dataset.id ?? "";
    if (event.ctrlKey || event.metaKey || event.shiftKey) {
      select(selected.includes(nid) ? selected.filter((s) => s !== nid) : [...selected, nid]);
      return;
    }
    if (!selected.includes(nid)) select([nid]);
    press = { x: event.clientX, y: event.clientY, pointer: event.pointerId, drag: false };
  });

  function shift(dx, dy) {
    for (const spot of layer.children) {
      if (!(spot instanceof HTMLElement)) continue;
      spot.style.transform = selected.includes(spot.dataset.id ?? "") && (dx || dy) ? `translate(${dx}px, ${dy}px)` : "";
    }
  }

  scroll.addEventListener("pointermove", (event) => {
    if (!press || event.pointerId !== press.pointer) return;
    const dx = event.clientX - press.x;
    const dy = event.clientY - press.y;
    if (!press.drag && !dragged(dx, dy)) return;
    // Captured only once it is a drag: a capture from the press would send a double-click to the
    // scroller instead of the shape.
    if (!press.drag) scroll.setPointerCapture?.(event.pointerId);
    press.drag = true;
    shift(dx, dy);
  });

  const release = (event) => {
    if (!press || event.pointerId !== press.pointer) return;
    const was = press;
    press = null;
    if (!was.drag) return;
    const move = travel(event.clientX - was.x, event.clientY - was.y, scale);
    if (move.dx === 0 && move.dy === 0) {
      shift(0, 0);
      return;
    }
    void apply({ kind: "move", ids: [...selected], ...move }).finally(() => gone || shift(0, 0));
  };
  scroll.addEventListener("pointerup", release);
  scroll.addEventListener("pointercancel", (event) => {
    if (press?.pointer !== event.pointerId) return;
    press = null;
    shift(0, 0);
  });

  scroll.addEventListener("dblclick", (event) => {
    const spot = event.target instanceof Element ? event.target.closest(".dg-node") : null;
    if (spot instanceof HTMLElement && spot.dataset.id) openField(spot.dataset.id);
  });

  // --- keys ------------------------------------------------------------------------------------

  function setZoom(next) {
    zoom = next;
    draw();
  }

  scroll.addEventListener("keydown", (event) => {
    if (event.target !== scroll || event.defaultPrevented) return;
    const key = editorKey(event);
    if (!key) return;
    const first = firstSelected();
    const any = selected.length > 0;
    const take = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    switch (key.act) {
      case "zoomIn": take(); setZoom(zoomIn(zoom)); break;
      case "zoomOut": take(); setZoom(zoomOut(zoom)); break;
      case "zoomReset": take(); setZoom(1); break;
      case "child": if (first) { take(); void apply({ kind: "child", id: first }, { type: true }); } break;
      case "sibling": if (first) { take(); void apply({ kind: "sibling", id: first }, { type: true }); } break;
      case "delete": if (any) { take(); void apply({ kind: "delete", ids: [...selected] }); } break;
      case "type": if (first) { take(); openField(first); } break;
      case "duplicate": if (any) { take(); void apply({ kind: "duplicate", ids: [...selected] }); } break;
      case "move": if (any) { take(); void apply({ kind: "move", ids: [...selected], dx: key.dx, dy: key.dy }); } break;
      case "clear": if (any) { take(); select([]); } break;
    }
  });

  // --- toolbar ---------------------------------------------------------------------------------

  // The focus before a toolbar press, given back after the button's menu or action.
  let focusWas = null;
  const giveBack = () => {
    if (focusWas instanceof HTMLElement && focusWas.isConnected && focusWas !== document.body) focusWas.focus({ preventScroll: true });
  };

  function tool(glyph, title, label, run) {
    const button = el("button", "nb-format-button");
    button.type = "button";
    button.title = title;
    button.setAttribute("aria-label", title);
    const svg = iconElement(glyph);
    if (svg) button.append(svg);
    if (label) button.append(el("span", "dg-bar-words", label));
    button.addEventListener("mousedown", (event) => {
      focusWas = document.activeElement;
      event.preventDefault();
    });
    button.addEventListener("click", () => {
      if (document.activeElement === button) focusWas = button;
      run(button);
    });
    return button;
  }

  const menu = (anchor, title, items) =>
    showMenu(anchor, items.map((item) => (item.separator ? item : {
      ...item,
      action: () => {
        giveBack();
        item.action();
      },
    })), title);

  const forSelection = (kind, key) => (value) => void apply({ kind, ids: [...selected], [key]: value });

  bar.append(
    tool("plus", en("Add a shape"), en("Shape"), (b) => menu(b, en("Add a shape"), SHAPES.map((s) => ({
      label: s.title,
      action: () => {
        const from = firstSelected();
        void apply(from ? { kind: "add", shape: s.id, from } : { kind: "add", shape: s.id }, { type: true });
      },
    })))),
    tool("arrow-up-down", en("Add an idea under it (Tab)"), en("Idea"), () => {
      if (needOne()) void apply({ kind: "child", id: firstSelected() }, { type: true });
    }),
    tool("link", en("Connect the two selected shapes"), en("Connect"), () => {
      if (selected.length === 2) void apply({ kind: "connect", from: selected[0], to: selected[1] });
      else hooks.note(PICK_TWO);
    }),
    tool("eyedropper", en("Colour"), "", (b) => {
      if (needOne()) menu(b, en("Colour"), COLORS.map((c) => ({ label: c.title, action: () => forSelection("color", "color")(c.id) })));
    }),
    tool("square-on-square", en("Change the shape"), "", (b) => {
      if (needOne()) menu(b, en("Shape"), SHAPES.map((s) => ({ label: s.title, action: () => forSelection("shape", "shape")(s.id) })));
    }),
    tool("grid", en("Layout and lines"), "", (b) => menu(b, en("Layout"), [
      ...LAYOUTS.map((l) => ({ label: l.title, checked: view?.layout === l.id, action: () => void apply({ kind: "layout", layout: l.id }) })),
      { separator: true },
      ...LINES.map((l) => ({ label: l.title, checked: view?.lines === l.id, action: () => void apply({ kind: "lines", lines: l.id }) })),
    ])),
    tool("wand", en("Tidy Up"), en("Tidy Up"), () => void apply({ kind: "tidy" })),
    tool("trash", en("Delete (Delete)"), "", () => {
      if (selected.length > 0) void apply({ kind: "delete", ids: [...selected] });
    }),
    tool("curly", en("Mermaid"), "", (b) => menu(b, en("Mermaid"), [{ label: en("Copy as Mermaid"), action: () => void copyMermaid() }])),
    tool("tray-arrow-up", en("Export"), "", (b) => menu(b, en("Export"), [
      { label: en("Export as SVG"), action: () => void exportSvg() },
      { label: en("Export as PNG"), action: () => void exportPng() },
    ])),
    tool("magnifier", en("Zoom"), "", (b) => menu(b, en("Zoom"), [
      { label: en("Zoom in"), keys: "Ctrl =", action: () => setZoom(zoomIn(zoom)) },
      { label: en("Zoom out"), keys: "Ctrl -", action: () => setZoom(zoomOut(zoom)) },
      { label: en("Fit"), keys: "Ctrl 0", action: () => setZoom(1) },
    ])),
  );

  async function copyMermaid() {
    try {
      await copyText(words(view?.mermaid));
    } catch (reason) {
      warn("copy")(reason);
      return;
    }
    hooks.note(en("Mermaid copied"));
  }

  const saved = (answer) => {
    if (typeof answer?.path === "string") hooks.note(fill(en("Saved to %@"), [answer.path]));
  };

  async function exportSvg() {
    try {
      saved(await rpc("diagramExport", { id }));
    } catch (reason) {
      warn("diagramExport")(reason);
    }
  }

  async function exportPng() {
    const shown = pictureOf(view);
    if (shown === null) return;
    const box = boxOf(view);
    const w = Math.max(1, Math.round(box.w * 2));
    const h = Math.max(1, Math.round(box.h * 2));
    try {
      const image = new Image();
      image.src = shown;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext("2d");
      if (!context) throw new Error("no canvas");
      context.drawImage(image, 0, 0, w, h);
      const data = canvas.toDataURL("image/png").split(",")[1] ?? "";
      saved(await rpc("saveExport", { id, extension: "png", data }));
    } catch (reason) {
      warn("saveExport")(reason);
    }
  }

  // --- life ------------------------------------------------------------------------------------

  const watcher = typeof ResizeObserver === "function" ? new ResizeObserver(() => draw()) : null;
  watcher?.observe(scroll);
  draw();

  return {
    element: root,
    focus: () => scroll.focus({ preventScroll: true }),
    destroy() {
      gone = true;
      watcher?.disconnect();
      dropField();
    },
  };
}

// --- the panel that starts a diagram -------------------------------------------------------------

/**
 * The "Start a diagram" panel: a tile per starter, or a pasted outline or Mermaid flowchart.
 * @param {{made: (id: string) => void, failed: () => void}} hooks
 * @returns {Promise<boolean>} false when the starters could not be read (the panel does not open)
 */
export async function openDiagramPanel(hooks) {
  let starters;
  try {
    starters = await rpc("diagramStarters");
  } catch (reason) {
    warn("diagramStarters")(reason);
    return false;
  }
  if (!Array.isArray(starters)) return false;
  const { box, body } = frame(en("Start a diagram"));
  box.classList.add("templates-panel", "dg-start");

  const create = async (params) => {
    closePanel();
    let answer = null;
    try {
      answer = await rpc("diagramNew", params);
    } catch (reason) {
      warn("diagramNew")(reason);
    }
    if (typeof answer?.id === "string" && answer.id) hooks.made(answer.id);
    else hooks.failed();
  };

  const tiles = el("div", "dg-starters");
  tiles.setAttribute("role", "listbox");
  tiles.setAttribute("aria-label", en("Starters"));
  let lit = 0;
  const buttons = starters.map((starter) => {
    const tile = el("button", "dg-starter");
    tile.type = "button";
    tile.setAttribute("role", "option");
    tile.append(el("span", "dg-starter-title", words(starter?.title)), el("span", "dg-starter-summary", words(starter?.summary)));
    tile.addEventListener("click", () => void create({ starter: words(starter?.id) }));
    tiles.append(tile);
    return tile;
  });
  const light = (index, focus) => {
    lit = index;
    buttons.forEach((tile, i) => {
      tile.classList.toggle("on", i === lit);
      tile.setAttribute("aria-selected", String(i === lit));
    });
    if (focus) buttons[lit]?.focus();
  };

  const area = el("textarea", "dg-words set-input");
  area.placeholder = en("Paste a list to make a map, one idea a line, indented under its parent. Or paste a Mermaid flowchart.");
  area.spellcheck = false;
  area.setAttribute("aria-label", en("Outline or Mermaid"));
  const row = el("div", "dg-start-row");
  const from = (label, key) => {
    const button = el("button", "sheet-button", label);
    button.type = "button";
    button.addEventListener("click", () => {
      if (area.value.trim() === "") area.focus();
      else void create({ [key]: area.value });
    });
    return button;
  };
  row.append(from(en("From outline"), "outline"), from(en("From Mermaid"), "mermaid"));
  body.append(tiles, area, row);

  own((event) => {
    if (event.target === area) return;
    const next = tileAfter(lit, event.key, buttons.length);
    if (next !== null) {
      event.preventDefault();
      light(next, true);
    } else if (event.key === "Enter" && !(event.target instanceof HTMLButtonElement && !buttons.includes(event.target))) {
      event.preventDefault();
      buttons[lit]?.click();
    }
  });
  light(0, true);
  return true;
}
