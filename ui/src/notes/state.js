// The Notes page's one state record and the helpers every notes module shares.
import { rpc, warnFailure } from "../bridge.js";
import { formatDate } from "../kit/l10n.js";

export const SIDE_KEY = "notes.sideBySide";

export const state = {
  filter: "all",
  sort: "modified",
  query: "",
  /** @type {object[]} */
  items: [],
  /** @type {{name: string, count: number}[]} */
  tags: [],
  counts: {},
  /** Whether the host offers diagrams (`notesList`'s `diagrams`): their filter and editor. */
  diagrams: false,
  /** The open note: the `noteGet` answer, or null. */
  note: null,
  editing: false,
  sideBySide: false,
  /** What the user sees and types. */
  working: { title: "", content: "" },
  /** What the host last accepted for the open note. */
  saved: { title: "", content: "" },
  /** The editor while editing: `createEditor`'s answer. */
  editor: null,
};

/**
 * What one notes module offers the others it cannot import without a cycle (the list opens notes,
 * the pane opens the versions panel); each is set by the module that owns it.
 */
export const go = {
  /** @type {(id: string, options?: {edit?: boolean, keepFold?: boolean}) => Promise<boolean>} */
  openNote: async () => false,
  /** @type {() => Promise<void>} */
  openVersions: async () => {},
  /** @type {() => Promise<void>} */
  openShare: async () => {},
  /** @type {() => Promise<void>} */
  openSharedLinks: async () => {},
};

export const warn = (what) => warnFailure("notes", what);

/** A host call whose failure is logged and answered as `fallback`. */
export function ask(method, params, fallback = null) {
  return rpc(method, params).catch((reason) => {
    warn(method)(reason);
    return fallback;
  });
}

export const list = (value) => (Array.isArray(value) ? value : []);
export const words = (value) => (typeof value === "string" ? value : "");

/** True for a diagram: the host's note answer holds `diagram` only for one (null when unreadable). */
export function isDiagram(note) {
  return note !== null && typeof note === "object" && Object.hasOwn(note, "diagram");
}

let probe = null;

// A CSS colour as "#rrggbb", black when unset or unreadable.
function hexColour(value) {
  if (!value.trim()) return "#000000";
  probe ??= document.createElement("span");
  probe.style.color = "";
  probe.style.color = value.trim();
  if (!probe.style.color) return "#000000";
  document.body.append(probe);
  const shown = getComputedStyle(probe).color;
  probe.remove();
  const parts = shown.match(/[\d.]+/g)?.slice(0, 3).map(Number) ?? [0, 0, 0];
  return "#" + parts.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0")).join("");
}

/** The theme's colours for the pictures the host draws. */
export function colors() {
  const style = getComputedStyle(document.documentElement);
  const read = (name) => hexColour(style.getPropertyValue(name));
  return {
    accent: read("--accent"),
    canvas: read("--bg"),
    text: read("--text"),
    secondary: read("--text-2"),
    hairline: read("--hairline"),
    backdrop: read("--bg"),
    dark: document.documentElement.dataset.appearance === "dark",
  };
}

/**
 * A modified time: hour and minute today, else the day and short month, with the year when it is
 * not this year.
 * @param {number} ms
 * @param {Date} [now]
 */
export function shownTime(ms, now = new Date()) {
  const when = new Date(Number(ms) || 0);
  if (when.toDateString() === now.toDateString()) return formatDate(when, FORMATS.time);
  return formatDate(when, when.getFullYear() !== now.getFullYear() ? FORMATS.year : FORMATS.day);
}

// In the app's language, which can differ from the desktop's (formatDate keeps one formatter each).
const FORMATS = {
  time: { hour: "2-digit", minute: "2-digit" },
  day: { day: "numeric", month: "short" },
  year: { day: "numeric", month: "short", year: "numeric" },
};
