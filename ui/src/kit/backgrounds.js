// The drawer's background effects, drawn on its backdrop canvas in the accent or the chosen tint,
// and the veil that keeps the header readable over them in dark. The look is repainted on every
// focus and resize, so a drawing whose inputs have not changed is skipped.
import { en } from "./l10n.js";

/** @typedef {[number, number, number]} Rgb channels as fractions 0..1 */
/**
 * @typedef {object} Look
 * @property {string} effect an id of EFFECTS; anything else draws nothing
 * @property {string} color the accent, or the tint's colour when a tint is chosen ("#rrggbb")
 * @property {boolean} dark
 * @property {boolean} pureBlack the superBlack theme in dark without a tint
 * @property {boolean} themeTint no tint chosen
 * @property {string} backdrop the drawer's background colour ("#rrggbb")
 */

/** The effects, in menu order. */
export const EFFECTS = [
  { id: "plain", name: en("Plain") },
  { id: "gradient", name: en("Gradient") },
  { id: "aurora", name: en("Aurora") },
  { id: "silk", name: en("Silk") },
  { id: "dots", name: en("Dots") },
  { id: "halo", name: en("Halo") },
  { id: "grid", name: en("Grid") },
  { id: "contours", name: en("Contours") },
  { id: "mesh", name: en("Mesh") },
  { id: "beam", name: en("Beam") },
  { id: "orbit", name: en("Orbit") },
  { id: "grain", name: en("Grain") },
  { id: "prism", name: en("Prism") },
  { id: "sonar", name: en("Sonar") },
  { id: "velvet", name: en("Velvet") },
  { id: "constellation", name: en("Stardust") },
];

// On pure black the dark alphas are scaled and capped: [scale, cap] per effect.
const PURE_BLACK = {
  gradient: [1.55, 0.4],
  aurora: [1.45, 0.44], halo: [1.45, 0.44], mesh: [1.45, 0.44], beam: [1.45, 0.44], prism: [1.45, 0.44], velvet: [1.45, 0.44],
  silk: [1.35, 0.46],
  dots: [2, 0.48], grid: [2, 0.48], contours: [2, 0.48], orbit: [2, 0.48], grain: [2, 0.48], sonar: [2, 0.48], constellation: [2, 0.48],
};

// --- colours -----------------------------------------------------------------------------------

/**
 * A colour's channels as fractions; "#rgb", "#rrggbb" or "rgb(r, g, b)". Black when unreadable.
 * @param {string} text
 * @returns {Rgb}
 */
export function parseColor(text) {
  const value = String(text ?? "").trim();
  let m = /^#([0-9a-f]{6})$/i.exec(value);
  if (m) return [0, 2, 4].map((i) => Number.parseInt(m[1].slice(i, i + 2), 16) / 255);
  m = /^#([0-9a-f]{3})$/i.exec(value);
  if (m) return [...m[1]].map((c) => Number.parseInt(c + c, 16) / 255);
  m = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)/i.exec(value);
  if (m) return [m[1], m[2], m[3]].map((c) => Math.min(255, Number(c)) / 255);
  return [0, 0, 0];
}

const hex = (text) => parseColor(text);
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const luma = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;

/** Hue (turns), saturation and brightness. @param {Rgb} rgb */
function toHsb([r, g, b]) {
  const max = Math.max(r, g, b);
  const span = max - Math.min(r, g, b);
  let hue = 0;
  if (span > 0) {
    if (max === r) hue = ((g - b) / span) % 6;
    else if (max === g) hue = (b - r) / span + 2;
    else hue = (r - g) / span + 4;
    hue /= 6;
    if (hue < 0) hue += 1;
  }
  return [hue, max === 0 ? 0 : span / max, max];
}

/** @returns {Rgb} */
function fromHsb(hue, sat, bright) {
  const h = (((hue % 1) + 1) % 1) * 6;
  const c = bright * sat;
  const x = c * (1 - Math.abs((h % 2) - 1));
  const m = bright - c;
  const [r, g, b] = h < 1 ? [c, x, 0] : h < 2 ? [x, c, 0] : h < 3 ? [0, c, x] : h < 4 ? [0, x, c] : h < 5 ? [x, 0, c] : [c, 0, x];
  return [r + m, g + m, b + m];
}

