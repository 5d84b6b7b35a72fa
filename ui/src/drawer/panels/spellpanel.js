// Fix spelling: the clip's whole text through the shell's spell checker, shown to copy or paste;
// the clip itself is not changed.
import { fixSpelling, rpc } from "../../bridge.js";
import { closePanel } from "./panel.js";
import { showTextResult } from "./textresult.js";
import { en } from "../../kit/l10n.js";

/**
 * @param {{id: string}} row
 * @param {{note: (message: string) => void}} hooks
 */
export async function fixSpellingFlow(row, hooks) {
  closePanel();
  const text = await rpc("content", { id: row.id }).catch(() => null);
  if (typeof text !== "string" || text === "") {
    hooks.note(en("Couldn't read that clip"));
    return;
  }
  const fixed = await fixSpelling(text);
  if (fixed === "preview") hooks.note(en("Spelling is checked in the app, not in this preview."));
  else if (fixed === false) hooks.note(en("Couldn't check the spelling"));
  else if (fixed === null) hooks.note(en("No spelling issues found"));
  else if (typeof fixed === "string") showTextResult(en("Spelling fixed"), fixed);
  else hooks.note(en("Couldn't check the spelling"));
}
