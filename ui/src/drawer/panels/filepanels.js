// Open File, Show in folder and Save to Pictures: the shell checks every path against the clip, so
// the page only names the clip's first file.
import { openClipFile, rpc, savePicture, showSavedPicture } from "../../bridge.js";
import { closePanel } from "./panel.js";
import { en } from "../../kit/l10n.js";

const PREVIEW_NOTE = en("Files open in the app, not in this preview.");

/**
 * Opens a file clip's first file, or shows it in the file manager.
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 * @param {boolean} reveal
 */
export async function openFileFlow(row, hooks, reveal) {
  closePanel();
  const text = await rpc("content", { id: row.id }).catch(() => null);
  const lines = typeof text === "string" ? text.split("\n").map((line) => line.trim()) : [];
  const path = lines.find((line) => line !== "");
  if (!path) {
    hooks.note(en("Couldn't open that"));
    return;
  }
  const opened = await openClipFile(row.id, path, reveal);
  if (opened === "preview") hooks.note(PREVIEW_NOTE);
  else if (opened !== true) hooks.note(en("Couldn't open that"));
}

/**
 * Saves a picture clip into Pictures; the note offers to show it there.
 * @param {{id: string}} row
 * @param {{note: (message: string, options?: {action?: string, run?: () => void}) => void}} hooks
 */
export async function savePictureFlow(row, hooks) {
  closePanel();
  const path = await savePicture(row.id);
  if (path === "preview") hooks.note(PREVIEW_NOTE);
  else if (typeof path !== "string") hooks.note(en("Couldn't save the picture"));
  else hooks.note(en("Saved to Pictures"), { action: en("Show in folder"), run: () => void showSavedPicture(path) });
}