/**
 * The colour the effect draws in, from the input colour.
 * @param {Look} look
 * @returns {Rgb}
 */
export function effectAccent({ color, dark, pureBlack, themeTint }) {
  const rgb = parseColor(color);
  const [hue, sat, bright] = toHsb(rgb);
  const y = luma(rgb);
  if (!dark) return y > 0.88 && bright > 0.88 && sat < 0.1 ? hex("#4D4D4D") : rgb;
  if (pureBlack && themeTint) return mix(rgb, hex("#F5F5F5"), 0.4);
  if (sat < 0.1) return y < 0.28 || bright < 0.3 ? hex("#E6EBF5") : rgb;
  if (bright < 0.4 || y < 0.22) return fromHsb(hue, sat, Math.max(0.8, bright));
  return rgb;
}

/** The colour turned by a hue offset with a least brightness; the grey for a greyish colour. */
function shifted(rgb, offset, least, grey) {
  const [hue, sat, bright] = toHsb(rgb);
  return sat < 0.1 ? grey : fromHsb(hue + offset, sat, Math.max(least, bright));
}

/** @param {Rgb} rgb @param {number} alpha */
function rgba(rgb, alpha) {
  const [r, g, b] = rgb.map((v) => Math.round(Math.min(1, Math.max(0, v)) * 255));
  return `rgba(${r}, ${g}, ${b}, ${+alpha.toFixed(4)})`;
}

// --- drawing -----------------------------------------------------------------------------------

// What one drawing needs: the canvas and its context, the box, the effect's accent and its alpha rule.
function makePen(canvas, ctx, w, h, look) {
  const [scale, cap] = PURE_BLACK[look.effect] ?? [1, 1];
  const pure = look.dark && look.pureBlack;
  const pen = {
    canvas, ctx, look, w, h, R: Math.max(w, h), dark: look.dark, pure, A: effectAccent(look),
    /** The alpha of a (dark, light) pair. */
    alpha: ([d, l]) => (look.dark ? (pure ? Math.min(d * scale, cap) : d) : l),
    /** A line width given as normal (pure black). */
    width: ([normal, black]) => (pure ? black : normal),
    X: (f) => f * w,
    Y: (f) => f * h,
    /** Adds stops [position, colour or null for clear, alpha pair or an alpha already chosen] to a gradient. */
    stops(gradient, stops) {
      for (const [at, rgb, pair] of stops) {
        gradient.addColorStop(at, rgb ? rgba(rgb, typeof pair === "number" ? pair : pen.alpha(pair)) : "rgba(0, 0, 0, 0)");
      }
      return gradient;
    },
    linear([x0, y0], [x1, y1], stops) {
      return pen.stops(ctx.createLinearGradient(pen.X(x0), pen.Y(y0), pen.X(x1), pen.Y(y1)), stops);
    },
    radial([cx, cy], r, stops) {
      return pen.stops(ctx.createRadialGradient(pen.X(cx), pen.Y(cy), 0, pen.X(cx), pen.Y(cy), r * pen.R), stops);
    },
    /** Fills the whole box with a gradient. */
    fill(gradient) {
      ctx.fillStyle = gradient;
      ctx.fillRect(0, 0, w, h);
    },
    dot(x, y, radius, rgb, pair) {
      ctx.fillStyle = rgba(rgb, pen.alpha(pair));
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, Math.PI * 2);
      ctx.fill();
    },
    /** Fills a polygon given as fractions of the box with a style. */
    polygon(points, style) {
      ctx.beginPath();
      points.forEach(([x, y], i) => (i ? ctx.lineTo(pen.X(x), pen.Y(y)) : ctx.moveTo(pen.X(x), pen.Y(y))));
      ctx.closePath();
      ctx.fillStyle = style;
      ctx.fill();
    },
  };
  return pen;
}

const CLEAR = null;

// Full-box gradients of several stops are the slow part of a drawing (each costs a pass over every
// pixel). Light this soft changes too little within a few pixels for the eye to tell: drawn at a
// quarter of the box and scaled up (bilinear), it costs a sixteenth, at any pixel ratio.
const SOFT_STEP = 4;
// The small canvas of each backdrop, kept between drawings.
const softCanvases = new WeakMap();

