// Opening the graph from the Notes page: the note being written is saved first; a note opened from
// the graph opens here, a snippet in the drawer's snippets view.
import { openSnippetsView } from "../bridge.js";
import { openGraph } from "./graphview.js";
import { loadList } from "./list.js";
import { save } from "./saving.js";
import { go, state, warn } from "./state.js";

/** @returns {Promise<boolean>} false when the graph could not be read (then nothing opens) */
export async function showNotesGraph() {
  await save();
  try {
    return await openGraph(document.body, (node) => {
      if (node.kind === "snippet") {
        openSnippetsView().catch(warn("open_view"));
        return;
      }
      state.filter = "all";
      loadList()
        .then(() => go.openNote(node.id))
        .catch(warn("open from graph"));
    });
  } catch (reason) {
    warn("notesGraph")(reason);
    return false;
  }
}
