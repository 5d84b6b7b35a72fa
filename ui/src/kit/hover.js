// Hover looks: how cards, rows, buttons, chips and menu rows light up under the pointer. One look
// for the whole application, drawn as a layer in each lit element's ::after under its content, so
// the element's own hover tint from the style sheet stays beneath it. Colours come from the theme's
// CSS variables (`--accent-rgb`), so a new theme needs no new hover CSS. The CSS is text built
// without the DOM (`hoverCSS`); `paintHover` puts it into the page and follows the pointer for
// Spotlight.
import { en } from "./l10n.js";

/** @typedef {{id: string, title: string, detail: string}} HoverLook */

/** The looks in tile order. @type {readonly HoverLook[]} */
export const HOVER_LOOKS = Object.freeze([
  { id: "plain", title: en("Plain"), detail: en("A flat tint and nothing more") },
  { id: "grain", title: en("Grain"), detail: en("Fine paper grain over the tint") },
  { id: "dots", title: en("Dots"), detail: en("A fine dot grid, like dotted paper") },
  { id: "frost", title: en("Frost"), detail: en("A milky glass veil with a bright edge") },
  { id: "glossy", title: en("Glossy"), detail: en("A soft sheen and one slow shine") },
  { id: "glow", title: en("Glow"), detail: en("A soft accent light around the edge") },
  { id: "spotlight", title: en("Spotlight"), detail: en("A soft light that follows the pointer") },
  { id: "wash", title: en("Wash"), detail: en("The accent fading in from one corner") },
  { id: "lift", title: en("Lift"), detail: en("Raised off the page with a shadow") },
  { id: "inset", title: en("Inset"), detail: en("Pressed into the page, shaded from the top") },
  { id: "marker", title: en("Marker"), detail: en("A short accent bar on the leading edge") },
  { id: "outline", title: en("Border"), detail: en("A thin accent border") },
]);

/** @type {readonly {id: string, title: string, scale: number}[]} */
export const HOVER_STRENGTHS = Object.freeze([
  { id: "subtle", title: en("Subtle"), scale: 0.6 },
  { id: "balanced", title: en("Balanced"), scale: 1 },
  { id: "strong", title: en("Strong"), scale: 1.5 },
]);

/** @type {readonly {id: string, title: string}[]} */
export const HOVER_TONES = Object.freeze([
  { id: "accent", title: en("Accent") },
  { id: "neutral", title: en("Neutral") },
]);

/** Fade speeds in seconds. @type {readonly {id: string, title: string, seconds: number}[]} */
export const HOVER_SPEEDS = Object.freeze([
  { id: "instant", title: en("Instant"), seconds: 0 },
  { id: "quick", title: en("Quick"), seconds: 0.14 },
  { id: "gentle", title: en("Gentle"), seconds: 0.32 },
]);

/**
 * Where a look shows: the elements of each area, each with the state that lights it, and the shape
 * the marker takes on it.
 * @typedef {{selector: string, lit: string, shape?: "pill" | "small"}} HoverElement
 * @typedef {{key: string, title: string, detail: string, elements: HoverElement[]}} HoverArea
 */

/** @type {readonly HoverArea[]} */
export const HOVER_AREAS = Object.freeze([
  {
    key: "hoverAreaSurface", title: en("Rows and cards"),
    detail: en("Clip cards and rows, slot tiles, emoji and the sittings in Sessions."),
    elements: [{ selector: ".card", lit: ":hover" }, { selector: ".session-head", lit: ":hover" }],
  },
  {
    key: "hoverAreaControl", title: en("Buttons and chips"),
    detail: en("Buttons, filter chips, label chips, tabs and small icon buttons."),
    elements: [
      { selector: ".chip:not(:disabled)", lit: ":hover", shape: "pill" },
      { selector: ".icon-button:not(:disabled)", lit: ":hover", shape: "small" },
      { selector: ".sheet-button:not(:disabled)", lit: ":hover", shape: "pill" },
      ...[".fchip", ".segment", ".pill", ".tip-pill", ".tab"].map((selector) => ({ selector, lit: ":hover", shape: "pill" })),
    ],
  },
  {
    key: "hoverAreaMenu", title: en("Menus and lists"),
    detail: en("The rows of pop-up menus and of the Quick Palette."),
    elements: [{ selector: ".menu-item", lit: ":focus" }, { selector: ".palette-row", lit: ":hover" }],
  },
]);