/** Runs `draw` with a pen on a canvas a quarter of the box, then lays that over the whole box. */
function soft(p, draw) {
  let small = softCanvases.get(p.canvas);
  if (!small) {
    small = p.canvas.ownerDocument?.createElement("canvas");
    if (small) softCanvases.set(p.canvas, small);
  }
  const ctx = small?.getContext("2d");
  // No second canvas to be had: drawn at full size.
  if (!ctx) {
    draw(p);
    return;
  }
  // Setting the size clears it and its transform.
  small.width = Math.ceil(p.w / SOFT_STEP);
  small.height = Math.ceil(p.h / SOFT_STEP);
  ctx.setTransform(1 / SOFT_STEP, 0, 0, 1 / SOFT_STEP, 0, 0);
  draw(makePen(small, ctx, p.w, p.h, p.look));
  // Bilinear ("low"): the finer filters cost several times more and add nothing to light this smooth.
  p.ctx.imageSmoothingEnabled = true;
  p.ctx.imageSmoothingQuality = "low";
  p.ctx.drawImage(small, 0, 0, small.width * SOFT_STEP, small.height * SOFT_STEP);
}

function gradient(p) {
  p.fill(p.linear([0.5, 0], [0.5, 1], [[0, p.A, [0.14, 0.1]], [0.45, p.A, [0.05, 0.035]], [1, CLEAR]]));
}

function aurora(p) {
  const C = shifted(p.A, 0.12, 0.7, hex(p.dark ? "#C2D6F0" : "#73859E"));
  soft(p, (q) => {
    q.fill(q.linear([0.5, 0], [0.5, 1], [[0, q.A, [0.22, 0.2]], [0.45, q.A, [0.1, 0.1]], [1, CLEAR]]));
    q.fill(q.radial([0.76, 0.44], 0.82, [[0, q.A, [0.38, 0.32]], [0.45, q.A, [0.16, 0.12]], [1, CLEAR]]));
    q.fill(q.radial([0.24, 0.66], 0.75, [[0, C, [0.3, 0.26]], [0.45, C, [0.12, 0.1]], [1, CLEAR]]));
  });
}

const CRESTS = [
  { y0: 0.38, points: [[0.14, 0.22], [0.34, 0.26], [0.52, 0.34], [0.7, 0.4], [0.88, 0.46]], y1: 0.54 },
  { y0: 0.68, points: [[0.18, 0.54], [0.38, 0.56], [0.55, 0.62], [0.72, 0.7], [0.88, 0.76]], y1: 0.82 },
];

function crest(p, { y0, points, y1 }, closed) {
  const { ctx, X, Y } = p;
  const [c1, c2, c3, c4, c5] = points;
  ctx.beginPath();
  ctx.moveTo(-30, Y(y0));
  ctx.bezierCurveTo(X(c1[0]), Y(c1[1]), X(c2[0]), Y(c2[1]), X(c3[0]), Y(c3[1]));
  ctx.bezierCurveTo(X(c4[0]), Y(c4[1]), X(c5[0]), Y(c5[1]), p.w + 30, Y(y1));
  if (closed) {
    ctx.lineTo(p.w + 30, p.h + 30);
    ctx.lineTo(-30, p.h + 30);
    ctx.closePath();
  }
}

function stroke(p, rgb, pair, width) {
  p.ctx.strokeStyle = rgba(rgb, p.alpha(pair));
  p.ctx.lineWidth = p.width(width);
  p.ctx.stroke();
}

function silk(p) {
  const { ctx, A } = p;
  p.fill(p.linear([0.4, 0], [0.6, 1], [[0, A, [0.2, 0.18]], [1, CLEAR]]));
  p.fill(p.radial([0.8, 0.46], 0.75, [[0, A, [0.32, 0.28]], [1, CLEAR]]));
  const waves = [
    { from: [0.3, 0.32], to: [0.7, 0.75], stops: [[0, A, [0.22, 0.24]], [1, A, [0.04, 0.05]]],
      lines: [[[0.18, 0.2], [3, 3.5]], [[0.36, 0.4], [1.2, 1.4]]] },
    { from: [0.4, 0.56], to: [0.8, 0.95], stops: [[0, A, [0.18, 0.2]], [1, A, [0.03, 0.04]]],
      lines: [[[0.14, 0.16], [2.5, 2.8]], [[0.3, 0.34], [1, 1.2]]] },
  ];
  waves.forEach((wave, i) => {
    crest(p, CRESTS[i], true);
    ctx.fillStyle = p.linear(wave.from, wave.to, wave.stops);
    ctx.fill();
    crest(p, CRESTS[i], false);
    for (const [pair, width] of wave.lines) stroke(p, A, pair, width);
  });
}

