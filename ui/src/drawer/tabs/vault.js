// The vault tab. Filled in with its own feature; until the host has a vault, nothing here asks it.
import { plural } from "../../kit/l10n.js";
import { on } from "../events.js";
import { load, state } from "../page.js";
import { registerView } from "../registry.js";
import { vaultRows } from "../views.js";

/**
 * Draws the vault tab into the grid.
 * @param {HTMLElement} _grid
 * @param {{status: object|null, items: object[]}} _vault
 */
export function drawVault(_grid, _vault) {}

/**
 * The vault's status and items for the tab.
 * @returns {Promise<{status: object|null, items: object[]}>}
 */
export async function readVault() {
  return { status: null, items: [] };
}

/** Locks the vault (each opening of the drawer and when it loses the focus). */
export function lockVault() {}

let shown = { status: null, items: [] };
let lockCheck = 0;

registerView("vault", {
  async load() {
    const vault = await readVault();
    return {
      rows: vaultRows(vault.items),
      after: () => {
        shown = vault;
      },
    };
  },
  draw(grid, page) {
    grid.className = "grid vault";
    grid.style.gridTemplateColumns = "";
    grid.replaceChildren();
    drawVault(grid, shown);
    const status = shown.status ?? {};
    clearTimeout(lockCheck);
    if (status.unlocked) {
      // Looks again once the unlock's grace is over, so the tab shows the vault locked.
      const grace = Math.max(5, Number(status.graceSeconds) || 0);
      lockCheck = setTimeout(() => page.state.view === "vault" && page.reload(), grace * 1000 + 300);
    }
    const items = Array.isArray(shown.items) ? shown.items : [];
    const cards = items.filter((i) => i.kind === "card").length;
    return status.setUp === false
      ? "No password yet"
      : `${plural(cards, "%@ card", "%@ cards")} · ${plural(items.length - cards, "%@ secret", "%@ secrets")}`;
  },
  dispose() {
    clearTimeout(lockCheck);
  },
});

on("vault-unlocked", () => state.view === "vault" && load());
