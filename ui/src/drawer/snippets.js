// Snippets: the fields dialog and expansion. Filled in with its own feature; until the host has
// snippets, nothing here asks it.

/**
 * Uses a snippet for a keyword expansion.
 * @param {string} _id
 * @param {number} _erase
 */
export function expandSnippet(_id, _erase) {}

/**
 * The snippet sections matching a search.
 * @param {string} _query
 * @returns {Promise<object[]>}
 */
export async function findSnippets(_query) {
  return [];
}
