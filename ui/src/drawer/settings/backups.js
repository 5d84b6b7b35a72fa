// The Backup page of the settings sheet: saving, restoring and exporting the history, all done by the
// host. The chosen file, the opened backup's counts and the last message live here until the sheet
// closes; passphrases are read from their fields when a button is pressed and never kept.
import { rpc } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { en, fill, plural } from "../../kit/l10n.js";
import { note, sheetButton, words } from "./setrows.js";
import { grouped } from "./stats.js";
import { registerPage } from "./pages.js";

const FAILED = en("That didn't work. Try again.");

/** The text of each problem code openBackup can answer. */
export const PROBLEM_TEXTS = Object.freeze({
  needsPassphrase: en("This backup is sealed. Type its passphrase, then open it again."),
  wrongPassphrase: en("That passphrase doesn't open this backup."),
  damaged: en("This backup is damaged or cut short."),
  unsupportedVersion: en("This backup was made by a newer Quillmoor."),
  notAnEncryptedBackup: en("This file isn't a Quillmoor backup."),
  notABackup: en("This file isn't a Quillmoor backup."),
  cannotRestore: en("This backup's history can't be restored."),
});

/** @param {string} code */
export const problemText = (code) =>
  Object.hasOwn(PROBLEM_TEXTS, code) ? PROBLEM_TEXTS[code] : en("This backup can't be opened.");

/**
 * Base64 of a file's bytes, converted 32,768 bytes at a time so no call gets a huge argument list.
 * @param {Uint8Array} bytes
 */
export function toBase64(bytes) {
  const CHUNK = 32768;
  let binary = "";
  for (let at = 0; at < bytes.length; at += CHUNK) binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  return btoa(binary);
}

const clips = (n) => plural(n, en("%@ clip"), en("%@ clips"), grouped(n));

/** @returns {{message: string, file: string | null, counts: {clips: number, current: number} | null}} */
const fresh = () => ({ message: "", file: null, counts: null });
let state = fresh();

/** Drops the page's state as the sheet leaves it. */
export function leaveBackup() {
  state = fresh();
}

// A button that disables itself while `work` runs, then redraws the page.
function working(text, work, rerender, options = {}) {
  const button = sheetButton(text, async () => {
    button.disabled = true;
    try {
      await work();
    } finally {
      await rerender();
    }
  }, options);
  return button;
}

function passphraseField(placeholder) {
  const field = el("input", "set-field backup-passphrase");
  field.type = "password";
  field.autocomplete = "off";
  field.placeholder = placeholder;
  field.setAttribute("aria-label", placeholder);
  return field;
}

function backupRow(label, detail, controls) {
  const row = el("div", "set-row backup-row");
  const line = el("div", "backup-controls");
  line.append(...controls);
  row.append(words(label, detail), line);
  return row;
}

async function open(passphrase) {
  try {
    const answer = await rpc("openBackup", { data: state.file, passphrase });
    if (answer && typeof answer.problem === "string") {
      state.counts = null;
      state.message = problemText(answer.problem);
    } else {
      state.counts = { clips: Number(answer.clips), current: Number(answer.current) };
      state.message = "";
    }
  } catch {
    state.counts = null;
    state.message = FAILED;
  }
}

function confirmation(rerender) {
  const { clips: restoring, current } = state.counts;
  const box = el("div", "set-confirm backup-confirm");
  const text = fill(en("Replace the %@ on this computer with the backup's %@? This can't be undone."), [clips(current), grouped(restoring)]);
  const restore = working(en("Restore"), async () => {
    try {
      const answer = await rpc("restoreBackup");
      const n = Number(answer?.clips ?? 0);
      state.message = plural(n, en("Restored %@ clip."), en("Restored %@ clips."), grouped(n));
      state.file = null;
    } catch {
      state.message = FAILED;
    }
    state.counts = null;
  }, rerender, { kind: "small" });
  restore.classList.add("danger");
  const cancel = sheetButton(en("Cancel"), async () => {
    state.counts = null;
    await rerender();
  });
  const buttons = el("div", "backup-controls");
  buttons.append(restore, cancel);
  box.append(el("div", "set-detail", text), buttons);
  return box;
}

/**
 * @param {() => Promise<void>} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function backupPage(rerender) {
  const rows = [];

  const savePass = passphraseField(en("Passphrase (optional)"));
  const save = working(en("Save backup"), async () => {
    try {
      const answer = await rpc("saveBackup", { passphrase: savePass.value });
      state.message = fill(en("Saved to %@"), [answer.path]);
    } catch {
      state.message = FAILED;
    }
  }, rerender, { kind: "primary" });
  rows.push(backupRow(en("Save a backup"), en("One file holds your whole history; a passphrase seals it so only you can open it."), [savePass, save]));

  const chooser = el("input", "backup-file");
  chooser.type = "file";
  chooser.accept = ".zip,.quillmoorbackup";
  chooser.hidden = true;
  const openPass = passphraseField(en("Passphrase, if sealed"));
  chooser.addEventListener("change", async () => {
    const file = chooser.files?.[0];
    if (!file) return;
    try {
      state.file = toBase64(new Uint8Array(await file.arrayBuffer()));
      await open(openPass.value);
    } catch {
      state.message = FAILED;
    }
    await rerender();
  });
  const choose = sheetButton(en("Choose a backup"), () => chooser.click());
  const reopen = working(en("Open"), () => open(openPass.value), rerender, { disabled: state.file === null });
  rows.push(backupRow(en("Restore from a backup"), en("Replaces the history on this computer with the backup's."), [chooser, choose, openPass, reopen]));
  if (state.counts) rows.push(confirmation(rerender));

  const exporter = (format, title) =>
    working(title, async () => {
      try {
        const answer = await rpc("exportHistory", { format });
        state.message = fill(en("Exported %@ to %@"), [clips(Number(answer.clips)), answer.path]);
      } catch {
        state.message = en("Export failed");
      }
    }, rerender);
  rows.push(backupRow(
    en("Export history"),
    en("Every clip outside the Vault, newest first: its time, type, app, size, uses and preview. Saved next to your backups."),
    [exporter("csv", en("Export to CSV")), exporter("json", en("Export to JSON"))],
  ));

  if (state.message) rows.push(note(state.message));
  return rows;
}

registerPage("backups", { draw: backupPage, leave: leaveBackup, formats: true });