function dots(p) {
  const { ctx, w, h, R, A } = p;
  p.fill(p.linear([0.5, 0], [0.5, 1], [[0, A, [0.16, 0.16]], [1, CLEAR]]));
  const radius = p.pure ? 1.6 : p.dark ? 1.4 : 1.5;
  const cx = 0.5 * w;
  const cy = 0.52 * h;
  // One fill per alpha, to a thousandth (finer than a canvas can show): dots never overlap.
  const byAlpha = new Map();
  const reach = 0.85 * R;
  for (let y = 0; y <= h; y += 22) {
    for (let x = 0; x <= w; x += 22) {
      const a = 0.16 + 0.24 * Math.max(0, 1 - Math.sqrt((x - cx) ** 2 + (y - cy) ** 2) / reach);
      const key = Math.round(p.alpha([a, a]) * 1000);
      let at = byAlpha.get(key);
      if (!at) byAlpha.set(key, (at = []));
      at.push(x, y);
    }
  }
  for (const [key, at] of byAlpha) {
    ctx.beginPath();
    for (let i = 0; i < at.length; i += 2) {
      ctx.moveTo(at[i] + radius, at[i + 1]);
      ctx.arc(at[i], at[i + 1], radius, 0, Math.PI * 2);
    }
    ctx.fillStyle = rgba(A, key / 1000);
    ctx.fill();
  }
}

function halo(p) {
  p.fill(p.radial([0.5, 0.52], 0.88, [
    [0, p.A, [0.38, 0.32]], [0.3, p.A, [0.22, 0.18]], [0.65, p.A, [0.08, 0.06]], [1, CLEAR],
  ]));
}

function grid(p) {
  const { ctx, w, h, A } = p;
  p.fill(p.linear([0.2, 0], [0.8, 1], [[0, A, [0.14, 0.14]], [1, CLEAR]]));
  ctx.beginPath();
  for (let x = 0; x <= w; x += 28) {
    ctx.moveTo(x, 0);
    ctx.lineTo(x, h);
  }
  for (let y = 0; y <= h; y += 28) {
    ctx.moveTo(0, y);
    ctx.lineTo(w, y);
  }
  stroke(p, A, [0.2, 0.2], [0.75, 0.95]);
}

function contours(p) {
  const { ctx, w, h, R, A } = p;
  p.fill(p.radial([0.55, 0.52], 0.82, [[0, A, [0.16, 0.16]], [1, CLEAR]]));
  ctx.beginPath();
  for (let i = 1; i <= 8; i++) {
    ctx.moveTo(0.55 * w + i * 0.1054 * R, 0.52 * h);
    ctx.ellipse(0.55 * w, 0.52 * h, i * 0.1054 * R, i * 0.0646 * R, 0, 0, Math.PI * 2);
  }
  stroke(p, A, [0.26, 0.26], [1, 1.25]);
}

const MESH = [
  { at: [0.28, 0.44], r: 0.72, hue: 0, pair: [0.34, 0.28], grey: ["#E6EBF5", "#595959"] },
  { at: [0.76, 0.5], r: 0.68, hue: 0.1, pair: [0.3, 0.26], grey: ["#C7D6F0", "#737373"] },
  { at: [0.5, 0.78], r: 0.7, hue: -0.08, pair: [0.24, 0.22], grey: ["#B3BDD1", "#666666"] },
];

function mesh(p) {
  soft(p, (q) => {
    for (const blob of MESH) {
      const colour = shifted(q.A, blob.hue, 0.72, hex(blob.grey[q.dark ? 0 : 1]));
      const alpha = q.alpha(blob.pair);
      q.fill(q.radial(blob.at, blob.r, [[0, colour, alpha], [0.46, colour, alpha * 0.32], [1, CLEAR]]));
    }
  });
}