/** The seven settings keys of the hover look. */
export const HOVER_KEYS = Object.freeze([
  "hoverEffectStyle", "hoverEffectIntensity", "hoverEffectTone", "hoverEffectSpeed",
  ...HOVER_AREAS.map((area) => area.key),
]);

/**
 * @typedef {{hoverEffectStyle: string, hoverEffectIntensity: string, hoverEffectTone: string,
 *   hoverEffectSpeed: string, hoverAreaSurface: boolean | null, hoverAreaControl: boolean | null,
 *   hoverAreaMenu: boolean | null}} HoverChoices
 */

const AREAS_ON = { hoverAreaSurface: null, hoverAreaControl: null, hoverAreaMenu: null };

/** @type {Readonly<HoverChoices>} */
export const HOVER_DEFAULTS = Object.freeze({
  hoverEffectStyle: "grain", hoverEffectIntensity: "balanced", hoverEffectTone: "accent", hoverEffectSpeed: "quick", ...AREAS_ON,
});

/** Under the system look. @type {Readonly<HoverChoices>} */
export const SYSTEM_HOVER_DEFAULTS = Object.freeze({
  hoverEffectStyle: "plain", hoverEffectIntensity: "subtle", hoverEffectTone: "neutral", hoverEffectSpeed: "quick", ...AREAS_ON,
});

/**
 * The defaults of the look in use.
 * @param {boolean} system the system look (`systemLook`)
 * @returns {HoverChoices}
 */
export function hoverDefaults(system) {
  return { ...(system === true ? SYSTEM_HOVER_DEFAULTS : HOVER_DEFAULTS) };
}

/**
 * The choices a page paints: the defaults of its look overlaid by every hover key its settings set.
 * @param {Record<string, unknown> | null | undefined} settings
 * @returns {HoverChoices}
 */
export function hoverChoices(settings) {
  const s = settings !== null && typeof settings === "object" ? settings : {};
  const choices = hoverDefaults(s.systemLook === true);
  for (const key of HOVER_KEYS) {
    if (s[key] !== null && s[key] !== undefined) choices[key] = /** @type {never} */ (s[key]);
  }
  return choices;
}

/**
 * The look an area shows: the chosen one, or "plain" when the area is switched off (false).
 * @param {Partial<HoverChoices>} choices
 * @param {string} area an area key, e.g. "hoverAreaMenu"
 */
export function lookFor(choices, area) {
  if (choices?.[area] === false) return "plain";
  return String(choices?.hoverEffectStyle ?? HOVER_DEFAULTS.hoverEffectStyle);
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));
const alpha = (v) => Math.round(clamp01(v) * 1000) / 1000;

// Per value: dark, light, and whether k's product is capped at 1.
const RECIPE = {
  grain: [0.67, 0.67, true], sheen: [0.1, 0.55], top: [0.14, 0.75], raise: [0.045, 0.45], shadow: [0.42, 0.13],
  ring: [0.5, 0.5, true], wash: [0.07, 0.055], spot: [0.13, 0.13], shine: [0.1, 0.45], foot: [0.09, 0.04],
  glow: [0.75, 0.55, true], dots: [0.2, 0.13, true], veil: [0.045, 0.42], veilEdge: [0.2, 0.85, true],
  sink: [0.16, 0.035], sinkShade: [0.55, 0.2, true], lip: [0.06, 0.6], bar: [0.85, 0.85, true], fadeWash: [0.18, 0.12],
};

