// The emoji catalogue and its search, and the emoji view. The catalogue is filled in with its own
// feature.
import { rpc, warnFailure } from "../bridge.js";
import { cardView } from "./grid.js";
import { registerView } from "./registry.js";
import { emojiRows } from "./views.js";

/**
 * Emoji matching a search, recents first.
 * @param {string} _query
 * @param {string[]} _recents
 * @returns {{emoji: string, name: string}[]}
 */
export function searchEmoji(_query, _recents) {
  return [];
}

registerView("emoji", cardView(async ({ search }) => {
  const recents = await rpc("emojiRecents").catch((error) => {
    warnFailure("drawer", "emojiRecents")(error);
    return [];
  });
  return { rows: emojiRows(searchEmoji(search, Array.isArray(recents) ? recents : [])) };
}));
