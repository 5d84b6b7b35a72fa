// The settings sheet's Hover effects page: the look's tiles (pointing at one tries it, through the
// hover CSS's own tile rules), strength, tint and fade, the areas it shows in, and Reset. Every
// change writes its key, tells the drawer (`look-changed`), which repaints the hover CSS, and
// redraws the page.
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import {
  HOVER_AREAS, HOVER_LOOKS, HOVER_SPEEDS, HOVER_STRENGTHS, HOVER_TONES, hoverChoices, hoverDefaults,
} from "../../kit/hover.js";
import { en } from "../../kit/l10n.js";
import { send } from "../events.js";
import { choiceRow, groupTitle, note, sheetButton, switchRow, words } from "./setrows.js";
import { registerPage } from "./pages.js";
import { writeSetting } from "./setkeys.js";

const failedWrite = warnFailure("settings", "a hover setting was not saved");

/** Writes one hover key, then tells the drawer and redraws; a failed write leaves the page as drawn. */
async function change(key, value, rerender) {
  try {
    await writeSetting(key, value);
  } catch (reason) {
    failedWrite(reason);
    return;
  }
  send("look-changed", { [key]: value });
  rerender();
}

function tiles(current, rerender) {
  const grid = el("div", "hover-tiles");
  grid.setAttribute("role", "radiogroup");
  grid.setAttribute("aria-label", en("Hover look"));
  for (const look of HOVER_LOOKS) {
    const on = look.id === current;
    const tile = el("button", on ? "hover-tile on" : "hover-tile");
    tile.type = "button";
    tile.dataset.look = look.id;
    tile.setAttribute("role", "radio");
    tile.setAttribute("aria-checked", String(on));
    tile.append(el("span", "hover-tile-name", look.title), el("span", "hover-tile-detail", look.detail));
    tile.addEventListener("click", () => change("hoverEffectStyle", look.id, rerender));
    grid.append(tile);
  }
  return grid;
}

async function reset(system, rerender) {
  try {
    await rpc("resetHover");
  } catch (reason) {
    failedWrite(reason);
    return;
  }
  send("look-changed", hoverDefaults(system));
  rerender();
}

/**
 * @param {() => unknown} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function hoverPage(rerender) {
  const settings = await rpc("settings");
  const system = settings?.systemLook === true;
  const choices = hoverChoices(settings);
  const choice = (key, label, caption, list) => choiceRow({
    label, caption, value: choices[key],
    choices: list.map((item) => [item.id, item.title]),
    onPick: (value) => change(key, value, rerender),
  });
  const resetRow = el("div", "set-row");
  resetRow.append(
    words(en("Reset"), system
      ? en("Back to Plain, Subtle, Neutral and Quick, on everywhere.")
      : en("Back to Grain, Balanced, Accent and Quick, on everywhere.")),
    sheetButton(en("Reset"), () => reset(system, rerender)),
  );
  return [
    note(en("How rows, cards, chips and buttons answer the pointer, everywhere in the app. Point at a look to try it.")),
    tiles(choices.hoverEffectStyle, rerender),
    choice("hoverEffectIntensity", en("Strength"), en("How much the look shows"), HOVER_STRENGTHS),
    choice("hoverEffectTone", en("Tint"), en("Your theme's color, or plain gray"), HOVER_TONES),
    choice("hoverEffectSpeed", en("Fade"), en("How fast it lights up and lets go. Turning off animations in Windows or your desktop makes it instant."), HOVER_SPEEDS),
    groupTitle(en("Where it shows")),
    ...HOVER_AREAS.map((area) => switchRow({
      label: area.title, detail: area.detail, on: choices[area.key] !== false,
      onChange: (next) => change(area.key, next, rerender),
    })),
    resetRow,
  ];
}

registerPage("hover", hoverPage);
