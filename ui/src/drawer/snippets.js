// Snippets: the fields dialog and expansion, and the snippets view. Filled in with its own feature;
// until the host has snippets, nothing here asks it.
import { el } from "./cards.js";
import { cardView } from "./grid.js";
import { registerView } from "./registry.js";
import { snippetRows } from "./views.js";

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

// A head above each group once any snippet has a group.
let grouped = false;
function groupHead(row, index, rows) {
  if (index === 0) grouped = rows.some((r) => r.group);
  if (!grouped || (index > 0 && rows[index - 1].group === row.group)) return null;
  const head = el("div", "grid-head", row.group || "Your snippets");
  if (row.group) head.setAttribute("translate", "no");
  return head;
}

registerView("snippets", cardView(async ({ search }) => ({ rows: snippetRows(await findSnippets(search)) }), { head: groupHead }));
