// Pausing capture, as the drawer shows it: the Pause button's look and title, and its menu. The host
// keeps the pause (a timed one ends by itself there) and pushes `pauseChanged` whenever it changes.
import { rpc, warnFailure } from "../../bridge.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill } from "../../kit/l10n.js";
import { showMenu } from "../../kit/menus.js";
import { on } from "../events.js";
import { changeSettings, state } from "../page.js";
import { readSettings } from "../views.js";

const warn = (what) => warnFailure("drawer", what);
const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;

/** Menu label and minutes of each timed pause. */
export const PAUSE_PRESETS = [
  [en("Pause for 15m"), 15],
  [en("Pause for 30m"), 30],
  [en("Pause for 1h"), 60],
  [en("Pause for 3h"), 180],
  [en("Pause for 8h"), 480],
];

/**
 * How long until a time, as the pause words say it: minutes rounded up (at least 1, also once the
 * time has passed) under an hour, else whole hours and the whole minutes left over.
 * @param {string | number} until an ISO time or milliseconds since the epoch
 * @param {number} now milliseconds since the epoch
 */
export function timeLeft(until, now) {
  const left = new Date(until).getTime() - now;
  if (!(left >= HOUR_MS)) return fill(en("in %@m"), [Math.max(1, Math.ceil(left / MINUTE_MS) || 1)]);
  const hours = Math.floor(left / HOUR_MS);
  const rest = Math.floor((left % HOUR_MS) / MINUTE_MS);
  return rest === 0 ? fill(en("in %@h"), [hours]) : fill(en("in %@h %@m"), [hours, rest]);
}

/**
 * @param {string | number | null} until
 * @param {number} now
 */
export function pauseStatus(until, now) {
  return until === null ? en("Capture paused") : fill(en("Paused · resumes %@"), [timeLeft(until, now)]);
}

/**
 * @param {boolean} paused
 * @param {string | number | null} until
 * @param {number} now
 */
export function pauseTitle(paused, until, now) {
  if (!paused) return en("Pause capturing new copies");
  if (until === null) return en("Capture paused. Click to resume");
  return fill(en("Capture paused · resumes %@ · click to resume"), [timeLeft(until, now)]);
}

/** Paints the Pause button from the drawer's settings. */
export function paintPause() {
  const button = document.getElementById("pause");
  if (!button) return;
  const { capturePaused, pausedUntil } = state.settings;
  const name = capturePaused ? "pause-circle-fill" : "pause-circle";
  if (button.dataset.icon !== name || !button.querySelector(":scope > svg")) {
    button.querySelector(":scope > svg")?.remove();
    button.dataset.icon = name;
    const svg = iconElement(name);
    if (svg) button.prepend(svg);
  }
  button.classList.toggle("paused", capturePaused);
  button.title = pauseTitle(capturePaused, pausedUntil, Date.now());
}

/** Re-reads the pause state. @returns {Promise<void>} */
export async function readPause() {
  const fresh = readSettings(await rpc("settings"));
  changeSettings({ capturePaused: fresh.capturePaused, pausedUntil: fresh.pausedUntil });
  paintPause();
}

function setPaused(paused) {
  rpc("setSetting", { key: "capturePaused", value: paused }).catch(warn("setSetting"));
}

/** The menu at the Pause button; a timed pause may have ended since the last paint. */
async function pauseMenu(button) {
  try {
    await readPause();
  } catch (error) {
    warn("settings")(error);
    return;
  }
  const { capturePaused, pausedUntil } = state.settings;
  if (capturePaused) {
    showMenu(button, [{ label: en("Resume Capture"), action: () => setPaused(false) }], undefined,
      pauseStatus(pausedUntil, Date.now()));
    return;
  }
  showMenu(button, [
    { label: en("Pause"), action: () => setPaused(true) },
    { separator: true },
    ...PAUSE_PRESETS.map(([label, minutes]) => ({
      label,
      action: () => rpc("pauseFor", { minutes }).catch(warn("pauseFor")),
    })),
  ]);
}

// The Pause button shows once this is heard.
on("pause-menu", pauseMenu);
on("pause", () => readPause().catch(warn("settings")));
on("setting-changed", ({ key }) => key === "alwaysShowCardActions" && paintPause());
