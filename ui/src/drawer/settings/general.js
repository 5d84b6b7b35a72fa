// The General and Capture & privacy pages of the settings sheet. Switches write their key and tell
// the drawer (`setting-changed`); a failed write leaves the row as drawn. Launch at login is the
// shell's autostart entry, not a setting: after a change the switch stays where the user put it,
// even when the shell refused, until the sheet leaves the page. The Vault group's password dialogs
// are the Vault tab's.
import {
  appInfo, gnomeExtension, installGnomeExtension, launchAtLogin, rpc, setLaunchAtLogin, warnFailure,
} from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { iconElement } from "../../kit/icons.js";
import { play, setSoundsEnabled } from "../../kit/kit.js";
import { L, LANGUAGES, Lf, plural } from "../../kit/l10n.js";
import { showMenu } from "../../kit/menus.js";
import { readSetting, switchSetting, writeSetting } from "./setkeys.js";
import { choiceRow, fixedRow, groupTitle, note, sheetButton, switchRow, words } from "./setrows.js";
import { registerPage } from "./pages.js";
import { note as say, send } from "../events.js";
import { setPassword } from "../tabs/vault.js";

const SEPARATORS = [["newline", "New line"], ["comma", "Comma"], ["space", "Space"], ["tab", "Tab"], ["custom", "Custom"]];
const SEPARATOR_LIMIT = 64;

// Kept while the sheet is loaded.
/** @type {boolean | null} where the user put the launch switch */
let launchWish = null;
let extensionInstalledHere = false;
/** Erase needs a second click; leaving the page starts over. */
let eraseArmed = false;

/** Forgets where the user put the launch switch: the next visit shows the shell's answer again. */
export function leaveGeneral() {
  launchWish = null;
}

/** Forgets the half-done Erase: the sheet leaves the page or closes. */
export function leavePrivacy() {
  eraseArmed = false;
}

/**
 * A custom separator as stored: its first 64 characters (code points, so no half pair is kept).
 * @param {string} text
 */
export function separatorText(text) {
  return Array.from(String(text ?? "")).slice(0, SEPARATOR_LIMIT).join("");
}

const failedWrite = warnFailure("settings", "a setting was not saved");

/**
 * A switch row for a key: writes it, tells the drawer unless `quiet`, then redraws.
 * @param {Record<string, unknown>} settings
 * @param {string} key
 * @param {string} label
 * @param {string} detail
 * @param {() => unknown} rerender
 * @param {{quiet?: boolean, then?: (next: boolean) => void}} [options]
 */
function keySwitch(settings, key, label, detail, rerender, { quiet = false, then } = {}) {
  return switchRow({
    label: L(label),
    detail: L(detail),
    on: readSetting(settings, key),
    onChange: async (next) => {
      try {
        await (quiet ? writeSetting(key, next) : switchSetting(key, next));
      } catch (reason) {
        failedWrite(reason);
        if (!quiet) return;
      }
      then?.(next);
      rerender();
    },
  });
}

/** A row of words and a trailing control, as the row kinds draw theirs. */
function controlRow(wordsBox, ...controls) {
  const row = el("div", "set-row");
  row.append(wordsBox, ...controls);
  return row;
}

/** A text field and its button; Enter adds too, and goes no further. */
function addRow({ placeholder, label, button, suggestions = [], listId, onAdd }) {
  const field = el("input", "set-field");
  field.type = "text";
  field.placeholder = L(placeholder);
  field.setAttribute("aria-label", L(label));
  field.spellcheck = false;
  const row = el("div", "set-row set-add");
  if (suggestions.length) {
    const list = el("datalist");
    list.id = listId;
    list.setAttribute("translate", "no");
    for (const name of suggestions) {
      const option = el("option");
      option.value = name;
      list.append(option);
    }
    field.setAttribute("list", listId);
    row.append(list);
  }
  const add = () => {
    const text = field.value.trim();
    if (text !== "") onAdd(text);
  };
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    event.stopPropagation();
    add();
  });
  row.prepend(field);
  row.append(sheetButton(L(button), add));
  return row;
}

