// The note graph's layout, without the DOM: a force layout started from a fixed spiral, so the same
// graph always settles the same way. Positions are doubles in world units; the view is an offset and
// a scale over them.

export const SPIRAL_STEP = 34;
export const SPIRAL_ANGLE = 2.399963;
export const REPULSION = 2600;
export const REPULSION_FLOOR = 64;
export const REPULSION_CUTOFF = 250000;
export const SPRING = 0.045;
export const REST_LENGTH = 78;
export const CENTER_PULL = 0.014;
export const DAMPING = 0.8;
export const SPEED_CAP = 24;
export const SETTLED = 0.05;
export const MAX_STEPS = 900;
export const FIT_MARGIN = 120;
export const FIT_MIN = 0.2;
export const FIT_MAX = 1.5;
export const ZOOM_RATE = 0.0015;
export const ZOOM_MIN = 0.15;
export const ZOOM_MAX = 4;
export const DOT_RADIUS = 6;
export const LABEL_BELOW = 18;
export const LABEL_LONGEST = 32;
export const LABEL_CUT = 31;

const KINDS = ["link", "folder", "tag"];

/**
 * A layout over the host's graph; nodes and edges that do not fit the expected shape are dropped.
 * @param {{nodes?: unknown, edges?: unknown}} graph
 */
export function createLayout(graph) {
  const nodes = (Array.isArray(graph?.nodes) ? graph.nodes : []).map((n) => ({
    id: String(n?.id ?? ""),
    title: String(n?.title ?? ""),
    kind: n?.kind === "snippet" ? "snippet" : "note",
  }));
  const count = nodes.length;
  const edges = [];
  for (const e of Array.isArray(graph?.edges) ? graph.edges : []) {
    const a = e?.a;
    const b = e?.b;
    if (!Number.isInteger(a) || !Number.isInteger(b) || a < 0 || b < 0 || a >= count || b >= count || a === b) continue;
    const kinds = (Array.isArray(e.kinds) ? e.kinds : []).filter((k) => KINDS.includes(k));
    if (kinds.length > 0) edges.push({ a, b, kinds });
  }
  const layout = {
    nodes,
    edges,
    x: new Float64Array(count),
    y: new Float64Array(count),
    vx: new Float64Array(count),
    vy: new Float64Array(count),
    fx: new Float64Array(count),
    fy: new Float64Array(count),
    pinned: new Set(),
    active: new Array(count).fill(true),
    shown: new Array(edges.length).fill(true),
    order: nodes.map((_, i) => i),
  };
  seed(layout);
  return layout;
}

/** Places node i on the spiral at radius 34·√(i + 0.5), angle i × 2.399963; velocities become 0. */
export function seed(layout) {
  for (let i = 0; i < layout.nodes.length; i += 1) {
    const r = SPIRAL_STEP * Math.sqrt(i + 0.5);
    const angle = i * SPIRAL_ANGLE;
    layout.x[i] = r * Math.cos(angle);
    layout.y[i] = r * Math.sin(angle);
    layout.vx[i] = 0;
    layout.vy[i] = 0;
  }
}

/**
 * Which dots and lines take part. `join` holds the edge kinds on, `show` the node kinds on.
 * @returns {{notes: number, snippets: number, lines: number}}
 */
export function applyFilters(layout, join, show) {
  let notes = 0;
  let snippets = 0;
  let lines = 0;
  layout.nodes.forEach((node, i) => {
    const on = show[node.kind] !== false;
    layout.active[i] = on;
    if (on && node.kind === "note") notes += 1;
    else if (on) snippets += 1;
  });
  layout.order = layout.nodes.map((_, i) => i).filter((i) => layout.active[i]);
  layout.edges.forEach((edge, i) => {
    const on = layout.active[edge.a] && layout.active[edge.b] && edge.kinds.some((k) => join[k] !== false);
    layout.shown[i] = on;
    if (on) lines += 1;
  });
  return { notes, snippets, lines };
}