/**
 * The alphas of every look for an appearance and strength.
 * @param {boolean} dark
 * @param {number} k the strength's scale
 * @returns {Record<keyof typeof RECIPE, number>}
 */
export function hoverRecipe(dark, k) {
  return /** @type {any} */ (Object.fromEntries(Object.entries(RECIPE).map(([name, [d, l, capped]]) => {
    const v = (dark ? d : l) * k;
    return [name, alpha(capped ? Math.min(1, v) : v)];
  })));
}

const white = (v) => `rgba(255, 255, 255, ${alpha(v)})`;
const black = (v) => `rgba(0, 0, 0, ${alpha(v)})`;
const flat = (colour) => `linear-gradient(${colour}, ${colour})`;
const topLine = (colour) => `linear-gradient(to bottom, ${colour} 0 1px, transparent 1px)`;

/**
 * One look's layer.
 * @param {string} look
 * @param {Record<string, number>} v the recipe
 * @param {(v: number) => string} light the light colour at an alpha
 * @param {boolean} dark
 * @param {"pill" | "small" | undefined} shape
 * @param {(strength: number) => string} grain the grain tile's CSS image at a strength
 * @param {number} shineMs
 * @returns {{base: string[], lit: string[], host: string[]} | null} declarations of the layer, of the
 *   lit layer and of the lit element; null for no layer
 */
function layer(look, v, light, dark, shape, grain, shineMs) {
  const ink = dark ? white : black;
  const out = { base: [], lit: [], host: [] };
  switch (look) {
    case "grain":
      out.base.push(`background: ${grain(v.grain)} repeat`, "background-size: 48px 48px");
      break;
    case "dots":
      out.base.push(`background: radial-gradient(circle at 3px 3px, ${ink(v.dots)} 0.65px, ${ink(0)} 0.95px)`,
        "background-size: 6px 6px");
      break;
    case "frost":
      out.base.push(`background: ${topLine(white(v.veilEdge))}, ${grain(alpha(v.grain / 2))} 0 0 / 48px 48px repeat, ${flat(white(v.veil))}`,
        `box-shadow: inset 0 0 0 1px ${white(v.veilEdge * 0.7)}`);
      break;
    case "inset":
      out.base.push(`background: linear-gradient(to top, ${white(v.lip)} 0 1px, transparent 1px), ${flat(black(v.sink))}`,
        `box-shadow: inset 0 1.5px 4px ${black(v.sinkShade)}`);
      break;
    case "marker": {
      const bar = flat(light(v.bar));
      const under = flat(light(v.wash * 0.5));
      if (shape === "small") {
        out.base.push(`background: ${bar} center bottom 2px / 40% 2.5px no-repeat, ${under}`);
      } else {
        const from = shape === "pill" ? 7 : 4;
        out.base.push(`background: ${bar} left ${from}px center / 3px 55% no-repeat, ${under}`);
      }
      break;
    }
    case "wash":
      out.base.push(`background: linear-gradient(115deg, ${light(v.fadeWash)}, ${light(v.fadeWash * 0.35)} 45%, ${light(0)})`);
      break;
    case "glossy": {
      const band = `linear-gradient(90deg, ${white(0)}, ${white(v.shine)}, ${white(0)})`;
      const sheen = `linear-gradient(to bottom, ${white(v.sheen)} 0%, ${white(v.sheen * 0.25)} 45%, ${white(0)} 62%, ${black(v.foot)} 100%)`;
      out.base.push(`background: ${band} -54% 0 / 35% 100% no-repeat, ${topLine(white(v.top))}, ${sheen}`);
      out.lit.push(`animation: qm-hover-shine ${shineMs}ms ease-out 1`);
      break;
    }
    case "glow":
      out.base.push(`background: ${light(v.wash)}`,
        `box-shadow: inset 0 0 7px ${light(v.glow)}, inset 0 0 0 1px ${light(v.ring * 0.6)}`);
      break;
    case "spotlight":
      out.base.push(`background: radial-gradient(circle var(--spot-r, 110px) at var(--mx, min(30%, 90px)) var(--my, 50%), ${light(v.spot)}, ${light(v.spot * 0.4)} 45%, ${light(0)})`,
        `box-shadow: inset 0 0 0 1px ${light(v.ring * 0.45)}`);
      break;
    case "lift":
      out.base.push(`background: ${topLine(white(v.top))}, linear-gradient(to bottom, ${black(0)}, ${black(v.foot)}), ${flat(white(v.raise))}`);
      out.host.push(`box-shadow: 0 2px 7px ${black(v.shadow)}`);
      break;
    case "outline":
      out.base.push(`box-shadow: inset 0 0 0 1.25px ${light(v.ring * 1.1)}`);
      break;
    default:
      return null;
  }
  return out;
}