/** A row for a name or folder the user gave, with its Remove button. */
function listedRow(text, onRemove, title) {
  const label = el("div", "set-label", text);
  label.setAttribute("translate", "no");
  const box = el("div", "set-words");
  box.append(label);
  const row = controlRow(box, sheetButton(L("Remove"), onRemove));
  if (title) row.title = title;
  return row;
}

function languageRow(settings, rerender) {
  const current = readSetting(settings, "appLanguage");
  const choice = LANGUAGES.find(([code]) => code === current) ?? LANGUAGES[0];
  const nameOf = ([code, name]) => (code === "" ? L(name) : name);
  const button = el("button", "set-menu-button");
  button.type = "button";
  const name = el("span", "set-menu-name", nameOf(choice));
  if (choice[0] !== "") name.setAttribute("translate", "no");
  button.append(name);
  const chevron = iconElement("chevron-down");
  if (chevron) button.append(chevron);
  button.addEventListener("click", () => {
    showMenu(
      button,
      LANGUAGES.map((language) => ({
        label: nameOf(language),
        checked: language[0] === choice[0],
        action: () => {
          writeSetting("appLanguage", language[0]).then(rerender, failedWrite);
        },
      })),
      L("Language"),
    );
    // A language's own name is never translated.
    const items = document.querySelectorAll(".menu[role=menu] .menu-item .menu-words");
    items.forEach((item, index) => LANGUAGES[index]?.[0] !== "" && item.setAttribute("translate", "no"));
  });
  return controlRow(words(L("Language"), L("The language of Quillmoor itself. Your clips and notes stay as they are.")), button);
}

function gnomeRow(extension, rerender) {
  const installed = extension.installed === true || extensionInstalledHere;
  let status;
  if (extension.connected) status = "Connected.";
  else if (installed) status = "Installed. Sign out and back in to start it.";
  else if (extension.wayland) status = "Not installed. Without it, copies from apps made for Wayland are not saved and Return copies instead of pasting.";
  else status = "Not needed in this X11 session; install it for when you sign in with Wayland.";
  const box = words(
    L("GNOME Shell extension"),
    L("On GNOME, a small open source extension lets Quillmoor save copies made in other apps, see which app they came from, and paste for you."),
    [L(status)],
  );
  if (extension.connected) return controlRow(box, el("span", "set-pill", L("On")));
  const kind = !installed && extension.wayland ? "primary" : "small";
  const button = sheetButton(L(installed ? "Turn On" : "Install"), async () => {
    button.disabled = true;
    if (await installGnomeExtension()) extensionInstalledHere = true;
    rerender();
  }, { kind });
  return controlRow(box, button);
}

function customSeparatorRows(settings) {
  const field = el("input", "set-field");
  field.type = "text";
  field.value = readSetting(settings, "mergeCustomSeparator");
  field.setAttribute("aria-label", L("Custom separator; \\n is a new line, \\t a tab"));
  field.spellcheck = false;
  field.addEventListener("change", () => {
    const kept = separatorText(field.value);
    field.value = kept;
    writeSetting("mergeCustomSeparator", kept).catch(failedWrite);
  });
  const row = el("div", "set-row set-indent");
  row.append(field);
  return [row, note(L("\\n is a new line, \\t a tab"))];
}

const EXPANSION = "Expand keywords as you type";
const PRIVATE_TYPING = "What you type is only checked against your keywords, never saved or sent anywhere.";

/**
 * The keyword switch, worded by where the shell can hear typing (`keywordExpansion` of app_info):
 * everywhere, only in apps that run on X11, or nowhere, where it cannot be turned on.
 * @param {Record<string, unknown>} settings
 * @param {unknown} reach
 * @param {() => unknown} rerender
 */
