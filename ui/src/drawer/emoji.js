// The emoji catalogue and its search. Filled in with its own feature.

/**
 * Emoji matching a search, recents first.
 * @param {string} _query
 * @param {string[]} _recents
 * @returns {{emoji: string, name: string}[]}
 */
export function searchEmoji(_query, _recents) {
  return [];
}
