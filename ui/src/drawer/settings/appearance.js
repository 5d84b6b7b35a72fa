// The settings sheet's Appearance page: light or dark, layout, image crop, background effect and
// tint, the desktop's accent and look, and the theme gallery. Every change is written, told to the
// drawer (`look-changed`) so it repaints, and the page drawn again.
import { rpc, warnFailure } from "../../bridge.js";
import { el } from "../../kit/dom.js";
import { en } from "../../kit/l10n.js";
import { GROUPS, THEMES, TINTS, themeOf } from "../../kit/themes.js";
import { send } from "../events.js";
import { readSetting, writeSetting } from "./setkeys.js";
import { choiceRow, groupTitle, switchRow } from "./setrows.js";
import { registerPage } from "./pages.js";

const warn = (what) => warnFailure("settings", what);

// The hover keys the host answers by the look in use: they follow the system look.
const HOVER_KEYS = [
  "hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed",
  "hoverAreaSurface", "hoverAreaControl", "hoverAreaMenu",
];

// The effects' names come with their drawing; without it only Plain is offered.
async function effectChoices() {
  try {
    const { EFFECTS } = await import("../../kit/backgrounds.js");
    if (Array.isArray(EFFECTS) && EFFECTS.length > 0) return EFFECTS.map((effect) => [effect.id, effect.name]);
  } catch {
    // Not there: Plain alone.
  }
  return [["plain", en("Plain")]];
}

/**
 * Writes the keys in order, then tells the drawer all of them at once.
 * @param {[string, unknown][]} changes
 * @param {() => unknown} rerender
 */
async function change(changes, rerender) {
  try {
    for (const [key, value] of changes) await writeSetting(key, value);
  } catch (error) {
    warn("setSetting")(error);
    return;
  }
  send("look-changed", Object.fromEntries(changes));
  await rerender();
}

async function systemLookChange(next, rerender) {
  try {
    await writeSetting("systemLook", next);
    // The hover defaults follow the look: the drawer gets the hover keys as the host now answers them.
    const settings = await rpc("settings");
    send("look-changed", { systemLook: next, ...Object.fromEntries(HOVER_KEYS.map((key) => [key, readSetting(settings, key)])) });
  } catch (error) {
    warn("systemLook")(error);
    return;
  }
  await rerender();
}

/**
 * One theme's tile: a chip drawn from its dark and light backdrops and accent, and its name.
 * @param {import("../../kit/themes.js").Theme} theme
 * @param {boolean} selected
 * @param {() => unknown} rerender
 */
function themeTile(theme, selected, rerender) {
  const tile = el("button", selected ? "theme-tile on" : "theme-tile");
  tile.type = "button";
  tile.title = theme.name;
  // The Signature themes keep their proper names in every language.
  if (theme.group === "Signature") tile.setAttribute("translate", "no");
  tile.dataset.theme = theme.id;
  tile.setAttribute("aria-pressed", String(selected));
  tile.style.setProperty("--swatch-bg", theme.dark.bg);
  tile.style.setProperty("--swatch-light", theme.light.bg);
  tile.style.setProperty("--swatch-accent", theme.accent);
  const chip = el("span", "theme-chip");
  chip.setAttribute("aria-hidden", "true");
  chip.append(el("span", "theme-chip-dot"));
  tile.append(chip, el("span", "theme-name", theme.name));
  tile.addEventListener("click", () => void change([["appTheme", theme.id], ["drawerBackgroundTint", "theme"]], rerender));
  return tile;
}

/**
 * @param {() => unknown} rerender
 * @returns {Promise<HTMLElement[]>}
 */
export async function appearancePage(rerender) {
  const [settings, effects] = await Promise.all([rpc("settings"), effectChoices()]);
  const read = (key) => readSetting(settings, key);
  const pick = (key) => (value) => void change([[key, value]], rerender);
  const rows = [
    choiceRow({
      label: en("Appearance"), value: read("appearance"), onPick: pick("appearance"),
      choices: [["system", en("System")], ["light", en("Light")], ["dark", en("Dark")]],
    }),
    choiceRow({
      label: en("Layout"), value: read("layoutMode"), onPick: pick("layoutMode"),
      choices: [["cards", en("Cards")], ["rows", en("Rows")]],
    }),
    choiceRow({
      label: en("Image crop"), caption: en("Fit shows the whole image. Fill crops it to use the preview."),
      value: read("imageFit"), onPick: pick("imageFit"), choices: [["fit", en("Fit")], ["fill", en("Fill")]],
    }),
    choiceRow({ label: en("Background"), value: read("drawerBackgroundEffect"), onPick: pick("drawerBackgroundEffect"), choices: effects }),
    choiceRow({
      label: en("Tint"), value: read("drawerBackgroundTint"), onPick: pick("drawerBackgroundTint"),
      choices: TINTS.map((tint) => [tint.id, tint.name]),
    }),
    switchRow({
      label: en("Glass"), detail: en("Linux desktops give apps no standard frosted background, so Glass is off here."),
      on: false, disabled: true, onChange: () => {},
    }),
    switchRow({
      label: en("Use the system accent"),
      detail: en("Uses the accent color your system sets in place of the theme's. Where the system sets none, the theme's accent stays."),
      on: read("useSystemAccent"), onChange: (next) => void change([["useSystemAccent", next]], rerender),
    }),
    switchRow({
      label: en("Match the system's look"),
      detail: en("Uses your desktop's own shapes, fonts and colors (Windows 11, GNOME or KDE) in place of Quillmoor's own look."),
      on: read("systemLook"), onChange: (next) => void systemLookChange(next, rerender),
    }),
  ];
  // Many choices wrap onto more lines.
  for (const row of rows.slice(3, 5)) row.classList.add("wrap");
  // A stored theme that no longer exists paints, and so shows, the default.
  const current = themeOf(read("appTheme")).id;
  for (const group of GROUPS) {
    rows.push(groupTitle(group));
    const gallery = el("div", "theme-gallery");
    gallery.setAttribute("role", "group");
    gallery.setAttribute("aria-label", group);
    for (const theme of THEMES.filter((t) => t.group === group)) gallery.append(themeTile(theme, theme.id === current, rerender));
    rows.push(gallery);
  }
  return rows;
}

registerPage("look", appearancePage);