function expansionRow(settings, reach, rerender) {
  if (reach === "none") {
    const row = switchRow({
      label: L(EXPANSION),
      detail: L("Type a snippet's keyword and Quillmoor replaces it with the snippet."),
      on: false,
      disabled: true,
      onChange: () => {},
    });
    row.querySelector(".set-words")?.append(el("div", "set-detail warn",
      L("Keywords cannot expand on this desktop: Quillmoor hears typing through an X11 display, and this desktop has none.")));
    return row;
  }
  const where = reach === "x11Apps"
    ? "Off by default. Type a snippet's keyword in an app that runs on X11 (XWayland) and Quillmoor replaces it with the snippet. Apps made for Wayland keep their typing to themselves."
    : "Off by default. Type a snippet's keyword in any app and Quillmoor replaces it with the snippet.";
  return keySwitch(settings, "autoExpandEnabled", EXPANSION, `${where} ${PRIVATE_TYPING}`, rerender);
}

/**
 * @param {() => unknown} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function generalPage(rerender) {
  const [settings, launch, extension, info] = await Promise.all([
    rpc("settings"), launchAtLogin(), gnomeExtension(), appInfo().catch(() => null),
  ]);
  const rows = [groupTitle(L("System"))];
  rows.push(switchRow({
    label: L("Launch at login"),
    detail: L("Quillmoor starts when you sign in, so every copy is saved."),
    on: launchWish ?? launch === true,
    onChange: async (next) => {
      launchWish = next;
      await setLaunchAtLogin(next).catch(warnFailure("settings", "launch at login was not changed"));
      rerender();
    },
  }));
  rows.push(languageRow(settings, rerender));
  rows.push(keySwitch(settings, "soundEffectsEnabled", "Sound effects",
    "Play a sound for alerts and errors. Turn off for a completely silent app.", rerender, {
      then: (next) => {
        setSoundsEnabled(next);
        play("pop", true);
      },
    }));
  if (extension?.gnome === true) rows.push(gnomeRow(extension, rerender));

  rows.push(groupTitle(L("Paste items")));
  rows.push(keySwitch(settings, "pasteToFrontApp", "Paste to the app in front",
    "Off: Return copies the clip and you press Ctrl V. On: Return pastes it straight into the app you were using. Your clip is always copied either way, so Ctrl V never fails.", rerender));
  const separator = readSetting(settings, "mergeSeparator");
  rows.push(choiceRow({
    label: L("Join marked clips with"),
    value: separator,
    choices: SEPARATORS.map(([id, title]) => [id, L(title)]),
    onPick: (value) => writeSetting("mergeSeparator", value).then(rerender, failedWrite),
  }));
  if (separator === "custom") rows.push(...customSeparatorRows(settings));

  rows.push(groupTitle(L("Snippets")));
  rows.push(expansionRow(settings, info?.keywordExpansion, rerender));

  rows.push(groupTitle(L("Daily routine")));
  rows.push(keySwitch(settings, "quickPalette", "Quick Palette",
    "A small floating panel of your pinned and most-used clips. Click one to copy it. Also in the tray menu.", rerender, { quiet: true }));
  rows.push(keySwitch(settings, "routineSnippetNudge", "Suggest snippets from repeats",
    "Copy the same text 5 times and Quillmoor offers to save it as a snippet.", rerender));
  rows.push(keySwitch(settings, "routineRuleNudge", "Suggest rules from what you repeat",
    "Delete, pin or label 5 clips from the same app by hand and Quillmoor offers a rule that does it for you.", rerender));
  rows.push(keySwitch(settings, "routineOtpBurn", "Burn one-time codes after paste",
    "A copied OTP (4–8 digit code) deletes itself the moment it's pasted once.", rerender));

  rows.push(groupTitle(L("Picker")));
  const picker = [
    ["pickerRestoreLastFilters", "Remember filters between opens", "Reopen the drawer with the Label and search filters you last used. Off: it always opens showing everything."],
    ["searchAutoSuggest", "Auto filter suggestions", "As you type, offer matching Type / Date / App / Has filters in a popup under the field. Off: plain text box (typed filters like type:link still work)."],
    ["headerTipsEnabled", "Show tips in the drawer header", "A one-line hint about a feature you haven't switched on yet, in the space beside the Quillmoor name. A different one each time you open the drawer, and right-click any tip to retire it for good."],
    ["pinToTop", "Pin to top", "Pinned clips come first in the list."],
    ["searchBody", "Search inside clips", "Search the whole text of each clip, not only its first line."],
    ["capturePaused", "Pause capture", "New copies are not saved until you turn this off."],
  ];
  for (const [key, label, detail] of picker) rows.push(keySwitch(settings, key, label, detail, rerender));
  return rows;
}

const items = (count) => L(plural(count, "%@ item", "%@ items"));

function vaultGroup(settings, status, detectors, rerender) {
  const setUp = status?.setUp === true;
  const count = Number(status?.count) || 0;
  const rows = [groupTitle(L("Vault"))];
  rows.push(keySwitch(settings, "vaultDetection", "Detect and vault secrets", setUp
    ? "Copied keys, tokens, card numbers and passwords go to the Vault instead of your history."
    : "Copied keys, tokens, card numbers and passwords stay out of your history. With a Vault password they are kept in the Vault.", rerender));
  if (readSetting(settings, "vaultDetection")) {
    for (const detector of Array.isArray(detectors) ? detectors : []) {
      const key = `vaultRule.${detector.id}`;
      const stored = settings?.[key];
      const row = switchRow({
        label: String(detector.label ?? detector.id),
        on: stored === null || stored === undefined ? detector.on === true : stored === true,
        onChange: (next) => switchSetting(key, next).then(rerender, failedWrite),
      });
      row.classList.add("set-indent");
      rows.push(row);
    }
  }
  const passwordButton = sheetButton(L(setUp ? "Change" : "Set Password"), async () => {
    await setPassword(setUp, say);
    rerender();
  }, { kind: setUp ? "small" : "primary" });
  rows.push(controlRow(words(L("Vault password"),
    L("Opens cards and captured secrets. If you forget it, the Vault cannot be opened, not even by Quillmoor."),
    [setUp ? Lf("Set. %@ in the Vault.", items(count)) : L("Not set yet.")]), passwordButton));
  if (setUp) {
    const hours = (h) => (h === 0 ? L("Never") : h === 168 ? L("7 d") : `${h} h`);
    const grace = (s) => (s === 0 ? L("Ask always") : s < 60 ? `${s} s` : `${Math.round(s / 60)} min`);
    const numbers = (list) => (Array.isArray(list) ? list.filter((n) => typeof n === "number") : []);
    const sendSettings = (params) => rpc("vaultSettings", params).catch(warnFailure("settings", "vault settings")).then(rerender);
    rows.push(choiceRow({
      label: L("Auto-delete captured secrets"),
      caption: L("Cards never delete themselves."),
      value: status.expiryHours,
      choices: numbers(status.expiryChoices).map((h) => [h, hours(h)]),
      onPick: (expiryHours) => sendSettings({ expiryHours }),
    }));
    rows.push(choiceRow({
      label: L("Stay unlocked after the password"),
      caption: L("It always locks when the drawer closes."),
      value: status.graceSeconds,
      choices: numbers(status.graceChoices).map((s) => [s, grace(s)]),
      onPick: (graceSeconds) => sendSettings({ graceSeconds }),
    }));
  }
  rows.push(controlRow(words(L("How your Vault is protected"),
    L("Each item is sealed with X25519 keys and AES-256-GCM as it is saved, with no password needed. The key that opens them is itself encrypted with your Vault password (scrypt) and only held in memory while the Vault is unlocked. Vault items never sync; a backup carries them sealed, and only this computer can open them. The fingerprint used to spot a secret copied twice is keyed, so a stolen database cannot be used to guess card numbers. A program running as you while the Vault is unlocked could still read it."))));
  const erase = sheetButton(eraseArmed ? Lf("Erase %@", items(count)) : L("Erase"), async () => {
    if (!eraseArmed) {
      eraseArmed = true;
      erase.textContent = Lf("Erase %@", items(count));
      return;
    }
    eraseArmed = false;
    await rpc("vaultReset").catch(warnFailure("settings", "vault reset"));
    rerender();
  });
  erase.classList.add("danger");
  rows.push(controlRow(words(L("Erase Vault"),
    L("Deletes every card and captured secret and the Vault password, for when the password is forgotten. This cannot be undone.")), erase));
  return rows;
}

/**
 * @param {() => unknown} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function privacyPage(rerender) {
  const [settings, vaultStatus, detectors, excluded, sources, screenshots] = await Promise.all([
    rpc("settings"),
    rpc("vaultStatus"),
    rpc("secretRules"),
    rpc("excludedApps"),
    rpc("sources").catch(() => []),
    rpc("screenshotFolders"),
  ]);
  const rows = [groupTitle(L("Protection"))];
  rows.push(fixedRow({ label: L("Skip passwords & secrets"), detail: L("Copies a password manager marks as private are never saved.") }));
  rows.push(keySwitch(settings, "maskSensitive", "Mask sensitive content", "Blur token-like clips until you click Reveal.", rerender));
  rows.push(keySwitch(settings, "cleanTrackingURLs", "Clean tracking links", "Copied links lose tracking parts such as utm_source.", rerender));
  rows.push(switchRow({
    label: L("Hide while screen sharing"),
    detail: L("Linux gives apps no way to leave themselves out of screen shares and recordings."),
    on: false,
    disabled: true,
    onChange: () => {},
  }));

  rows.push(...vaultGroup(settings, vaultStatus, detectors, rerender));

  const names = (Array.isArray(excluded) ? excluded : []).map(String);
  const setApps = (list) => rpc("setExcludedApps", { names: list }).catch(warnFailure("settings", "excluded apps")).then(rerender);
  rows.push(groupTitle(L("Don't capture from")));
  if (names.length === 0) rows.push(note(L("No apps. Copies from every app are saved.")));
  for (const name of names) rows.push(listedRow(name, () => setApps(names.filter((n) => n !== name))));
  const taken = new Set(names.map((n) => n.toLowerCase()));
  rows.push(addRow({
    placeholder: "App name",
    label: "App name to stop capturing from",
    button: "Add",
    listId: "excluded-app-suggestions",
    suggestions: (Array.isArray(sources) ? sources : []).map(String).filter((s) => !taken.has(s.toLowerCase())),
    onAdd: (name) => setApps([...names, name]),
  }));
  rows.push(note(L("Copies made while one of these apps is in front are not saved. The names are the ones clips show for their app."), { explanation: true }));

  rows.push(groupTitle(L("Screenshots")));
  rows.push(keySwitch(settings, "screenshotCaptureEnabled", "Save screenshots to Clips",
    "Screenshots your screenshot tool saves as a file are added to your clips. Screen recordings are added as files.", rerender));
  if (readSetting(settings, "screenshotCaptureEnabled")) {
    const folders = (Array.isArray(screenshots?.folders) ? screenshots.folders : []).map(String);
    const setFolders = async (list) => {
      try {
        const answer = await rpc("setScreenshotFolders", { folders: list });
        if (Array.isArray(answer?.missing) && answer.missing.length > 0) {
          send("note", { message: L("That folder was not found") });
        }
      } catch (reason) {
        warnFailure("settings", "screenshot folders")(reason);
      }
      rerender();
    };
    const indent = (row) => {
      row.classList.add("set-indent");
      return row;
    };
    if (folders.length === 0) rows.push(note(L("No folders yet. Add the folder your screenshots are saved in.")));
    for (const folder of folders) {
      rows.push(indent(listedRow(Lf("Folder: %@", folder), () => setFolders(folders.filter((f) => f !== folder)), folder)));
    }
    rows.push(indent(addRow({
      placeholder: "~/Pictures/Screenshots",
      label: "Another folder to watch",
      button: "Add folder",
      onAdd: (path) => setFolders([...folders, path]),
    })));
  }
  rows.push(note(L("Only screenshots and screen recordings are added, not anything else in these folders: files in a folder named Screenshots or Screencasts, or named as a screenshot tool names them. Screenshots don't record the app they were taken in, so the Don't capture from list can't hold them back."), { explanation: true }));
  return rows;
}

registerPage("general", { draw: generalPage, leave: leaveGeneral });
registerPage("privacy", { draw: privacyPage, leave: leavePrivacy });
