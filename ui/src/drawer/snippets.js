// Snippets: the fields dialog and expansion. Filled in with its own feature.

/**
 * Uses a snippet for a keyword expansion.
 * @param {string} _id
 * @param {number} _erase
 */
export function expandSnippet(_id, _erase) {}
