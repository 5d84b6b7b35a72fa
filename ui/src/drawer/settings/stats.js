// The Stats and Sessions pages of the settings sheet. The host does the counting and the grouping into
// sittings; these pages only lay the figures out.
import { copyText, rpc } from "../../bridge.js";
import { el, personal } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, formatDate, formatNumber, plural, pluralForm } from "../../kit/l10n.js";
import { groupTitle, note, sheetButton } from "./setrows.js";
import { registerPage } from "./pages.js";
import { send } from "../events.js";

const WEEKDAYS = [en("Sun"), en("Mon"), en("Tue"), en("Wed"), en("Thu"), en("Fri"), en("Sat")];
const TYPE_NAMES = {
  text: en("Text"), url: en("Link"), image: en("Image"), json: en("JSON"), file: en("File"), note: en("Note"), color: en("Color"),
};

/** A number grouped as the language writes it ("1,204" in English). @param {number} n */
export const grouped = (n) => formatNumber(n);

const clipCount = (n) => plural(n, en("%@ clip"), en("%@ clips"), grouped(n));
const two = (n) => String(n).padStart(2, "0");

/**
 * A size: bytes below 1,024, then KB, MB or GB with one decimal below 10.
 * @param {number} bytes
 */
export function sizeText(bytes) {
  let value = Math.max(0, Number(bytes) || 0);
  if (value < 1024) return plural(value, en("%@ byte"), en("%@ bytes"), grouped(value));
  const units = [en("%@ KB"), en("%@ MB"), en("%@ GB")];
  let unit = -1;
  do {
    value /= 1024;
    unit += 1;
  } while (value >= 1024 && unit < units.length - 1);
  const shown = value < 10 ? Math.round(value * 10) / 10 : Math.round(value);
  return fill(units[unit], [grouped(shown)]);
}

/**
 * The line under "In the last 7 days".
 * @param {number} week
 * @param {number} weekBefore
 * @returns {{text: string, rising: boolean}}
 */
export function weekDelta(week, weekBefore) {
  if (!weekBefore || week === weekBefore) return { text: en("Same as the week before"), rising: false };
  const percent = Math.round((Math.abs(week - weekBefore) / weekBefore) * 100);
  const pattern = week > weekBefore ? en("Up %@% on the week before") : en("Down %@% on the week before");
  return { text: fill(pattern, [grouped(percent)]), rising: week > weekBefore };
}

/** "2026-12-03" as the language writes a day of a month ("Dec 3", "3. Dez."). @param {string} day */
export function shortDay(day) {
  const [year, month, date] = String(day).split("-").map(Number);
  if (!month || !date) return String(day);
  return formatDate(new Date(year || 2000, month - 1, date), { month: "short", day: "numeric" });
}

/**
 * The busiest of the days ("Dec 3 (12)"), the first of equal ones; null when none has copies.
 * @param {{day: string, count: number}[]} perDay
 */
export function busiestDay(perDay) {
  let best = null;
  for (const entry of perDay) if (entry.count > 0 && (best === null || entry.count > best.count)) best = entry;
  return best === null ? null : `${shortDay(best.day)} (${grouped(best.count)})`;
}

/** A day bar's height in percent. */
export function barHeight(count, largest) {
  const floor = count > 0 ? 4 : 1;
  return Math.max(floor, largest > 0 ? Math.round((count / largest) * 100) : 0);
}

/** A heat cell's level: 0 for none, else from 0.15 to 1. */
export function heatLevel(count, largest) {
  return count > 0 && largest > 0 ? 0.15 + (0.85 * count) / largest : 0;
}

/**
 * The first largest cell, day by day, hour by hour; null when all are empty.
 * @param {number[][]} heatmap 7 rows, Sunday first, of 24 hours
 */
export function busiestCell(heatmap) {
  let best = null;
  heatmap.forEach((hours, day) =>
    hours.forEach((count, hour) => {
      if (count > 0 && (best === null || count > best.count)) best = { day, hour, count };
    }),
  );
  return best;
}

/**
 * A sitting's title: "Today 09:05 to 10:40", local time.
 * @param {string} start
 * @param {string} end
 * @param {Date} [now]
 */
export function sittingTitle(start, end, now = new Date()) {
  const from = new Date(start);
  const to = new Date(end);
  const sameDay = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  let day;
  if (sameDay(from, now)) day = en("Today");
  else if (sameDay(from, yesterday)) day = en("Yesterday");
  else day = formatDate(from, { weekday: "short", month: "short", day: "numeric" });
  const time = (d) => `${two(d.getHours())}:${two(d.getMinutes())}`;
  return fill(en("%@ %@ to %@"), [day, time(from), time(to)]);
}

