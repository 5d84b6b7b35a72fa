// The clip lists: every clip (also the view of a name no other view claims), the frequent ones and
// a label's clips, read from the host a page at a time.
import { rpc } from "../../bridge.js";
import { cardView } from "../grid/grid.js";
import { pendingDelete } from "../picking/picking.js";
import { setLabels, setView, state } from "../page.js";
import { registerView } from "../registry.js";
import { PAGE_LIMIT, clipList, viewAfterLabels } from "../views.js";

async function loadClips({ view, search }) {
  const params = { query: search, limit: PAGE_LIMIT };
  if (view.startsWith("label:")) params.labelId = view.slice(6);
  if (view === "frequent") params.frequent = true;
  const [answered, count, labels] = await Promise.all([rpc("page", params), rpc("count"), rpc("labels")]);
  const list = Array.isArray(labels) ? labels : [];
  const clips = clipList({ view, answered: Array.isArray(answered) ? answered : [], count, labels: list, pending: pendingDelete() });
  return {
    rows: clips.rows,
    total: clips.total,
    after: () => {
      setLabels(list);
      setView(viewAfterLabels(state.view, list));
    },
  };
}

const isClipList = (name) => name === "all" || name === "frequent" || name.startsWith("label:");

registerView(isClipList, cardView(loadClips), { fallback: true });