function beam(p) {
  p.fill(p.linear([0.25, 0.85], [0.75, 0.25], [
    [0, CLEAR], [0.26, p.A, [0.16, 0.14]], [0.5, p.A, [0.44, 0.34]], [0.74, p.A, [0.16, 0.14]], [1, CLEAR],
  ]));
}

const ORBITS = [
  { rx: 0.16, ry: 0.0768, pair: [0.26, 0.24], width: [1.25, 1.4], dot: [3, 3.4] },
  { rx: 0.28, ry: 0.1344, pair: [0.236, 0.216], width: [0.85, 1], dot: [2, 2.4] },
  { rx: 0.4, ry: 0.192, pair: [0.212, 0.192], width: [0.85, 1], dot: [2, 2.4] },
  { rx: 0.52, ry: 0.2496, pair: [0.188, 0.168], width: [0.85, 1], dot: [2, 2.4] },
];

function orbit(p) {
  const { ctx, R, A } = p;
  ctx.save();
  ctx.translate(0.65 * p.w, 0.52 * p.h);
  ctx.rotate(-0.18);
  for (const ring of ORBITS) {
    ctx.beginPath();
    ctx.ellipse(0, 0, ring.rx * R, ring.ry * R, 0, 0, Math.PI * 2);
    stroke(p, A, ring.pair, ring.width);
    p.dot(ring.rx * R, 0, p.width(ring.dot), A, [0.48, 0.45]);
  }
  ctx.restore();
}

function grain(p) {
  const { ctx, w, h, A } = p;
  p.fill(p.radial([0.5, 0.52], 0.82, [[0, A, [0.15, 0.14]], [1, CLEAR]]));
  // One fill per hash value: the alpha and the size follow the hash alone.
  const squares = Array.from({ length: 112 }, () => []);
  for (let y = 0; y < h; y += 8) {
    for (let x = 0; x < w; x += 8) {
      const hash = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663)) & 255;
      if (hash < 112) squares[hash].push(x, y);
    }
  }
  squares.forEach((at, hash) => {
    if (at.length === 0) return;
    const s = (104 + hash) / 255;
    const side = hash % 5 === 0 ? 1.6 : 1;
    ctx.beginPath();
    for (let i = 0; i < at.length; i += 2) ctx.rect(at[i], at[i + 1], side, side);
    ctx.fillStyle = rgba(A, p.alpha([0.24 * s, 0.16 * s]));
    ctx.fill();
  });
}

function prism(p) {
  const { ctx, A } = p;
  const S1 = shifted(A, 0.08, 0.72, hex(p.dark ? "#E0EBFA" : "#61738C"));
  const S2 = shifted(A, 0.92, 0.72, hex(p.dark ? "#F5E6D6" : "#8C7361"));
  p.fill(p.linear([0.25, 0], [0.75, 1], [[0, A, [0.16, 0.15]], [1, CLEAR]]));
  p.polygon([[0.75, 0], [1, 0], [0.45, 1], [0.2, 1]],
    p.linear([0.85, 0], [0.3, 1], [[0, S1, [0.32, 0.3]], [0.45, A, [0.18, 0.16]], [1, CLEAR]]));
  ctx.beginPath();
  ctx.moveTo(p.X(0.75), 0);
  ctx.lineTo(p.X(0.2), p.h);
  stroke(p, A, [0.42, 0.4], [1.4, 1.6]);
  p.polygon([[0, 0.3], [0.55, 0.85], [0.35, 1], [0, 0.6]], p.linear([0, 0.4], [0.5, 0.85], [[0, S2, [0.24, 0.22]], [1, CLEAR]]));
}

const SONAR_RADII = [0.0808, 0.1922, 0.319, 0.4571, 0.6041, 0.7588, 0.92];
const SONAR_ALPHAS = [0.2903, 0.2606, 0.2309, 0.2011, 0.1714, 0.1417, 0.112];

function sonar(p) {
  const { ctx, R, A } = p;
  const cx = 0.5 * p.w;
  const cy = 0.54 * p.h;
  p.fill(p.radial([0.5, 0.54], 0.5, [[0, A, [0.38, 0.32]], [1, CLEAR]]));
  SONAR_RADII.forEach((r, i) => {
    ctx.beginPath();
    ctx.arc(cx, cy, r * R, 0, Math.PI * 2);
    const a = SONAR_ALPHAS[i];
    stroke(p, A, [a, a], i === SONAR_RADII.length - 1 ? [0.7, 0.9] : [0.9, 1.1]);
  });
  p.dot(cx, cy, 3.5, A, [0.6, 0.55]);
}