function tile(label, value, detail, rising = false) {
  const box = el("div", "stats-tile");
  box.append(el("div", "stats-tile-label", label), el("div", "stats-tile-value", value));
  box.append(el("div", rising ? "stats-tile-detail rising" : "stats-tile-detail", detail));
  return box;
}

function overview(stats) {
  const days = Number(stats.retentionDays) || 0;
  const delta = weekDelta(Number(stats.week) || 0, Number(stats.weekBefore) || 0);
  const tiles = el("div", "stats-tiles");
  tiles.append(
    tile(en("Clips saved"), grouped(stats.total),
      days === 0 ? en("Kept until you delete them") : plural(days, en("Kept for %@ day"), en("Kept for %@ days"), grouped(days))),
    tile(en("Captured today"), grouped(stats.today), fill(en("Daily average: %@"), [grouped(stats.average)])),
    tile(en("In the last 7 days"), grouped(stats.week), delta.text, delta.rising),
    tile(en("On disk"), sizeText(stats.diskBytes), en("Stored only on this computer")),
  );
  return tiles;
}

function lastDays(perDay) {
  const largest = Math.max(0, ...perDay.map((d) => d.count));
  const bars = el("div", "stats-days");
  perDay.forEach((entry, i) => {
    const bar = el("div", i === perDay.length - 1 ? "stats-day today" : "stats-day");
    bar.style.height = `${barHeight(entry.count, largest)}%`;
    bar.title = fill(pluralForm(entry.count, en("%@: %@ clip"), en("%@: %@ clips")), [entry.day, grouped(entry.count)]);
    bars.append(bar);
  });
  const sum = perDay.reduce((total, d) => total + d.count, 0);
  const busiest = busiestDay(perDay);
  let text = fill(en("Total: %@"), [grouped(sum)]);
  if (busiest) text += `   ·   ${fill(en("Busiest day: %@"), [busiest])}`;
  const total = note(text);
  total.classList.add("stats-total");
  return [bars, total];
}

function activity(heatmap) {
  const largest = Math.max(0, ...heatmap.flat());
  const grid = el("div", "stats-heat");
  heatmap.forEach((hours, day) => {
    grid.append(el("div", "stats-heat-day", WEEKDAYS[day]));
    hours.forEach((count, hour) => {
      const cell = el("div", "stats-heat-cell");
      cell.style.setProperty("--level", String(heatLevel(count, largest)));
      cell.title = fill(pluralForm(count, en("%@ %@:00: %@ clip"), en("%@ %@:00: %@ clips")), [WEEKDAYS[day], two(hour), grouped(count)]);
      grid.append(cell);
    });
  });
  const best = busiestCell(heatmap);
  const text = best
    ? fill(en("Busiest: %@ at %@:00"), [WEEKDAYS[best.day], two(best.hour)])
    : en("No copies in the last 90 days yet.");
  return [grid, note(text)];
}

function barRow(name, value, width, personalName = false) {
  const row = el("div", "stats-barrow");
  const label = el("div", "stats-barrow-name", name);
  if (personalName) label.setAttribute("translate", "no");
  const track = el("div", "stats-barrow-track");
  const fill = el("div", "stats-barrow-fill");
  fill.style.width = `${width}%`;
  track.append(fill);
  row.append(label, track, el("div", "stats-barrow-value", value));
  return row;
}

const barWidth = (count, largest) => Math.max(2, largest > 0 ? Math.round((count / largest) * 100) : 0);

function usedRows(title, list) {
  if (!Array.isArray(list) || list.length === 0) return [];
  const first = list[0].uses;
  return [groupTitle(title), ...list.map((r) => barRow(r.label || " ", `${grouped(r.uses)}×`, barWidth(r.uses, first), true))];
}

/**
 * The Stats page.
 * @param {() => unknown} _rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function statsPage(_rerender) {
  const stats = /** @type {any} */ (await rpc("stats"));
  const rows = [groupTitle(en("Overview")), overview(stats)];
  if (!stats.total) {
    rows.push(note(en("No clips yet. Start copying and your stats will fill in.")));
    return rows;
  }
  rows.push(groupTitle(en("Last 30 days")), ...lastDays(stats.perDay ?? []));
  rows.push(groupTitle(en("Copy activity")), ...activity(stats.heatmap ?? []));
  rows.push(groupTitle(en("Most-copied-from apps")));
  const sources = stats.sources ?? [];
  if (sources.length === 0) rows.push(note(en("No source apps recorded yet.")));
  const mostSources = Math.max(0, ...sources.map((s) => s.count));
  for (const source of sources) rows.push(barRow(source.name, grouped(source.count), barWidth(source.count, mostSources), true));
  rows.push(groupTitle(en("Clips by type")));
  for (const type of stats.types ?? []) {
    const percent = Math.floor((type.count / stats.total) * 100);
    const name = TYPE_NAMES[type.name] ?? type.name;
    rows.push(barRow(name, `${percent}%`, Math.max(2, percent)));
  }
  rows.push(...usedRows(en("Most reused clips"), stats.reused), ...usedRows(en("Most used snippets"), stats.snippets));
  return rows;
}

