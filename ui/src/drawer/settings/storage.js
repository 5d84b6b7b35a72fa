// The Storage page of the settings sheet: what the history takes on disk and the three limits. A
// limit that would delete clips now waits for a confirmation; that pending change, an open custom
// field and its problem are forgotten when the sheet leaves the page.
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { typeOf } from "../../kit/kit.js";
import { en, fill, plural, pluralForm } from "../../kit/l10n.js";
import { choiceRow, groupTitle, note, sheetButton } from "./setrows.js";
import { grouped } from "./stats.js";
import { registerPage } from "./pages.js";

const MEGABYTE = 1_048_576;
const OTHER_COLOUR = "142, 142, 147";

/** The limit rows in order: key, label, the custom field's text. */
const LIMITS = [
  ["retentionDays", en("Keep clips for"), en("Days to keep clips")],
  ["maxItems", en("Maximum clips stored"), en("Clips to keep at most")],
  ["storageCapMB", en("Maximum storage used"), en("Megabytes to use at most")],
];

/**
 * A whole percent of a share; a share above 1 counts as 100 %.
 * @param {number} part
 * @param {number} whole
 */
export function percent(part, whole) {
  if (!(whole > 0)) return 0;
  return Math.round(Math.min(1, Math.max(0, part / whole)) * 100);
}

/**
 * True when the disk use is at least 90 % of the cap; never without a cap.
 * @param {number} diskBytes
 * @param {number} capMB
 */
export function nearCap(diskBytes, capMB) {
  return capMB > 0 && diskBytes >= 0.9 * capMB * MEGABYTE;
}

/** @param {number} low @param {number} high */
export function wholeNumberText(low, high) {
  return fill(en("Type a whole number from %@ to %@."), [grouped(low), grouped(high)]);
}

/**
 * The value typed into a custom field: a whole number within the bounds, else null.
 * @param {string} text
 * @param {[number, number]} range
 * @returns {number | null}
 */
export function customValue(text, [low, high]) {
  const trimmed = String(text ?? "").trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value >= low && value <= high ? value : null;
}

/**
 * The confirmation of a limit that deletes clips now.
 * @param {string} label the new value's label
 * @param {number} count
 */
export function confirmText(label, count) {
  const pattern = pluralForm(count, en("%@ deletes %@ clip now. This can't be undone."), en("%@ deletes %@ clips now. This can't be undone."));
  return fill(pattern, [label, grouped(count)]);
}

/**
 * The segments of the breakdown: one per bucket, then Other when it takes space.
 * @param {{buckets?: {type: string, count: number, bytes: number, size: string}[], otherBytes?: number, other?: string}} storage
 */
export function segments(storage) {
  const list = (Array.isArray(storage.buckets) ? storage.buckets : []).map((bucket) => {
    const kind = typeOf(bucket.type);
    return { name: kind.name, light: kind.light, dark: kind.dark, bytes: Number(bucket.bytes) || 0,
      size: String(bucket.size ?? ""), count: Number(bucket.count) || 0 };
  });
  const other = Number(storage.otherBytes) || 0;
  if (other > 0) list.push({ name: en("Other"), light: OTHER_COLOUR, dark: OTHER_COLOUR, bytes: other, size: String(storage.other ?? ""), count: null });
  return list;
}

/**
 * The line over the bar: {bold, rest} where bold is the part in bold ("" when none).
 * @param {ReturnType<typeof segments>} list
 * @param {number} otherBytes
 */
export function insight(list, otherBytes) {
  const buckets = list.filter((segment) => segment.count !== null);
  const largest = buckets.reduce((top, segment) => (top === null || segment.bytes > top.bytes ? segment : top), null);
  if (otherBytes > (largest?.bytes ?? 0)) {
    return { bold: "", rest: en("Most of the space is the search index and database, not the clips themselves.") };
  }
  if (largest && largest.bytes > 0) {
    const total = Math.max(1, list.reduce((sum, segment) => sum + segment.bytes, 0));
    const share = largest.bytes / total;
    const more = share > 0.5 ? en("  Clearing some of them frees the most room.") : "";
    // The bold part is a whole sentence, so a language can word it as one.
    return { bold: fill(en("%@ clips take up %@% of the space."), [largest.name, percent(largest.bytes, total)]), rest: more };
  }
  return { bold: "", rest: en("Nothing stored yet.") };
}

// ---- state kept across redraws ----

