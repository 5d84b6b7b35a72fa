// The diagram editor's rules that need no page: the zoom steps, the scale of the drawing, the drag
// threshold, the editor's keys and the starter tiles' key moves. The editor (diagram.js) draws them.

import { en } from "../kit/l10n.js";

export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 1.25;
/** Pointer travel, in pixels, from which a press on a shape is a drag rather than a click. */
export const DRAG_PIXELS = 3;
/** Diagram units an arrow moves the selection (with Shift: the larger). */
export const NUDGE = 10;
export const NUDGE_FAR = 40;
/** Starter tiles to a row, for ↑ and ↓. */
export const TILES_A_ROW = 3;

const FIT_MIN = 0.3;
const FIT_MAX = 1.4;
// The scroller's side room the fit leaves free (its padding, both sides).
const FIT_ROOM = 40;

export const SHAPES = [
  { id: "rounded", title: en("Rounded box") },
  { id: "box", title: en("Box") },
  { id: "ellipse", title: en("Ellipse") },
  { id: "diamond", title: en("Decision") },
  { id: "parallelogram", title: en("Input or output") },
  { id: "cylinder", title: en("Database") },
  { id: "document", title: en("Document") },
  { id: "hexagon", title: en("Hexagon") },
  { id: "note", title: en("Sticky note") },
  { id: "text", title: en("Text") },
  { id: "cloud", title: en("Cloud") },
  { id: "person", title: en("Person") },
  { id: "container", title: en("Container") },
  { id: "table", title: en("Table") },
  { id: "chart", title: en("Chart") },
];

export const COLORS = [
  { id: "plain", title: en("Plain") },
  { id: "accent", title: en("Accent") },
  { id: "green", title: en("Green") },
  { id: "amber", title: en("Amber") },
  { id: "rose", title: en("Rose") },
  { id: "slate", title: en("Slate") },
];

export const LAYOUTS = [
  { id: "right", title: en("Mind map, to the right") },
  { id: "down", title: en("Tree, top to bottom") },
  { id: "balanced", title: en("Balanced, both sides") },
];

export const LINES = [
  { id: "curved", title: en("Curved lines") },
  { id: "elbow", title: en("Elbow lines") },
  { id: "straight", title: en("Straight lines") },
];

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

/** @param {number} zoom */
export function zoomIn(zoom) {
  return clamp(zoom * ZOOM_STEP, ZOOM_MIN, ZOOM_MAX);
}

/** @param {number} zoom */
export function zoomOut(zoom) {
  return clamp(zoom / ZOOM_STEP, ZOOM_MIN, ZOOM_MAX);
}

/**
 * Screen pixels per diagram unit: the zoom times a fit of the box's width into the scroller.
 * @param {number} zoom
 * @param {number} innerWidth the scroller's inner width in pixels
 * @param {number} boxWidth the drawing's width in diagram units
 */
export function scaleOf(zoom, innerWidth, boxWidth) {
  const fit = (Number(innerWidth) - FIT_ROOM) / Math.max(1, Number(boxWidth) || 0);
  return zoom * clamp(Number.isFinite(fit) ? fit : FIT_MIN, FIT_MIN, FIT_MAX);
}

/** True once the pointer has travelled far enough from the press to drag. */
export function dragged(dx, dy) {
  return Math.hypot(dx, dy) >= DRAG_PIXELS;
}

/**
 * A drag's travel in whole diagram units.
 * @param {number} dx pixels
 * @param {number} dy pixels
 * @param {number} scale pixels per unit
 */
export function travel(dx, dy, scale) {
  // `|| 0` turns a rounded -0 into 0.
  return { dx: Math.round(dx / scale) || 0, dy: Math.round(dy / scale) || 0 };
}

/**
 * What a key pressed on the editor (its scroller focused) does, or null when the editor leaves it.
 * @param {{key: string, ctrlKey?: boolean, metaKey?: boolean, shiftKey?: boolean, altKey?: boolean}} event
 * @returns {null | {act: "child" | "sibling" | "delete" | "type" | "duplicate" | "zoomIn" | "zoomOut" |
 *   "zoomReset" | "clear"} | {act: "move", dx: number, dy: number}}
 */
export function editorKey(event) {
  const ctrl = (event.ctrlKey === true || event.metaKey === true) && event.altKey !== true;
  const key = event.key;
  if (ctrl) {
    if (key === "=" || key === "+") return { act: "zoomIn" };
    if (key === "-" || key === "_" || key === "−") return { act: "zoomOut" };
    if (key === "0") return { act: "zoomReset" };
    if (key.toLowerCase() === "d") return { act: "duplicate" };
    return null;
  }
  if (event.altKey === true) return null;
  if (key === "Tab" && event.shiftKey !== true) return { act: "child" };
  if (key === "Enter" && event.shiftKey !== true) return { act: "sibling" };
  if (key === "Delete" || key === "Backspace") return { act: "delete" };
  if (key === "F2" || key === " ") return { act: "type" };
  if (key === "Escape") return { act: "clear" };
  const step = event.shiftKey === true ? NUDGE_FAR : NUDGE;
  const arrows = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  if (Object.hasOwn(arrows, key)) return { act: "move", dx: arrows[key][0], dy: arrows[key][1] };
  return null;
}

/**
 * The lit starter tile after a key: → and ← by one, ↓ and ↑ by a row, wrapping around; null for
 * any other key.
 * @param {number} index
 * @param {string} key
 * @param {number} count
 */
export function tileAfter(index, key, count) {
  const steps = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: TILES_A_ROW, ArrowUp: -TILES_A_ROW };
  if (!Object.hasOwn(steps, key)) return null;
  if (count <= 0) return 0;
  return (((index + steps[key]) % count) + count) % count;
}

/**
 * Keeps the selected ids that the view still has, in their order.
 * @param {string[]} selected
 * @param {{id: string}[]} nodes
 */
export function stillThere(selected, nodes) {
  const ids = new Set(nodes.map((n) => n.id));
  return selected.filter((id) => ids.has(id));
}