const valueOf = (list, id, field, fallback) => list.find((item) => item.id === id)?.[field] ?? fallback;

/**
 * The hover CSS for the choices.
 * @param {Partial<HoverChoices>} choices
 * @param {boolean} dark
 * @param {(strength: number) => string} grain the grain tile's CSS image (a url()) at a strength 0..1
 * @returns {string}
 */
export function hoverCSS(choices, dark, grain) {
  const k = valueOf(HOVER_STRENGTHS, choices?.hoverEffectIntensity, "scale", 1);
  const fade = valueOf(HOVER_SPEEDS, choices?.hoverEffectSpeed, "seconds", 0.14);
  const shineMs = choices?.hoverEffectSpeed === "gentle" ? Math.round(600 * 1.4) : 600;
  const v = hoverRecipe(dark, k);
  const neutral = choices?.hoverEffectTone === "neutral";
  const light = (a) => (neutral ? (dark ? white(a * 0.9) : black(a * 0.75)) : `rgba(var(--accent-rgb), ${alpha(a)})`);

  // Each grain strength is one tile, named once as a variable.
  const tiles = new Map();
  const grainVar = (strength) => {
    const key = alpha(strength);
    if (!tiles.has(key)) tiles.set(key, `--qm-grain-${tiles.size}`);
    return `var(${tiles.get(key)})`;
  };

  const rules = [];
  const every = [];
  /** Rules for elements that take one look and one marker shape. */
  const group = (look, elements, shape) => {
    const drawn = layer(look, v, light, dark, shape, grainVar, shineMs);
    if (!drawn || elements.length === 0) return;
    const all = elements.map((e) => e.selector);
    const lit = elements.map((e) => e.selector + e.lit);
    every.push(...all);
    rules.push(
      `:where(${all.join(", ")}) { position: relative; isolation: isolate; }`,
      `:is(${all.join(", ")})::after { content: ""; position: absolute; inset: 0; border-radius: inherit; pointer-events: none; z-index: -1; opacity: 0; transition: opacity ${fade}s ease-out; ${drawn.base.join("; ")}; }`,
      `:is(${lit.join(", ")})::after { opacity: 1;${drawn.lit.map((d) => ` ${d};`).join("")} }`,
    );
    // Above the style sheet's own hover shadow of the element; a selected one keeps its ring.
    if (drawn.host.length) rules.push(`:is(${lit.join(", ")}):not(.selected) { ${drawn.host.join("; ")}; }`);
  };

  for (const area of HOVER_AREAS) {
    const look = lookFor(choices, area.key);
    for (const shape of [undefined, "pill", "small"]) group(look, area.elements.filter((e) => e.shape === shape), shape);
  }
  // Pointing at a Settings tile tries its look.
  for (const { id } of HOVER_LOOKS) group(id, [{ selector: `.hover-tile[data-look="${id}"]`, lit: ":hover" }], undefined);

  const head = [];
  if (tiles.size > 0) head.push(`:root { ${[...tiles].map(([strength, name]) => `${name}: ${grain(strength)};`).join(" ")} }`);
  if (rules.some((rule) => rule.includes("qm-hover-shine"))) {
    head.push("@keyframes qm-hover-shine { from { background-position: -54% 0, 0 0, 0 0; } to { background-position: 154% 0, 0 0, 0 0; } }");
  }
  if (every.length > 0) {
    rules.push(`:root[data-motion="reduce"] :is(${every.join(", ")})::after { transition: none !important; animation: none !important; }`);
  }
  return [...head, ...rules].join("\n");
}