/** @type {{key: string, value: number, count: number, label: string} | null} */
let pending = null;
/** @type {Set<string>} */
const customOpen = new Set();
/** @type {Record<string, string>} */
let drafts = {};
/** @type {{key: string, text: string} | null} */
let problem = null;

/** Forgets the pending change and the custom fields: the sheet leaves this page or closes. */
export function leaveStorage() {
  pending = null;
  customOpen.clear();
  drafts = {};
  problem = null;
}

async function choose(key, value, label, rerender) {
  let count;
  try {
    count = Number(await rpc("limitImpact", { key, value }));
  } catch (reason) {
    warnFailure("settings", "limitImpact")(reason);
    return;
  }
  if (count > 0) {
    pending = { key, value, count, label };
  } else {
    try {
      await rpc("setLimit", { key, value });
    } catch (reason) {
      warnFailure("settings", "setLimit")(reason);
      return;
    }
    pending = null;
  }
  customOpen.delete(key);
  delete drafts[key];
  await rerender();
}

function customLabel(key, value) {
  if (key === "retentionDays") return plural(value, en("%@ day"), en("%@ days"), grouped(value));
  if (key === "storageCapMB") return fill(en("%@ MB"), [grouped(value)]);
  return grouped(value);
}

function tile(label, value, detail, warn = false) {
  const box = el("div", warn ? "stats-tile storage-tile warn" : "stats-tile storage-tile");
  box.append(el("div", "stats-tile-label", label), el("div", "stats-tile-value", value), el("div", "stats-tile-detail", detail));
  return box;
}

function usage(storage, limits) {
  const labels = storage.labels ?? {};
  const cap = Number(limits.storageCapMB) || 0;
  const disk = Number(storage.diskBytes) || 0;
  const diskNote = cap > 0
    ? fill(en("%@% of the %@ limit"), [percent(disk, cap * MEGABYTE), String(labels.storageCapMB ?? "")])
    : en("No size limit");
  const items = Number(limits.maxItems) || 0;
  const tiles = el("div", "set-panel stats-tiles storage-tiles");
  tiles.append(
    tile(en("On disk"), String(storage.disk ?? ""), diskNote, nearCap(disk, cap)),
    tile(en("Clips stored"), grouped(Number(storage.clips) || 0),
      items > 0 ? fill(en("Limit: %@ clips"), [String(labels.maxItems ?? "")]) : en("No clip limit")),
    tile(en("Kept for"), String(labels.retentionDays ?? ""), en("Pinned clips are always kept")),
  );
  return tiles;
}

function dot(segment) {
  const mark = el("span", "storage-dot");
  mark.style.setProperty("--type", `rgb(${segment.light})`);
  mark.style.setProperty("--type-dark", `rgb(${segment.dark})`);
  return mark;
}

function breakdown(storage) {
  const list = segments(storage);
  const total = Math.max(1, list.reduce((sum, segment) => sum + segment.bytes, 0));
  const panel = el("div", "set-panel storage-breakdown");
  const line = el("div", "storage-insight");
  const words = insight(list, Number(storage.otherBytes) || 0);
  if (words.bold) line.append(el("b", "", words.bold));
  line.append(words.rest);
  panel.append(line);
  if (!list.some((segment) => segment.bytes > 0)) return panel;
  const bar = el("div", "storage-bar");
  const legend = el("div", "storage-legend");
  for (const segment of list) {
    const piece = el("span", "storage-segment");
    piece.style.setProperty("--type", `rgb(${segment.light})`);
    piece.style.setProperty("--type-dark", `rgb(${segment.dark})`);
    piece.style.width = `${(segment.bytes / total) * 100}%`;
    piece.title = fill(en("%@: %@"), [segment.name, segment.size]);
    bar.append(piece);
    const entry = el("div", "storage-entry");
    entry.append(dot(segment), el("span", "storage-entry-name", segment.name), el("span", "storage-entry-size", segment.size),
      el("span", "storage-entry-share", `${percent(segment.bytes, total)}%`));
    if (segment.count !== null) entry.append(el("span", "storage-entry-count", plural(segment.count, en("%@ clip"), en("%@ clips"), grouped(segment.count))));
    legend.append(entry);
  }
  panel.append(bar, legend);
  return panel;
}

