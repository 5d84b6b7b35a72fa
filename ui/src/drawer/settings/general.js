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
import { en, fill, LANGUAGES, plural, preloadLanguage } from "../../kit/l10n.js";
import { showMenu } from "../../kit/menus.js";
import { readSetting, switchSetting, writeSetting } from "./setkeys.js";
import { choiceRow, fixedRow, groupTitle, note, sheetButton, switchRow, words } from "./setrows.js";
import { registerPage } from "./pages.js";
import { note as say, send } from "../events.js";
import { setPassword } from "../tabs/vault.js";

const SEPARATORS = [["newline", en("New line")], ["comma", en("Comma")], ["space", en("Space")], ["tab", en("Tab")], ["custom", en("Custom")]];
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
    label,
    detail,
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
  field.placeholder = placeholder;
  field.setAttribute("aria-label", label);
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
  row.append(sheetButton(button, add));
  return row;
}

/**
 * A row for a name or folder the user gave, with its Remove button. A name is the user's own
 * words; a pattern (`named`, as "Folder: %@") is translated with its value kept as it is.
 */
function listedRow(text, onRemove, title, named = false) {
  const label = el("div", "set-label", text);
  if (named) label.dataset.l10n = "names";
  else label.setAttribute("translate", "no");
  const box = el("div", "set-words");
  box.append(label);
  const row = controlRow(box, sheetButton(en("Remove"), onRemove));
  if (title) row.title = title;
  return row;
}

function languageRow(settings, rerender) {
  const current = readSetting(settings, "appLanguage");
  const choice = LANGUAGES.find(([code]) => code === current) ?? LANGUAGES[0];
  // "System" is drawn in English and translated; a language's own name is marked not to be.
  const nameOf = ([, name]) => name;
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
        // A language's own name is never translated.
        own: language[0] !== "",
        action: () => {
          // The table loads while the setting is written; the change comes back as a push.
          preloadLanguage(language[0]);
          writeSetting("appLanguage", language[0]).then(rerender, failedWrite);
        },
      })),
      en("Language"),
    );
  });
  return controlRow(words(en("Language"), en("The language of Quillmoor itself. Your clips and notes stay as they are.")), button);
}

function gnomeRow(extension, rerender) {
  const installed = extension.installed === true || extensionInstalledHere;
  let status;
  if (extension.connected) status = en("Connected.");
  else if (installed) status = en("Installed. Sign out and back in to start it.");
  else if (extension.wayland) status = en("Not installed. Without it, copies from apps made for Wayland are not saved and Return copies instead of pasting.");
  else status = en("Not needed in this X11 session; install it for when you sign in with Wayland.");
  const box = words(
    en("GNOME Shell extension"),
    en("On GNOME, a small open source extension lets Quillmoor save copies made in other apps, see which app they came from, and paste for you."),
    [status],
  );
  if (extension.connected) return controlRow(box, el("span", "set-pill", en("On")));
  const kind = !installed && extension.wayland ? "primary" : "small";
  const button = sheetButton(installed ? en("Turn On") : en("Install"), async () => {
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
  field.setAttribute("aria-label", en("Custom separator; \\n is a new line, \\t a tab"));
  field.spellcheck = false;
  field.addEventListener("change", () => {
    const kept = separatorText(field.value);
    field.value = kept;
    writeSetting("mergeCustomSeparator", kept).catch(failedWrite);
  });
  const row = el("div", "set-row set-indent");
  row.append(field);
  return [row, note(en("\\n is a new line, \\t a tab"))];
}

const EXPANSION = en("Expand keywords as you type");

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
      label: EXPANSION,
      detail: en("Type a snippet's keyword and Quillmoor replaces it with the snippet."),
      on: false,
      disabled: true,
      onChange: () => {},
    });
    row.querySelector(".set-words")?.append(el("div", "set-detail warn",
      en("Keywords cannot expand on this desktop: Quillmoor hears typing through an X11 display, and this desktop has none.")));
    return row;
  }
  // Each detail is one text, so a language can word it whole.
  const detail = reach === "x11Apps"
    ? en("Off by default. Type a snippet's keyword in an app that runs on X11 (XWayland) and Quillmoor replaces it with the snippet. Apps made for Wayland keep their typing to themselves. What you type is only checked against your keywords, never saved or sent anywhere.")
    : en("Off by default. Type a snippet's keyword in any app and Quillmoor replaces it with the snippet. What you type is only checked against your keywords, never saved or sent anywhere.");
  return keySwitch(settings, "autoExpandEnabled", EXPANSION, detail, rerender);
}

