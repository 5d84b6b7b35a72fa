// The pill in the drawer's header: a tip pointing at one feature still off, moving on at each opening,
// or, in its place, the notice of a newer version. A click never switches a feature on itself: it
// opens the settings page or the download page; a right-click puts the tip or that version away.
import { appInfo, launchAtLoginKnown, openUrl, rpc, warnFailure } from "../../bridge.js";
import { iconElement } from "../../kit/icons.js";
import { en, fill, translateNow } from "../../kit/l10n.js";
import { on } from "../events.js";
import { openSheet, renderSheet } from "../settings/entry.js";
import { headerUpdate } from "../settings/updates.js";

const warn = (what) => warnFailure("drawer", what);
const EDGE_GAP = 8;

/** @typedef {{id: string, text: string, page: string}} Tip */

/**
 * What the host's `headerTips` tells, with launch at login from the shell (null: cannot be read).
 * @typedef {{quickPalette: boolean, rules: number, themeChosen: boolean, enabled: boolean,
 *   dismissed: string[], lastShown: string | null, launchAtLogin: boolean | null}} TipFacts
 */

/** @type {(Tip & {relevant: (facts: TipFacts) => boolean})[]} */
export const TIPS = [
  { id: "quickPalette", text: en("Try the Quick Palette"), page: "general", relevant: (f) => f.quickPalette !== true },
  { id: "rules", text: en("Automate capture with Rules"), page: "rules", relevant: (f) => !(Number(f.rules) > 0) },
  { id: "theme", text: en("Pick a theme you like"), page: "look", relevant: (f) => f.themeChosen !== true },
  { id: "launchAtLogin", text: en("Start Quillmoor at login"), page: "general", relevant: (f) => f.launchAtLogin === false },
];

/**
 * The tips, in table order, that are not dismissed and still point at something off.
 * @param {TipFacts} facts
 * @param {unknown} dismissed
 * @returns {Tip[]}
 */
export function eligibleTips(facts, dismissed) {
  const away = Array.isArray(dismissed) ? dismissed : [];
  return TIPS.filter((tip) => !away.includes(tip.id) && tip.relevant(facts));
}

/**
 * The tip after the last shown one, wrapping; the first when that one is not among them.
 * @param {Tip[]} eligible
 * @param {string | null} lastShown
 * @returns {Tip | null}
 */
export function nextTip(eligible, lastShown) {
  if (eligible.length === 0) return null;
  const at = eligible.findIndex((tip) => tip.id === lastShown);
  return eligible[(at + 1) % eligible.length];
}

/** The tips to choose from at an opening: none while tips are off. @param {TipFacts} facts */
export function tipsOf(facts) {
  return facts.enabled === false ? [] : eligibleTips(facts, facts.dismissed);
}

// ---- the pill -------------------------------------------------------------------------------

/** @type {Tip | null} */
let showing = null;
/** @type {{version: string, url: string} | null} */
let update = null;
let wired = false;

const $ = (id) => document.getElementById(id);

// Only an https address the host gave is opened.
function safeAddress(url) {
  try {
    return new URL(String(url)).protocol === "https:" ? String(url) : null;
  } catch {
    return null;
  }
}

function onClick() {
  if (update) {
    const address = safeAddress(update.url);
    if (address) openUrl(address).catch(warn("open_url"));
  } else if (showing) {
    openSheet(showing.page).catch(warn("settings"));
  }
}

function onRightClick(event) {
  event.preventDefault();
  if (update) {
    rpc("dismissUpdate", { version: update.version }).catch(warn("dismissUpdate"));
    update = null;
  } else if (showing) {
    rpc("dismissHeaderTip", { id: showing.id }).catch(warn("dismissHeaderTip"));
  }
  // The pill goes: a tip the notice covered stays away too, until the next opening picks one.
  showing = null;
  drawPill();
}

function wire(pill) {
  if (wired) return;
  wired = true;
  pill.addEventListener("click", onClick);
  pill.addEventListener("contextmenu", onRightClick);
  globalThis.addEventListener("resize", () => markRoom(pill));
}

// Hidden by the style sheet when it would run into the close button.
function markRoom(pill) {
  pill.classList.remove("no-room");
  if (pill.hidden) return;
  translateNow(pill);
  const head = pill.closest(".head");
  const close = $("close");
  if (!head) return;
  const limit = head.getBoundingClientRect().right - (close?.getBoundingClientRect().width ?? 0) - EDGE_GAP;
  pill.classList.toggle("no-room", pill.getBoundingClientRect().right > limit);
}

function fillPill(pill, glyph, text, title) {
  pill.replaceChildren();
  const svg = iconElement(glyph);
  if (svg) pill.append(svg);
  pill.append(document.createTextNode(text));
  pill.title = title;
}

/** Draws the pill: the update notice first, else the tip showing, else nothing. */
export function drawPill() {
  const pill = $("header-tip");
  if (!pill) return;
  wire(pill);
  pill.classList.toggle("pitch", update !== null);
  if (update) {
    fillPill(pill, "tray-arrow-down", fill(en("Version %@ is available"), [update.version]), en("Opens the download page. Right-click to dismiss."));
    pill.hidden = false;
  } else if (showing) {
    fillPill(pill, "lightbulb", showing.text, en("Right-click to dismiss this tip"));
    pill.hidden = false;
  } else {
    pill.hidden = true;
  }
  markRoom(pill);
}

/**
 * The tip facts from the host's `headerTips`, the shell's launch at login and its app_info. Where the
 * desktop runs no autostart entries (`loginLine`) the switch cannot start anything: launch at login
 * counts as unknown, so no tip suggests it.
 * @param {object} tips
 * @param {boolean | null} launch
 * @param {{loginLine?: unknown} | null} info
 * @returns {TipFacts}
 */
export function tipFacts(tips, launch, info) {
  const works = !(info?.loginLine && typeof info.loginLine === "object");
  return /** @type {TipFacts} */ ({ ...tips, launchAtLogin: works ? launch : null });
}

async function readFacts() {
  const [tips, launch, info] = await Promise.all([
    rpc("headerTips"), launchAtLoginKnown(), appInfo().catch(() => null),
  ]);
  return tipFacts(tips, launch, info);
}

/** Shows the next header tip, when one is due (at each opening of the drawer). */
export function showHeaderTip() {
  return readFacts().then((read) => {
    showing = nextTip(tipsOf(read), read.lastShown ?? null);
    if (showing) rpc("showHeaderTip", { id: showing.id }).catch(warn("showHeaderTip"));
    drawPill();
  }, warn("headerTips"));
}

/**
 * Hides the tip showing once it points at nothing any more (the settings sheet closed, tips were
 * switched off, a theme was picked); the rotation stays where it is.
 */
export function recheckHeaderTip() {
  if (!showing) return Promise.resolve();
  return readFacts().then((read) => {
    if (showing && !tipsOf(read).some((tip) => tip.id === showing.id)) showing = null;
    drawPill();
  }, warn("headerTips"));
}

/** Re-reads the update status. @returns {Promise<void>} */
export async function readUpdateStatus() {
  const status = await rpc("updateStatus").catch((error) => {
    warn("updateStatus")(error);
    return null;
  });
  update = headerUpdate(status);
  drawPill();
}

on("update", () => readUpdateStatus().then(renderSheet).catch(warn("update")));
on("sheet-closed", () => recheckHeaderTip());
on("setting-changed", ({ key }) => key === "headerTipsEnabled" && recheckHeaderTip());