function customField(key, fieldText, range, rerender) {
  const [low, high] = range;
  const box = el("div", "set-indent storage-custom");
  const field = el("input", "set-field storage-field");
  field.type = "text";
  field.inputMode = "numeric";
  field.placeholder = fill(en("%@ (%@ to %@)"), [fieldText, grouped(low), grouped(high)]);
  field.setAttribute("aria-label", fill(en("%@, %@ to %@"), [fieldText, grouped(low), grouped(high)]));
  field.value = drafts[key] ?? "";
  field.addEventListener("input", () => (drafts[key] = field.value));
  const accept = () => {
    const value = customValue(field.value, range);
    if (value === null) {
      problem = { key, text: wholeNumberText(low, high) };
      void Promise.resolve(rerender()).catch(warnFailure("settings", "redraw"));
      return;
    }
    problem = null;
    void choose(key, value, customLabel(key, value), rerender);
  };
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    accept();
  });
  box.append(field, sheetButton(en("Set"), accept));
  if (problem?.key === key) box.append(el("div", "set-detail warn storage-problem", problem.text));
  return box;
}

function confirmation(rerender) {
  const { key, value, count, label } = pending;
  const box = el("div", "set-confirm storage-confirm");
  box.dataset.glyph = "trash";
  box.append(el("div", "set-confirm-text", confirmText(label, count)));
  const remove = sheetButton(fill(en("Delete %@"), [grouped(count)]), async () => {
    remove.disabled = true;
    try {
      await rpc("setLimit", { key, value });
    } catch (reason) {
      warnFailure("settings", "setLimit")(reason);
      remove.disabled = false;
      return;
    }
    pending = null;
    await rerender();
  }, { kind: "primary" });
  remove.classList.add("danger");
  const cancel = sheetButton(en("Cancel"), () => {
    pending = null;
    void Promise.resolve(rerender()).catch(warnFailure("settings", "redraw"));
  });
  const buttons = el("div", "set-confirm-buttons");
  buttons.append(remove, cancel);
  box.append(buttons);
  return box;
}

function limitRows(key, label, fieldText, { choices, current, currentLabel, range }, rerender) {
  const presets = Array.isArray(choices) ? choices : [];
  const isPreset = presets.some((choice) => choice.value === current);
  const custom = isPreset ? en("Custom") : fill(en("Custom: %@"), [currentLabel]);
  const rows = [choiceRow({
    label,
    value: isPreset && !customOpen.has(key) ? current : "custom",
    choices: [...presets.map((choice) => [choice.value, String(choice.label)]), ["custom", custom]],
    onPick: (picked) => {
      if (picked === "custom") {
        if (customOpen.has(key)) customOpen.delete(key);
        else customOpen.add(key);
        if (problem?.key === key) problem = null;
        return Promise.resolve(rerender()).catch(warnFailure("settings", "redraw"));
      }
      const preset = presets.find((choice) => choice.value === picked);
      return choose(key, picked, String(preset?.label ?? picked), rerender);
    },
  })];
  if (customOpen.has(key)) rows.push(customField(key, fieldText, range, rerender));
  if (pending?.key === key) rows.push(confirmation(rerender));
  return rows;
}

/**
 * The page's elements: the usage tiles, the breakdown, then the limits. Rejects when `storage` or
 * `limitChoices` fails.
 * @param {() => Promise<void> | void} rerender redraws the whole sheet
 * @returns {Promise<HTMLElement[]>}
 */
export async function storagePage(rerender) {
  const [storage, choices, settings] = await Promise.all([rpc("storage"), rpc("limitChoices"), rpc("settings")]);
  const stored = settings?.limits;
  const limits = stored !== null && typeof stored === "object" ? stored : {};
  const ranges = storage.ranges ?? {};
  const labels = storage.labels ?? {};
  const rows = [];
  for (const [key, label, fieldText] of LIMITS) {
    const range = Array.isArray(ranges[key]) && ranges[key].length === 2 ? ranges[key].map(Number) : [1, 1];
    rows.push(...limitRows(key, label, fieldText, {
      choices: choices?.[key], current: Number(limits[key]) || 0, currentLabel: String(labels[key] ?? ""), range,
    }, rerender));
  }
  return [
    groupTitle(en("Usage")),
    usage(storage, limits),
    breakdown(storage),
    groupTitle(en("Limits")),
    ...rows,
    note(en("Pinned clips and snippets are never trimmed by these limits.")),
  ];
}

registerPage("history", { draw: storagePage, leave: leaveStorage, formats: true });