const LAUNCH = en("Launch at login");

/**
 * Launch at login writes an autostart entry. Where the desktop runs none (`loginLine` of app_info),
 * the switch could not start anything: it stays off and the row gives the line for the desktop's
 * own configuration instead.
 * @param {boolean | null} launch
 * @param {unknown} loginLine
 * @param {() => unknown} rerender
 */
function launchRow(launch, loginLine, rerender) {
  if (loginLine && typeof loginLine === "object") {
    const { desktop, file, line } = /** @type {{desktop: unknown, file: unknown, line: unknown}} */ (loginLine);
    const row = switchRow({ label: LAUNCH, on: false, disabled: true, onChange: () => {} });
    const why = el("div", "set-detail warn",
      fill(en("%@ does not start programs from autostart entries, so this switch cannot start Quillmoor. Add this line to %@ instead:"),
        [String(desktop), String(file)]));
    why.dataset.l10n = "names";
    const command = el("code", "set-command selectable", String(line));
    command.setAttribute("translate", "no");
    row.querySelector(".set-words")?.append(why, command);
    return row;
  }
  return switchRow({
    label: LAUNCH,
    detail: en("Quillmoor starts when you sign in, so every copy is saved."),
    on: launchWish ?? launch === true,
    onChange: async (next) => {
      launchWish = next;
      await setLaunchAtLogin(next).catch(warnFailure("settings", "launch at login was not changed"));
      rerender();
    },
  });
}