// The open sitting, kept across redraws: "saved:" or "recent:" and its id.
let openKey = null;

function say(message) {
  send("note", { message });
}

function sitting({ key, title, meta, app = "", clips, saved, onMark }) {
  const box = el("div", openKey === key ? "sitting open" : "sitting");
  box.dataset.key = key;
  const head = el("button", "sitting-head");
  head.type = "button";
  head.setAttribute("aria-expanded", String(openKey === key));
  const facts = el("span", "sitting-meta", meta);
  // The app's name is its own part, never looked up as a word.
  if (app) facts.append(personal("span", "", `   ·   ${app}`));
  head.append(el("span", "sitting-title", title), facts);
  const mark = el("button", saved ? "sitting-mark saved" : "sitting-mark");
  mark.type = "button";
  mark.title = saved ? en("Remove from saved sessions") : en("Save this session");
  mark.setAttribute("aria-label", mark.title);
  mark.append(iconElement(saved ? "bookmark-fill" : "bookmark"));
  mark.addEventListener("click", onMark);
  const top = el("div", "sitting-top");
  top.append(head, mark);
  const body = el("div", "sitting-body");
  const list = el("div", "sitting-clips");
  for (const clip of clips) {
    const line = el("div", "sitting-clip", clip.preview || " ");
    line.setAttribute("translate", "no");
    list.append(line);
  }
  const copyAll = sheetButton(en("Copy all as one"), async () => {
    let used = null;
    try {
      used = await rpc("useMany", { ids: clips.map((c) => c.id) });
    } catch {
      return;
    }
    if (typeof used?.text !== "string") return;
    try {
      await copyText(used.text);
    } catch {
      return;
    }
    say(plural(clips.length, en("Copied %@ clip as one"), en("Copied %@ clips as one"), grouped(clips.length)));
  });
  body.append(list, copyAll);
  box.append(top, body);
  head.addEventListener("click", () => {
    const opening = openKey !== key;
    openKey = opening ? key : null;
    for (const other of document.querySelectorAll(".sitting.open")) {
      other.classList.remove("open");
      other.querySelector(".sitting-head")?.setAttribute("aria-expanded", "false");
    }
    box.classList.toggle("open", opening);
    head.setAttribute("aria-expanded", String(opening));
  });
  return box;
}

/**
 * The Sessions page.
 * @param {() => unknown} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function sessionsPage(rerender) {
  const [sessions, saved] = await Promise.all([
    rpc("sessions"),
    rpc("savedSessions").catch(() => []),
  ]);
  const recent = Array.isArray(sessions) ? sessions : [];
  const kept = Array.isArray(saved) ? saved : [];
  const rows = [note(en("Your copies in sittings: a new one starts after 30 minutes without a copy. Sittings of one clip are left out. Save the ones worth keeping."))];
  if (kept.length > 0) {
    rows.push(groupTitle(en("Saved sessions")));
    for (const session of kept) {
      const clips = session.clips ?? [];
      rows.push(sitting({
        key: `saved:${session.id}`,
        title: session.name,
        meta: clipCount(clips.length),
        clips,
        saved: true,
        onMark: async () => {
          await rpc("removeSession", { id: session.id }).catch(() => {});
          await rerender();
        },
      }));
    }
    rows.push(groupTitle(en("Recent")));
  }
  if (recent.length === 0) {
    rows.push(note(kept.length > 0 ? en("No other sittings yet.") : en("No sittings yet.")));
    return rows;
  }
  for (const session of recent) {
    const clips = session.clips ?? [];
    rows.push(sitting({
      key: `recent:${session.id}`,
      title: sittingTitle(session.start, session.end),
      meta: clipCount(clips.length),
      app: session.app ? String(session.app) : "",
      clips,
      saved: false,
      onMark: async () => {
        try {
          await rpc("saveSession", { id: session.id });
        } catch {
          return;
        }
        say(en("Session saved"));
        await rerender();
      },
    }));
  }
  return rows;
}

registerPage("stats", { draw: statsPage, formats: true });
registerPage("sessions", { draw: sessionsPage, formats: true });