/**
 * The elements Spotlight follows: those of the areas whose look is spotlight, and its tile.
 * @param {Partial<HoverChoices>} choices
 * @returns {string[]} selectors
 */
export function spotlightTargets(choices) {
  const out = [];
  for (const area of HOVER_AREAS) {
    if (lookFor(choices, area.key) === "spotlight") out.push(...area.elements.map((e) => e.selector));
  }
  out.push('.hover-tile[data-look="spotlight"]');
  return out;
}

/**
 * Spotlight's radius for an element of that size: 0.55 of its larger side, within 70 to 220 px.
 * @param {number} width
 * @param {number} height
 */
export function spotRadius(width, height) {
  return Math.round(Math.min(220, Math.max(70, 0.55 * Math.max(width, height))));
}

// --- the page ---------------------------------------------------------------------------------

const GRAIN_SIZE = 96;
/** @type {Map<string, string>} tiles by appearance and rounded strength */
const grainTiles = new Map();
let followed = "";
let following = false;

/**
 * The grain tile: random specks of the ink, white in dark, black in light. Made once per appearance
 * and strength.
 * @param {boolean} dark
 * @param {number} strength 0..1
 * @returns {string} a CSS url()
 */
function grainTile(dark, strength) {
  const key = `${dark ? "d" : "l"}${alpha(strength)}`;
  if (!grainTiles.has(key)) {
    const canvas = document.createElement("canvas");
    canvas.width = GRAIN_SIZE;
    canvas.height = GRAIN_SIZE;
    const ctx = canvas.getContext("2d");
    let url = "none";
    if (ctx) {
      const image = ctx.createImageData(GRAIN_SIZE, GRAIN_SIZE);
      const ink = dark ? 255 : 0;
      const scale = Math.min(1, strength);
      for (let i = 0; i < image.data.length; i += 4) {
        const speck = Math.random() < 1 / 40;
        const a = speck ? (dark ? 60 : 63) : Math.floor(Math.random() * ((dark ? 27 : 30) + 1));
        image.data[i] = ink;
        image.data[i + 1] = ink;
        image.data[i + 2] = ink;
        image.data[i + 3] = Math.round(a * scale);
      }
      ctx.putImageData(image, 0, 0);
      url = `url("${canvas.toDataURL("image/png")}")`;
    }
    grainTiles.set(key, url);
  }
  return /** @type {string} */ (grainTiles.get(key));
}

function follow(event) {
  if (followed === "") return;
  let element = event.target instanceof Element ? event.target.closest(followed) : null;
  while (element) {
    const box = element.getBoundingClientRect();
    element.style.setProperty("--mx", `${Math.round(event.clientX - box.left)}px`);
    element.style.setProperty("--my", `${Math.round(event.clientY - box.top)}px`);
    element.style.setProperty("--spot-r", `${spotRadius(box.width, box.height)}px`);
    element = element.parentElement?.closest(followed) ?? null;
  }
}

/**
 * Writes the hover CSS into the page (the style element `hover-looks`, made on first use) and
 * follows the pointer over what Spotlight lights.
 * @param {Partial<HoverChoices>} choices
 * @param {boolean} dark
 */
export function paintHover(choices, dark) {
  const css = hoverCSS(choices, dark, (strength) => grainTile(dark, strength));
  let style = document.getElementById("hover-looks");
  if (!style) {
    style = document.createElement("style");
    style.id = "hover-looks";
    document.head.append(style);
  }
  if (style.textContent !== css) style.textContent = css;
  followed = spotlightTargets(choices).join(", ");
  if (!following) {
    following = true;
    document.addEventListener("pointermove", follow, { passive: true });
  }
}