/**
 * @param {() => unknown} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function generalPage(rerender) {
  const [settings, launch, extension, info] = await Promise.all([
    rpc("settings"), launchAtLogin(), gnomeExtension(), appInfo().catch(() => null),
  ]);
  const rows = [groupTitle(en("System"))];
  rows.push(launchRow(launch, info?.loginLine, rerender));
  rows.push(languageRow(settings, rerender));
  rows.push(keySwitch(settings, "soundEffectsEnabled", en("Sound effects"),
    en("Play a sound for alerts and errors. Turn off for a completely silent app."), rerender, {
      then: (next) => {
        setSoundsEnabled(next);
        play("pop", true);
      },
    }));
  if (extension?.gnome === true) rows.push(gnomeRow(extension, rerender));

  rows.push(groupTitle(en("Paste items")));
  rows.push(keySwitch(settings, "pasteToFrontApp", en("Paste to the app in front"),
    en("Off: Return copies the clip and you press Ctrl V. On: Return pastes it straight into the app you were using. Your clip is always copied either way, so Ctrl V never fails."), rerender));
  const separator = readSetting(settings, "mergeSeparator");
  rows.push(choiceRow({
    label: en("Join marked clips with"),
    value: separator,
    choices: SEPARATORS,
    onPick: (value) => writeSetting("mergeSeparator", value).then(rerender, failedWrite),
  }));
  if (separator === "custom") rows.push(...customSeparatorRows(settings));

  rows.push(groupTitle(en("Snippets")));
  rows.push(expansionRow(settings, info?.keywordExpansion, rerender));

  rows.push(groupTitle(en("Daily routine")));
  const palette = keySwitch(settings, "quickPalette", en("Quick Palette"),
    en("A small floating panel of your pinned and most-used clips. Click one to copy it. Also in the tray menu."), rerender, { quiet: true });
  if (info?.paletteTakesFocus === true) {
    palette.querySelector(".set-words")?.append(el("div", "set-detail warn",
      en("On this desktop the palette takes the keyboard focus when it opens and when you click it: click back into your app before you press Ctrl V.")));
  }
  rows.push(palette);
  rows.push(keySwitch(settings, "routineSnippetNudge", en("Suggest snippets from repeats"),
    en("Copy the same text 5 times and Quillmoor offers to save it as a snippet."), rerender));
  rows.push(keySwitch(settings, "routineRuleNudge", en("Suggest rules from what you repeat"),
    en("Delete, pin or label 5 clips from the same app by hand and Quillmoor offers a rule that does it for you."), rerender));
  rows.push(keySwitch(settings, "routineOtpBurn", en("Burn one-time codes after paste"),
    en("A copied OTP (4–8 digit code) deletes itself the moment it's pasted once."), rerender));

  rows.push(groupTitle(en("Picker")));
  const picker = [
    ["pickerRestoreLastFilters", en("Remember filters between opens"), en("Reopen the drawer with the Label and search filters you last used. Off: it always opens showing everything.")],
    ["searchAutoSuggest", en("Auto filter suggestions"), en("As you type, offer matching Type / Date / App / Has filters in a popup under the field. Off: plain text box (typed filters like type:link still work).")],
    ["headerTipsEnabled", en("Show tips in the drawer header"), en("A one-line hint about a feature you haven't switched on yet, in the space beside the Quillmoor name. A different one each time you open the drawer, and right-click any tip to retire it for good.")],
    ["pinToTop", en("Pin to top"), en("Pinned clips come first in the list.")],
    ["searchBody", en("Search inside clips"), en("Search the whole text of each clip, not only its first line.")],
    ["capturePaused", en("Pause capture"), en("New copies are not saved until you turn this off.")],
  ];
  for (const [key, label, detail] of picker) rows.push(keySwitch(settings, key, label, detail, rerender));
  return rows;
}

const items = (count) => plural(count, en("%@ item"), en("%@ items"));

function vaultGroup(settings, status, detectors, rerender) {
  const setUp = status?.setUp === true;
  const count = Number(status?.count) || 0;
  const rows = [groupTitle(en("Vault"))];
  rows.push(keySwitch(settings, "vaultDetection", en("Detect and vault secrets"), setUp
    ? en("Copied keys, tokens, card numbers and passwords go to the Vault instead of your history.")
    : en("Copied keys, tokens, card numbers and passwords stay out of your history. With a Vault password they are kept in the Vault."), rerender));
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
  const passwordButton = sheetButton(setUp ? en("Change") : en("Set Password"), async () => {
    await setPassword(setUp, say, rerender);
    rerender();
  }, { kind: setUp ? "small" : "primary" });
  rows.push(controlRow(words(en("Vault password"),
    en("Opens cards and captured secrets. If you forget it, the Vault cannot be opened, not even by Quillmoor."),
    [setUp ? fill(en("Set. %@ in the Vault."), [items(count)]) : en("Not set yet.")]), passwordButton));
  if (setUp) {
    const hours = (h) => (h === 0 ? en("Never") : h === 168 ? en("7 d") : fill(en("%@ h"), [h]));
    const grace = (s) => (s === 0 ? en("Ask always") : s < 60 ? fill(en("%@ s"), [s]) : fill(en("%@ min"), [Math.round(s / 60)]));
    const numbers = (list) => (Array.isArray(list) ? list.filter((n) => typeof n === "number") : []);
    const sendSettings = (params) => rpc("vaultSettings", params).catch(warnFailure("settings", "vault settings")).then(rerender);
    rows.push(choiceRow({
      label: en("Auto-delete captured secrets"),
      caption: en("Cards never delete themselves."),
      value: status.expiryHours,
      choices: numbers(status.expiryChoices).map((h) => [h, hours(h)]),
      onPick: (expiryHours) => sendSettings({ expiryHours }),
    }));
    rows.push(choiceRow({
      label: en("Stay unlocked after the password"),
      caption: en("It always locks when the drawer closes."),
      value: status.graceSeconds,
      choices: numbers(status.graceChoices).map((s) => [s, grace(s)]),
      onPick: (graceSeconds) => sendSettings({ graceSeconds }),
    }));
  }
  rows.push(controlRow(words(en("How your Vault is protected"),
    en("Each item is sealed with X25519 keys and AES-256-GCM as it is saved, with no password needed. The key that opens them is itself encrypted with your Vault password (scrypt) and only held in memory while the Vault is unlocked. Vault items never sync; a backup carries them sealed, and only this computer can open them. The fingerprint used to spot a secret copied twice is keyed, so a stolen database cannot be used to guess card numbers. A program running as you while the Vault is unlocked could still read it."))));
  const erase = sheetButton(eraseArmed ? fill(en("Erase %@"), [items(count)]) : en("Erase"), async () => {
    if (!eraseArmed) {
      eraseArmed = true;
      erase.textContent = fill(en("Erase %@"), [items(count)]);
      return;
    }
    eraseArmed = false;
    await rpc("vaultReset").catch(warnFailure("settings", "vault reset"));
    rerender();
  });
  erase.classList.add("danger");
  rows.push(controlRow(words(en("Erase Vault"),
    en("Deletes every card and captured secret and the Vault password, for when the password is forgotten. This cannot be undone.")), erase));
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
  const rows = [groupTitle(en("Protection"))];
  rows.push(fixedRow({ label: en("Skip passwords & secrets"), detail: en("Copies a password manager marks as private are never saved.") }));
  rows.push(keySwitch(settings, "maskSensitive", en("Mask sensitive content"), en("Blur token-like clips until you click Reveal."), rerender));
  rows.push(keySwitch(settings, "cleanTrackingURLs", en("Clean tracking links"), en("Copied links lose tracking parts such as utm_source."), rerender));
  rows.push(switchRow({
    label: en("Hide while screen sharing"),
    detail: en("Linux gives apps no way to leave themselves out of screen shares and recordings."),
    on: false,
    disabled: true,
    onChange: () => {},
  }));

  rows.push(...vaultGroup(settings, vaultStatus, detectors, rerender));

  const names = (Array.isArray(excluded) ? excluded : []).map(String);
  const setApps = (list) => rpc("setExcludedApps", { names: list }).catch(warnFailure("settings", "excluded apps")).then(rerender);
  rows.push(groupTitle(en("Don't capture from")));
  if (names.length === 0) rows.push(note(en("No apps. Copies from every app are saved.")));
  for (const name of names) rows.push(listedRow(name, () => setApps(names.filter((n) => n !== name))));
  const taken = new Set(names.map((n) => n.toLowerCase()));
  rows.push(addRow({
    placeholder: en("App name"),
    label: en("App name to stop capturing from"),
    button: en("Add"),
    listId: "excluded-app-suggestions",
    suggestions: (Array.isArray(sources) ? sources : []).map(String).filter((s) => !taken.has(s.toLowerCase())),
    onAdd: (name) => setApps([...names, name]),
  }));
  rows.push(note(en("Copies made while one of these apps is in front are not saved. The names are the ones clips show for their app."), { explanation: true }));

  rows.push(groupTitle(en("Screenshots")));
  rows.push(keySwitch(settings, "screenshotCaptureEnabled", en("Save screenshots to Clips"),
    en("Screenshots your screenshot tool saves as a file are added to your clips. Screen recordings are added as files."), rerender));
  if (readSetting(settings, "screenshotCaptureEnabled")) {
    const folders = (Array.isArray(screenshots?.folders) ? screenshots.folders : []).map(String);
    const setFolders = async (list) => {
      try {
        const answer = await rpc("setScreenshotFolders", { folders: list });
        if (Array.isArray(answer?.missing) && answer.missing.length > 0) {
          send("note", { message: en("That folder was not found") });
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
    if (folders.length === 0) rows.push(note(en("No folders yet. Add the folder your screenshots are saved in.")));
    for (const folder of folders) {
      rows.push(indent(listedRow(fill(en("Folder: %@"), [folder]), () => setFolders(folders.filter((f) => f !== folder)), folder, true)));
    }
    rows.push(indent(addRow({
      placeholder: "~/Pictures/Screenshots",
      label: en("Another folder to watch"),
      button: en("Add folder"),
      onAdd: (path) => setFolders([...folders, path]),
    })));
  }
  rows.push(note(en("Only screenshots and screen recordings are added, not anything else in these folders: files in a folder named Screenshots or Screencasts, or named as a screenshot tool names them. Screenshots don't record the app they were taken in, so the Don't capture from list can't hold them back."), { explanation: true }));
  return rows;
}

registerPage("general", { draw: generalPage, leave: leaveGeneral });
registerPage("privacy", { draw: privacyPage, leave: leavePrivacy });
