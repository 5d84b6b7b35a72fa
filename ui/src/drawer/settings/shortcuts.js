// The Shortcuts page of the settings sheet, and how the pages show and record key combinations.
// While a row records, the shell's global shortcuts are paused so that keys already in use reach
// the page; the recording ends on the first of a combination, Escape, Cancel, leaving the page, and
// also when the page loses the focus, is hidden or unloads, so a drawer closed mid-recording never
// leaves the shortcuts paused.
import { pauseHotkeys, platform, rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { en, fill } from "../../kit/l10n.js";
import { writeSetting } from "./setkeys.js";
import { choiceRow, groupTitle, note, sheetButton, words } from "./setrows.js";
import { SLOT_KEY_CHOICES } from "../tabs/slots.js";
import { registerPage } from "./pages.js";

// Key caps stay as the keyboard labels them, in every language.
const NAMES = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", space: "Space" };

/** Texts of the problem codes a `Hotkey` can carry; other codes show nothing. */
const PROBLEMS = {
  altgr: en("Off: on this keyboard AltGr with this key types a character, and the shortcut would take it away. Choose other keys to use it."),
  taken: en("Off: another app already holds these keys. Choose other keys."),
  unavailable: en("Off: this desktop gives programs no global keys."),
};

// Where the desktop gives no global keys, its own settings can still run our command on a key.
const NO_GLOBAL_KEYS = en("This desktop gives programs no global keys, so these shortcuts cannot work here. To open Quillmoor from a key, bind the command “quillmoor open” to one in the desktop's own settings.");

const ADVICE = en("Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space.");

/**
 * The key-cap labels of a combination: "ctrl+alt+v" gives Ctrl, Alt, V.
 * @param {string} combo
 * @returns {string[]}
 */
export function keycaps(combo) {
  return String(combo ?? "").split("+").map((piece) => {
    if (piece === "super") return platform() === "windows" ? "Win" : "Super";
    return NAMES[piece] ?? piece.toUpperCase();
  });
}

/**
 * The combination of a key press, from its physical key; null for a key that cannot be one.
 * @param {{code: string, ctrlKey: boolean, altKey: boolean, shiftKey: boolean, metaKey: boolean}} event
 * @returns {string | null}
 */
export function comboOf(event) {
  const code = String(event.code ?? "");
  let key = null;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3).toLowerCase();
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F[0-9]{1,2}$/.test(code)) key = code.toLowerCase();
  else if (code === "Space") key = "space";
  if (key === null) return null;
  const held = [["ctrl", event.ctrlKey], ["alt", event.altKey], ["shift", event.shiftKey], ["super", event.metaKey]];
  return [...held.filter(([, on]) => on).map(([name]) => name), key].join("+");
}

// Kept across redraws of the page.
let recording = null;
/** @type {{action: string, text: string} | null} */
let problem = null;
/** @type {AbortController | null} */
let listening = null;

function stopRecording() {
  listening?.abort();
  listening = null;
  if (recording !== null) void pauseHotkeys(false);
  recording = null;
}

/** Stops a recording and forgets the last problem: the sheet leaves this page or closes. */
export function leaveShortcuts() {
  stopRecording();
  problem = null;
}

async function set(action, combo, rerender) {
  try {
    await rpc("setHotkey", { action, combo });
    problem = null;
  } catch (reason) {
    const message = String(reason?.message ?? reason);
    const text = message.startsWith("taken:") ? fill(en("%@ already uses these keys."), [message.slice(6)]) : ADVICE;
    problem = { action, text };
  }
  stopRecording();
  await rerender();
}

function startRecording(action, rerender) {
  stopRecording();
  recording = action;
  problem = null;
  void pauseHotkeys(true);
  listening = new AbortController();
  const options = { capture: true, signal: listening.signal };
  document.addEventListener("keydown", (event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.key === "Escape") {
      stopRecording();
      void rerender();
      return;
    }
    const combo = comboOf(event);
    if (combo !== null) void set(action, combo, rerender);
  }, options);
  // A page that is left without a combination must not keep the shortcuts paused.
  const abandon = () => {
    stopRecording();
    void rerender();
  };
  // Not in the capture phase: there the window also hears every element's blur.
  const own = { signal: listening.signal };
  globalThis.addEventListener("blur", abandon, own);
  globalThis.addEventListener("pagehide", stopRecording, own);
  document.addEventListener("visibilitychange", () => document.hidden && abandon(), own);
  return rerender();
}

