// The hover looks' CSS without a page: what each look draws in which area at which strength, tone
// and speed, the recipe's alphas, the choices a page paints and what Spotlight follows.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  HOVER_LOOKS, hoverCSS, hoverChoices, hoverDefaults, hoverRecipe, lookFor, spotRadius, spotlightTargets,
} from "../../ui/src/kit/hover.js";

const AREAS_ON = { hoverAreaSurface: null, hoverAreaControl: null, hoverAreaMenu: null };
const choose = (over) => ({ ...hoverDefaults(false), ...over });
// A stand-in grain tile that names its strength.
const grain = (strength) => `url("grain-${strength}")`;
const lines = (css) => css.split("\n");
// The layer of an element (its ::after before it is lit), and the rule that lights it.
const layerOf = (css, selector) =>
  lines(css).find((line) => line.startsWith(":is(") && line.includes(")::after {") && line.slice(4, line.indexOf(")::after {")).split(", ").includes(selector));
const litOf = (css, selector, lit) => lines(css).find((line) => line.includes(`${selector}${lit}`) && line.includes("::after { opacity: 1"));

describe("hover CSS", () => {
  it("each look draws its layer with the recipe's alphas", () => {
    const cases = [
      { name: "glow, balanced, dark", choices: { hoverEffectStyle: "glow" }, dark: true,
        has: ["background: rgba(var(--accent-rgb), 0.07);", "inset 0 0 7px rgba(var(--accent-rgb), 0.75)", "inset 0 0 0 1px rgba(var(--accent-rgb), 0.3)"] },
      { name: "glow, strong, dark", choices: { hoverEffectStyle: "glow", hoverEffectIntensity: "strong" }, dark: true,
        has: ["background: rgba(var(--accent-rgb), 0.105);", "inset 0 0 7px rgba(var(--accent-rgb), 1)"] },
      { name: "glow, subtle, light", choices: { hoverEffectStyle: "glow", hoverEffectIntensity: "subtle" }, dark: false,
        has: ["background: rgba(var(--accent-rgb), 0.033);"] },
      { name: "wash, neutral, light: black at 0.12 x 0.75", choices: { hoverEffectStyle: "wash", hoverEffectTone: "neutral" }, dark: false,
        has: ["linear-gradient(115deg, rgba(0, 0, 0, 0.09), rgba(0, 0, 0, 0.032) 45%, rgba(0, 0, 0, 0))"] },
      { name: "wash, neutral, dark: white at 0.18 x 0.9", choices: { hoverEffectStyle: "wash", hoverEffectTone: "neutral" }, dark: true,
        has: ["linear-gradient(115deg, rgba(255, 255, 255, 0.162)"] },
      { name: "dots in light", choices: { hoverEffectStyle: "dots" }, dark: false,
        has: ["radial-gradient(circle at 3px 3px, rgba(0, 0, 0, 0.13) 0.65px, rgba(0, 0, 0, 0) 0.95px)", "background-size: 6px 6px"] },
      { name: "grain", choices: { hoverEffectStyle: "grain" }, dark: true, has: ["background: var(--qm-grain-0) repeat", "background-size: 48px 48px"] },
      { name: "outline", choices: { hoverEffectStyle: "outline" }, dark: true, has: ["box-shadow: inset 0 0 0 1.25px rgba(var(--accent-rgb), 0.55)"] },
      { name: "inset, dark", choices: { hoverEffectStyle: "inset" }, dark: true,
        has: ["linear-gradient(to top, rgba(255, 255, 255, 0.06) 0 1px, transparent 1px)", "box-shadow: inset 0 1.5px 4px rgba(0, 0, 0, 0.55)"] },
      { name: "frost, light", choices: { hoverEffectStyle: "frost" }, dark: false,
        has: ["rgba(255, 255, 255, 0.85) 0 1px", "var(--qm-grain-0) 0 0 / 48px 48px repeat", "rgba(255, 255, 255, 0.42)", "inset 0 0 0 1px rgba(255, 255, 255, 0.595)"] },
      { name: "spotlight", choices: { hoverEffectStyle: "spotlight" }, dark: true,
        has: ["radial-gradient(circle var(--spot-r, 110px) at var(--mx, min(30%, 90px)) var(--my, 50%), rgba(var(--accent-rgb), 0.13), rgba(var(--accent-rgb), 0.052) 45%"] },
      { name: "marker on a card", choices: { hoverEffectStyle: "marker" }, dark: true,
        has: ["linear-gradient(rgba(var(--accent-rgb), 0.85), rgba(var(--accent-rgb), 0.85)) left 4px center / 3px 55% no-repeat", "rgba(var(--accent-rgb), 0.035)"] },
      { name: "glossy, dark", choices: { hoverEffectStyle: "glossy" }, dark: true,
        has: ["rgba(255, 255, 255, 0.1), rgba(255, 255, 255, 0)) -54% 0 / 35% 100% no-repeat", "rgba(255, 255, 255, 0.025) 45%", "rgba(0, 0, 0, 0.09) 100%"] },
    ];
    for (const { name, choices, dark, has } of cases) {
      const layer = layerOf(hoverCSS(choose(choices), dark, grain), ".card");
      assert.ok(layer, `${name}: cards have a layer`);
      for (const part of has) assert.ok(layer.includes(part), `${name}: ${part}\n in ${layer}`);
    }
  });

  it("Plain draws nothing on the areas, nor on its own tile", () => {
    for (const dark of [true, false]) {
      const css = hoverCSS(choose({ hoverEffectStyle: "plain" }), dark, grain);
      for (const selector of [".card", ".session-head", ".chip", ".icon-button", ".segment", ".menu-item", ".palette-row", 'data-look="plain"']) {
        assert.ok(!css.includes(selector), `plain (dark ${dark}) has a rule on ${selector}`);
      }
      // Every other look keeps its tile, so pointing at one still tries it.
      for (const { id } of HOVER_LOOKS.filter((look) => look.id !== "plain")) {
        assert.ok(litOf(css, `.hover-tile[data-look="${id}"]`, ":hover"), `the ${id} tile lights`);
      }
    }
  });

  it("an area switched off gets no layer, the others keep the look", () => {
    const css = hoverCSS(choose({ hoverEffectStyle: "glow", hoverAreaMenu: false }), true, grain);
    assert.ok(!css.includes(".menu-item") && !css.includes(".palette-row"));
    assert.ok(litOf(css, ".card", ":hover"));
    assert.ok(litOf(css, ".chip:not(:disabled)", ":hover"));
    const menus = hoverCSS(choose({ hoverEffectStyle: "glow", hoverAreaSurface: false, hoverAreaControl: false }), true, grain);
    assert.ok(litOf(menus, ".menu-item", ":focus"), "menu rows light on focus");
    assert.ok(litOf(menus, ".palette-row", ":hover"), "the palette's rows on hover");
    assert.ok(!menus.includes(".card") && !menus.includes(".chip"));
  });

  it("the neutral tone uses no accent anywhere", () => {
    for (const { id } of HOVER_LOOKS) {
      for (const dark of [true, false]) {
        const css = hoverCSS(choose({ hoverEffectStyle: id, hoverEffectTone: "neutral" }), dark, grain);
        assert.ok(!css.includes("accent"), `${id} (dark ${dark}) names the accent`);
      }
    }
  });

  it("lift casts the shadow from the lit element, not a selected one", () => {
    const css = hoverCSS(choose({ hoverEffectStyle: "lift" }), true, grain);
    const cast = lines(css).find((line) => line.includes(".card:hover") && line.includes(":not(.selected)"));
    assert.ok(cast?.includes("box-shadow: 0 2px 7px rgba(0, 0, 0, 0.42)"), cast);
    const light = hoverCSS(choose({ hoverEffectStyle: "lift" }), false, grain);
    assert.ok(light.includes("box-shadow: 0 2px 7px rgba(0, 0, 0, 0.13)"));
  });

  it("the marker takes the pill shape on controls and an underline on icon buttons", () => {
    const css = hoverCSS(choose({ hoverEffectStyle: "marker" }), true, grain);
    assert.ok(layerOf(css, ".chip:not(:disabled)").includes("left 7px center / 3px 55%"));
    assert.ok(layerOf(css, ".icon-button:not(:disabled)").includes("center bottom 2px / 40% 2.5px"));
    assert.ok(layerOf(css, ".menu-item").includes("left 4px center"));
  });

  it("the speed sets the fade and the shine's length; unknown values take Quick and Balanced", () => {
    const cases = [
      { speed: "instant", fade: "0s", shine: "600ms" },
      { speed: "quick", fade: "0.14s", shine: "600ms" },
      { speed: "gentle", fade: "0.32s", shine: "840ms" },
      { speed: "sideways", fade: "0.14s", shine: "600ms" },
    ];
    for (const { speed, fade, shine } of cases) {
      const css = hoverCSS(choose({ hoverEffectStyle: "glossy", hoverEffectSpeed: speed }), true, grain);
      assert.ok(layerOf(css, ".card").includes(`transition: opacity ${fade} ease-out`), speed);
      assert.ok(litOf(css, ".card", ":hover").includes(`animation: qm-hover-shine ${shine} ease-out 1`), speed);
      assert.ok(css.includes("@keyframes qm-hover-shine { from { background-position: -54% 0"), speed);
    }
    const odd = hoverCSS(choose({ hoverEffectStyle: "glow", hoverEffectIntensity: "loud" }), true, grain);
    assert.ok(layerOf(odd, ".card").includes("background: rgba(var(--accent-rgb), 0.07);"));
  });

  it("under a reduced-motion wish every lit layer shows at once, with no shine", () => {
    const css = hoverCSS(choose({ hoverEffectStyle: "glossy" }), true, grain);
    const reduce = lines(css).find((line) => line.startsWith(':root[data-motion="reduce"]'));
    assert.ok(reduce.includes(".card") && reduce.includes(".menu-item") && reduce.includes('.hover-tile[data-look="glossy"]'));
    assert.ok(reduce.includes("transition: none !important; animation: none !important;"));
  });

  it("each grain strength is one tile, named once as a variable", () => {
    const css = hoverCSS(choose({ hoverEffectStyle: "grain", hoverEffectIntensity: "strong" }), true, grain);
    // Strong: grain 1 (capped); frost's tile at half of it. The tiles' own rules use the same two.
    assert.equal(lines(css)[0], ':root { --qm-grain-0: url("grain-1"); --qm-grain-1: url("grain-0.5"); }');
    assert.ok(!css.includes("--qm-grain-2"));
  });
});