/** One layout step. @returns {number} the mean distance an active dot moved */
export function step(layout) {
  const { x, y, vx, vy, fx, fy } = layout;
  const order = layout.order;
  const n = order.length;
  fx.fill(0);
  fy.fill(0);
  for (let p = 0; p < n; p += 1) {
    const i = order[p];
    for (let q = p + 1; q < n; q += 1) {
      const j = order[q];
      let dx = x[i] - x[j];
      let dy = y[i] - y[j];
      let d2 = dx * dx + dy * dy;
      if (d2 < 0.01) {
        dx = ((i % 7) + 1) * 0.1;
        dy = ((j % 5) + 1) * 0.1;
        d2 = dx * dx + dy * dy;
      }
      if (d2 >= REPULSION_CUTOFF) continue;
      const d = Math.sqrt(d2);
      const f = REPULSION / Math.max(d2, REPULSION_FLOOR);
      const ux = (f * dx) / d;
      const uy = (f * dy) / d;
      fx[i] += ux;
      fy[i] += uy;
      fx[j] -= ux;
      fy[j] -= uy;
    }
  }
  layout.edges.forEach((edge, e) => {
    if (!layout.shown[e]) return;
    const { a: i, b: j } = edge;
    const dx = x[j] - x[i];
    const dy = y[j] - y[i];
    const d = Math.max(Math.sqrt(dx * dx + dy * dy), 0.01);
    const f = SPRING * (d - REST_LENGTH);
    fx[i] += (f * dx) / d;
    fy[i] += (f * dy) / d;
    fx[j] -= (f * dx) / d;
    fy[j] -= (f * dy) / d;
  });
  let total = 0;
  for (const i of order) {
    if (layout.pinned.has(i)) {
      vx[i] = 0;
      vy[i] = 0;
      continue;
    }
    let nx = (vx[i] + fx[i] - x[i] * CENTER_PULL) * DAMPING;
    let ny = (vy[i] + fy[i] - y[i] * CENTER_PULL) * DAMPING;
    let speed = Math.hypot(nx, ny);
    if (speed > SPEED_CAP) {
      nx *= SPEED_CAP / speed;
      ny *= SPEED_CAP / speed;
      speed = SPEED_CAP;
    }
    vx[i] = nx;
    vy[i] = ny;
    x[i] += nx;
    y[i] += ny;
    total += speed;
  }
  return n === 0 ? 0 : total / n;
}

/**
 * The view that shows every active dot in a W × H canvas, or null when there is nothing to fit.
 * @returns {{x: number, y: number, k: number} | null}
 */
export function fit(layout, width, height) {
  if (!(width > 0) || layout.order.length === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const i of layout.order) {
    minX = Math.min(minX, layout.x[i]);
    maxX = Math.max(maxX, layout.x[i]);
    minY = Math.min(minY, layout.y[i]);
    maxY = Math.max(maxY, layout.y[i]);
  }
  const k = clamp(Math.min((width - FIT_MARGIN) / Math.max(maxX - minX, 1), (height - FIT_MARGIN) / Math.max(maxY - minY, 1)), FIT_MIN, FIT_MAX);
  return { x: width / 2 - ((minX + maxX) / 2) * k, y: height / 2 - ((minY + maxY) / 2) * k, k };
}

/** The view zoomed by a wheel delta about (px, py) in canvas pixels: that world point stays put. */
export function zoom(view, deltaY, px, py) {
  const k = clamp(view.k * Math.exp(-ZOOM_RATE * deltaY), ZOOM_MIN, ZOOM_MAX);
  const wx = (px - view.x) / view.k;
  const wy = (py - view.y) / view.k;
  return { x: px - wx * k, y: py - wy * k, k };
}

/** Canvas pixels to world units. */
export function toWorld(view, px, py) {
  return { x: (px - view.x) / view.k, y: (py - view.y) / view.k };
}

/** A dot's label: titles over 32 characters cut to their first 31, trailing white space removed. */
export function label(title) {
  const chars = Array.from(String(title));
  return chars.length > LABEL_LONGEST ? chars.slice(0, LABEL_CUT).join("").trimEnd() : chars.join("");
}

/** The selected dot and the other ends of its shown lines. @returns {Set<number>} */
export function neighbours(layout, selected) {
  const set = new Set([selected]);
  layout.edges.forEach((edge, e) => {
    if (!layout.shown[e]) return;
    if (edge.a === selected) set.add(edge.b);
    else if (edge.b === selected) set.add(edge.a);
  });
  return set;
}

/** The next active dot in title order after `from` (-1: none yet), going back when `back`; wraps. */
export function nextByTitle(layout, from, back) {
  const sorted = [...layout.order].sort((a, b) => layout.nodes[a].title.localeCompare(layout.nodes[b].title) || a - b);
  if (sorted.length === 0) return -1;
  const at = sorted.indexOf(from);
  if (at < 0) return back ? sorted[sorted.length - 1] : sorted[0];
  return sorted[(at + (back ? sorted.length - 1 : 1)) % sorted.length];
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}
