// The emoji view. The catalogue and its tables (emojicatalogue.js) load the first time it is shown.
import { rpc, warnFailure } from "../../bridge.js";
import { cardView } from "../grid/grid.js";
import { registerView } from "../registry.js";
import { emojiRows } from "../views.js";

registerView("emoji", cardView(async ({ search }) => {
  const [recents, catalogue] = await Promise.all([
    rpc("emojiRecents").catch((error) => {
      warnFailure("drawer", "emojiRecents")(error);
      return [];
    }),
    import("./emojicatalogue.js"),
  ]);
  const list = Array.isArray(recents) ? recents.filter((r) => typeof r === "string") : [];
  return { rows: emojiRows(catalogue.searchEmoji(search, list)) };
}));
