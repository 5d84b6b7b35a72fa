// The Quick Palette page: pinned clips, then the most copied, one click from the clipboard. The window
// never takes the keyboard focus, so the program the user types in keeps it and pastes with Ctrl V.
// The page asks the shell to fit the window to its card after every drawing.
import { copyText, dragPalette, onHostEvent, paletteResize, rpc, systemAccent, warnFailure } from "./bridge.js";
import { el, personal } from "./kit/dom.js";
import { hoverChoices, paintHover } from "./kit/hover.js";
import { iconElement, paintIcons } from "./kit/icons.js";
import { markPlatform, setLook, typeOf } from "./kit/kit.js";
import { en, language, resolveLanguage, startL10n } from "./kit/l10n.js";
import { applyTheme, isDark, setSystemAccent } from "./kit/themes.js";

const TITLE = en("Quick Palette");
const COPIED = en("Copied. Press Ctrl V to paste");
const EMPTY = en("Pin a clip or copy something a few times, and it shows up here.");
const CHIP_MS = 800;
const HEADER_MS = 1600;
const warn = (what) => warnFailure("palette", what);

let headerTimer = 0;
let translated = false;

/** A sensitive row (the host sent no text for it), as the drawer's masked card shows it. */
function maskedText() {
  const text = el("span", "palette-text palette-masked");
  text.append(iconElement("lock-fill") ?? "", el("span", "", en("Sensitive")));
  return text;
}

/**
 * One row: the kind chip, the one-line preview and, for a frequent row copied more than once, the count.
 * A sensitive row shows a lock and "Sensitive" instead of its text; a click still copies it.
 * @param {{id: string, type: string, preview: string, title: string, copyCount: number, sensitive?: boolean}} row
 * @param {boolean} counted
 */
function rowElement(row, counted) {
  const masked = row.sensitive === true;
  const button = el("button", masked ? "palette-row masked" : "palette-row");
  button.type = "button";
  if (!masked && typeof row.title === "string" && row.title !== "") {
    button.title = row.title;
    button.setAttribute("translate", "no");
  }
  const kind = typeOf(row.type);
  const chip = el("span", "palette-kind");
  chip.dataset.kind = row.type === "text" || row.type === "long" ? "accent" : String(row.type);
  chip.style.setProperty("--kind-light", kind.light);
  chip.style.setProperty("--kind-dark", kind.dark);
  chip.append(iconElement(kind.icon) ?? "");
  const preview = typeof row.preview === "string" && row.preview !== "" ? row.preview : " ";
  button.append(chip, masked ? maskedText() : personal("span", "palette-text", preview));
  if (counted && Number.isFinite(row.copyCount) && row.copyCount > 1) {
    button.append(personal("span", "palette-count", `×${row.copyCount}`));
  }
  button.addEventListener("click", () => use(row.id, chip, kind.icon));
  return button;
}

/**
 * The rows of an answer of `quickPalette`, in sections; the empty text when there are none.
 * @param {HTMLElement} list the `palette-rows` block
 * @param {unknown} palette
 */
export function drawRows(list, palette) {
  const pinned = Array.isArray(palette?.pinned) ? palette.pinned : [];
  const frequent = Array.isArray(palette?.frequent) ? palette.frequent : [];
  const parts = [];
  for (const [name, rows, counted] of [[en("Pinned"), pinned, false], [en("Frequent"), frequent, true]]) {
    if (rows.length === 0) continue;
    parts.push(el("div", "palette-section", name), ...rows.map((row) => rowElement(row, counted)));
  }
  if (parts.length === 0) parts.push(el("p", "palette-empty", EMPTY));
  list.replaceChildren(...parts);
}

/** Shows a header message for 1.6 s; a newer one restarts the time. @param {string} text */
function say(text) {
  const title = document.querySelector(".palette-title");
  if (!title) return;
  title.textContent = text;
  clearTimeout(headerTimer);
  headerTimer = setTimeout(() => {
    title.textContent = TITLE;
  }, HEADER_MS);
}

/** Copies a row's text, then shows that it did. */
async function use(id, chip, glyph) {
  try {
    const used = await rpc("paletteUse", { id });
    if (used === null || typeof used?.text !== "string") return;
    await copyText(used.text);
  } catch (reason) {
    warn("copy")(reason);
    return;
  }
  chip.classList.add("done");
  chip.replaceChildren(iconElement("checkmark") ?? "");
  clearTimeout(Number(chip.dataset.timer));
  chip.dataset.timer = String(
    setTimeout(() => {
      chip.classList.remove("done");
      chip.replaceChildren(iconElement(glyph) ?? "");
    }, CHIP_MS),
  );
  say(COPIED);
}

/** On the next frame, asks the shell for a window as tall as the card. */
function fit() {
  requestAnimationFrame(() => {
    const card = document.querySelector(".palette");
    if (card) paletteResize(Math.ceil(card.getBoundingClientRect().height));
  });
}

async function load() {
  try {
    drawRows(document.querySelector(".palette-rows"), await rpc("quickPalette"));
  } catch (reason) {
    warn("quickPalette")(reason);
  }
  fit();
}

async function paintLook() {
  let settings;
  try {
    settings = await rpc("settings");
  } catch (reason) {
    warn("settings")(reason);
    return;
  }
  const s = settings !== null && typeof settings === "object" ? settings : {};
  const choice = typeof s.appLanguage === "string" ? s.appLanguage : "";
  if (!translated || language() !== resolveLanguage(choice)) {
    translated = true;
    await startL10n(choice).catch(warn("language"));
  }
  setLook(s.systemLook === true);
  if (s.useSystemAccent === true) setSystemAccent(await systemAccent());
  else setSystemAccent(null);
  applyTheme(s.appTheme, s.appearance, { effect: "plain", tint: s.drawerBackgroundTint });
  paintHover(hoverChoices(s), isDark(s.appearance));
}

function onHost(event) {
  if (event?.event === "clipsChanged") load();
  else if (event?.event === "lookChanged") paintLook().then(fit);
  else if (event?.event === "languageChanged") {
    translated = true;
    startL10n(String(event.language ?? "")).catch(warn("language")).then(fit);
  }
}

// Pressing on the card's own background (not a row or a button) moves the window.
function onPress(event) {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (!event.target.hasAttribute("data-drag")) return;
  event.preventDefault();
  dragPalette();
}

function start() {
  markPlatform("palette");
  paintIcons(document.body);
  document.querySelector(".palette-close")?.addEventListener("click", () => {
    rpc("setSetting", { key: "quickPalette", value: false }).catch(() => {});
  });
  document.addEventListener("mousedown", onPress);
  onHostEvent(onHost).catch(warn("host events"));
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener?.("change", () => void paintLook());
  // The rows do not wait for the look: the window fits to them as soon as they are drawn, and again
  // once the look (the system font may change their height) is painted.
  load();
  paintLook().then(fit);
}

if (typeof document !== "undefined" && document.body?.classList.contains("palette-page")) start();