function velvet(p) {
  p.fill(p.radial([0.5, 0.52], 0.85, [[0, p.A, [0.38, 0.3]], [0.42, p.A, [0.16, 0.14]], [1, CLEAR]]));
}

const STARS = [
  [0.12, 0.3], [0.28, 0.22], [0.44, 0.38], [0.6, 0.26], [0.74, 0.35], [0.88, 0.24],
  [0.22, 0.64], [0.38, 0.74], [0.54, 0.6], [0.68, 0.76], [0.82, 0.68], [0.92, 0.82],
];

function constellation(p) {
  const { ctx, R, A } = p;
  p.fill(p.linear([0.3, 0], [0.7, 1], [[0, A, [0.18, 0.16]], [1, CLEAR]]));
  const at = STARS.map(([x, y]) => [p.X(x), p.Y(y)]);
  ctx.beginPath();
  for (let i = 0; i < at.length; i++) {
    for (let j = i + 1; j < at.length; j++) {
      if (Math.hypot(at[i][0] - at[j][0], at[i][1] - at[j][1]) < 0.24 * R) {
        ctx.moveTo(...at[i]);
        ctx.lineTo(...at[j]);
      }
    }
  }
  stroke(p, A, [0.28, 0.24], [0.8, 1]);
  // Stars 1, 4, 7 and 10 are the bright ones.
  at.forEach(([x, y], i) => p.dot(x, y, p.width(i % 3 === 0 ? [2.6, 3] : [1.8, 2.2]), A, [0.52, 0.48]));
}

const DRAWINGS = {
  gradient, aurora, silk, dots, halo, grid, contours, mesh, beam, orbit, grain, prism, sonar, velvet, constellation,
};

/** In dark, the backdrop colour over the top of the box, so the title and search stay readable. */
function veil(ctx, w, h, backdrop) {
  const colour = parseColor(backdrop);
  const fade = ctx.createLinearGradient(0, 0, 0, 160);
  fade.addColorStop(0, rgba(colour, 0.68));
  fade.addColorStop(104 / 160, rgba(colour, 0.68));
  fade.addColorStop(1, rgba(colour, 0));
  ctx.fillStyle = fade;
  ctx.fillRect(0, 0, w, Math.min(160, h));
}

// The inputs each canvas was last drawn with.
const drawn = new WeakMap();

/**
 * Draws the effect on the backdrop canvas at its box size and the screen's pixel ratio, unless
 * the canvas already shows this very drawing.
 * @param {HTMLCanvasElement | null} canvas
 * @param {Look} look
 * @returns {boolean} whether it drew
 */
export function drawBackdrop(canvas, look) {
  if (!canvas) return false;
  const w = Math.max(0, canvas.clientWidth | 0);
  const h = Math.max(0, canvas.clientHeight | 0);
  const ratio = Number(globalThis.devicePixelRatio) > 0 ? Number(globalThis.devicePixelRatio) : 1;
  const effect = Object.hasOwn(DRAWINGS, look?.effect) ? look.effect : "plain";
  const inputs = {
    effect, color: String(look?.color ?? ""), dark: look?.dark === true, pureBlack: look?.pureBlack === true,
    themeTint: look?.themeTint === true, backdrop: String(look?.backdrop ?? ""), w, h, ratio,
  };
  const key = JSON.stringify(inputs);
  if (drawn.get(canvas) === key) return false;
  drawn.set(canvas, key);
  // Setting the size clears the canvas and its transform.
  canvas.width = Math.max(1, Math.round(w * ratio));
  canvas.height = Math.max(1, Math.round(h * ratio));
  const ctx = canvas.getContext("2d");
  if (!ctx) return true;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  if (effect === "plain" || w === 0 || h === 0) return true;
  DRAWINGS[effect](makePen(canvas, ctx, w, h, inputs));
  if (inputs.dark) veil(ctx, w, h, inputs.backdrop);
  return true;
}