const button = (text, onClick, disabled = false) => sheetButton(text, onClick, { disabled });

function hotkeyRow(hotkey, rerender) {
  const action = String(hotkey.action);
  const isRecording = recording === action;
  const code = hotkey.problem;
  let note = null;
  if (typeof code === "string" && code !== "") note = Object.hasOwn(PROBLEMS, code) ? PROBLEMS[code] : null;
  else if (problem?.action === action) note = problem.text;

  const keys = el("div", "shortcut-keys");
  if (isRecording) {
    keys.classList.add("recording");
    keys.textContent = en("Press the keys");
  } else if (typeof hotkey.combo === "string" && hotkey.combo !== "") {
    keys.append(...keycaps(hotkey.combo).map((cap) => el("kbd", "keycap", cap)));
    keys.setAttribute("translate", "no");
  } else {
    keys.append(el("span", "shortcut-off", en("Off")));
  }

  const buttons = el("div", "shortcut-actions");
  const change = isRecording
    ? button(en("Cancel"), () => {
      stopRecording();
      void rerender();
    })
    : button(en("Change"), () => void startRecording(action, rerender));
  buttons.append(
    change,
    button(en("Reset"), () => void set(action, null, rerender), hotkey.chosen == null),
    button(en("Off"), () => void set(action, "off", rerender), hotkey.chosen === "off"),
  );

  const row = el("div", "set-row shortcut-row");
  // The host's titles and details are its English words, translated as drawn; a label's title is
  // its name, and its detail ("Opens the label %@.") holds the name as a value.
  const warning = note ? el("div", "set-detail warn", note) : null;
  const text = words(String(hotkey.title ?? ""), String(hotkey.detail ?? ""), [warning]);
  if (action.startsWith("label:")) {
    text.querySelector(".set-label").setAttribute("translate", "no");
    text.querySelector(".set-detail").dataset.l10n = "names";
  }
  row.append(text, keys, buttons);
  return row;
}

function slotNote(view) {
  if (view?.unavailable === true) return en("This desktop gives programs no global keys, so slot keys cannot work here. Slots still paste from the Slots tab.");
  if (view?.keys !== "off") return en("Paste a slot with these keys and 1 to 9; save the clipboard into one with Ctrl Alt Shift and 1 to 9.");
  return view.altGrClash === true
    ? en("Off: on this keyboard Ctrl Alt with a digit types a character (AltGr).")
    : en("Off. Slots still paste from the Slots tab.");
}

function slotRow(view, rerender) {
  return choiceRow({
    label: en("Slot keys"),
    caption: slotNote(view),
    value: view?.keys,
    choices: SLOT_KEY_CHOICES,
    caps: ["ctrlAlt", "ctrlShift"],
    // A refused choice leaves the sheet as it is.
    onPick: (id) => writeSetting("slotKeys", id).then(rerender, warnFailure("settings", "setSetting")),
  });
}

/**
 * The page's elements, in order: the global shortcuts as the host knows them, then the slot keys.
 * Rejects when `hotkeys` fails; a failed `slots` counts as no slot information.
 * @param {() => Promise<void> | void} rerender redraws the whole sheet
 * @returns {Promise<HTMLElement[]>}
 */
export async function shortcutsPage(rerender) {
  const redraw = () => Promise.resolve().then(rerender).catch(warnFailure("settings", "redraw"));
  const [hotkeys, slots] = await Promise.all([rpc("hotkeys", {}), rpc("slots", {}).catch(() => null)]);
  const list = Array.isArray(hotkeys) ? hotkeys : [];
  const unavailable = list.some((hotkey) => hotkey?.problem === "unavailable");
  return [
    groupTitle(en("Global shortcuts")),
    ...(unavailable ? [note(NO_GLOBAL_KEYS)] : []),
    ...list.map((hotkey) => hotkeyRow(hotkey, redraw)),
    groupTitle(en("Clipboard slots")),
    slotRow(slots, redraw),
  ];
}

registerPage("shortcuts", { draw: shortcutsPage, leave: leaveShortcuts });