describe("hover recipe", () => {
  it("scales by strength, caps where the recipe says, rounds to three decimals", () => {
    const cases = [
      { dark: true, k: 1, want: { grain: 0.67, wash: 0.07, glow: 0.75, shadow: 0.42, veilEdge: 0.2, bar: 0.85 } },
      { dark: false, k: 1, want: { wash: 0.055, glow: 0.55, sheen: 0.55, veilEdge: 0.85, fadeWash: 0.12 } },
      { dark: true, k: 1.5, want: { grain: 1, wash: 0.105, glow: 1, ring: 0.75, bar: 1, dots: 0.3 } },
      { dark: false, k: 1.5, want: { top: 1, veilEdge: 1, raise: 0.675, lip: 0.9 } },
      { dark: true, k: 0.6, want: { grain: 0.402, wash: 0.042, spot: 0.078 } },
    ];
    for (const { dark, k, want } of cases) {
      const recipe = hoverRecipe(dark, k);
      for (const [name, value] of Object.entries(want)) assert.equal(recipe[name], value, `${name} at ${k}, dark ${dark}`);
    }
  });
});

describe("hover choices", () => {
  it("the look's defaults overlaid by what the settings set", () => {
    assert.deepEqual(hoverChoices({}), { hoverEffectStyle: "grain", hoverEffectIntensity: "balanced", hoverEffectTone: "accent", hoverEffectSpeed: "quick", ...AREAS_ON });
    assert.deepEqual(hoverChoices({ systemLook: true }), { hoverEffectStyle: "plain", hoverEffectIntensity: "subtle", hoverEffectTone: "neutral", hoverEffectSpeed: "quick", ...AREAS_ON });
    assert.deepEqual(hoverChoices({ systemLook: true, hoverEffectStyle: "lift", hoverEffectTone: null, hoverAreaMenu: false }),
      { hoverEffectStyle: "lift", hoverEffectIntensity: "subtle", hoverEffectTone: "neutral", hoverEffectSpeed: "quick", ...AREAS_ON, hoverAreaMenu: false });
    assert.deepEqual(hoverChoices(null), hoverDefaults(false));
  });

  it("an area shows the chosen look unless it is switched off", () => {
    const cases = [[null, "glow"], [true, "glow"], [false, "plain"], [undefined, "glow"]];
    for (const [on, want] of cases) assert.equal(lookFor({ hoverEffectStyle: "glow", hoverAreaControl: on }, "hoverAreaControl"), want, String(on));
  });

  it("Spotlight follows the areas that show it and its own tile", () => {
    assert.deepEqual(spotlightTargets(choose({ hoverEffectStyle: "glow" })), ['.hover-tile[data-look="spotlight"]']);
    const targets = spotlightTargets(choose({ hoverEffectStyle: "spotlight", hoverAreaControl: false }));
    assert.deepEqual(targets, [".card", ".session-head", ".menu-item", ".palette-row", '.hover-tile[data-look="spotlight"]']);
  });

  it("Spotlight's radius is 0.55 of the larger side, within 70 and 220 px", () => {
    const cases = [[300, 136, 165], [100, 40, 70], [127, 20, 70], [128, 20, 70], [130, 30, 72], [500, 136, 220], [60, 300, 165]];
    for (const [w, h, r] of cases) assert.equal(spotRadius(w, h), r, `${w} x ${h}`);
  });
});
