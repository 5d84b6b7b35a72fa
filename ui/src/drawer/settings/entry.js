// The settings sheet as the rest of the page sees it: opened on a page, asked whether it is open,
// handed the keys while it is. The sheet and its pages load on its first opening; each page
// registers what draws it (pages.js) as its module loads.
import { warnFailure } from "../../bridge.js";
import { on } from "../events.js";

const warn = (what) => warnFailure("drawer", what);

/** @type {typeof import("./sheet.js") | null} */
let sheet = null;
let loading = null;

function loadSheet() {
  loading ??= Promise.all([
    import("./sheet.js"),
    import("./about.js"), import("./appearance.js"), import("./backups.js"), import("./general.js"), import("./rules.js"),
    import("./shortcuts.js"), import("./stats.js"), import("./storage.js"), import("./hover.js"),
  ]).then(([module]) => {
    module.installSheet();
    sheet = module;
    return module;
  }, (error) => {
    // A failed load (a page's module missing) is tried again at the next opening.
    loading = null;
    throw error;
  });
  return loading;
}

/**
 * Shows the sheet on a page.
 * @param {string} [page] a page id; "" for the page it was last left on
 * @returns {Promise<void>}
 */
export async function openSheet(page = "") {
  return (await loadSheet()).openSheet(page);
}

/** @returns {boolean} */
export function sheetOpen() {
  return sheet?.sheetOpen() === true;
}

/** The open sheet's keys. @param {KeyboardEvent} event */
export function sheetKey(event) {
  sheet?.sheetKey(event);
}

/** Draws the open sheet again (a push changed what it shows); a closed sheet waits for its opening. */
export async function renderSheet() {
  if (sheetOpen()) await sheet.renderSheet();
}

on("open-settings", (page) => void openSheet(page ?? "").catch(warn("settings")));
// The routine offer "Add rule" opens the rule editor on the drafted rule.
on("draft-rule", (rule) => void loadSheet().then(() => import("./rules.js")).then((rules) => {
  rules.draftRule(rule);
  return openSheet("rules");
}).catch(warn("rules")));
