// Search filters: the operator tokens of a search. The filters panel and the suggestion list
// arrive with their own feature, which also gives the page `hooks.filters` (the panel under the
// button); until then they draw nothing and the Filters button is hidden.

const TOKEN = /\S+:"[^"]*"|\S+/g;
const FILTER = /^-?(type|app|has|after|before):/i;

/**
 * A search cut into tokens: `word:"quoted part"` is one token.
 * @param {string} query
 * @returns {string[]}
 */
export function tokens(query) {
  return String(query ?? "").match(TOKEN) ?? [];
}

/**
 * Only the filter tokens of a search, joined by single spaces.
 * @param {string} query
 */
export function filtersOnly(query) {
  return tokens(query)
    .filter((t) => FILTER.test(t))
    .join(" ");
}

/** Opens the filters panel (not yet drawn). */
export function openFilters() {}

/** Closes the filters panel. */
export function closeFilters() {}

/** @returns {boolean} */
export function filtersOpen() {
  return false;
}

/** Attaches the suggestion list to the search field (not yet drawn). */
export function attachSuggestions() {}
