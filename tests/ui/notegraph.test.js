// The note graph's layout: seeding, steps, filters, fitting and zooming, labels.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  MAX_STEPS, SETTLED, applyFilters, createLayout, fit, label, neighbours, nextByTitle, seed, step, toWorld, zoom,
} from "../../ui/src/notes/notegraph.js";

// A small graph: notes 0-3 in a chain of links and tags, snippets 4-5 in one folder, note 6 alone.
const GRAPH = {
  nodes: [
    { id: "a", title: "Apple", kind: "note" },
    { id: "b", title: "banana", kind: "note" },
    { id: "c", title: "Cherry", kind: "note" },
    { id: "d", title: "date", kind: "note" },
    { id: "s1", title: "Greeting", kind: "snippet" },
    { id: "s2", title: "Sign-off", kind: "snippet" },
    { id: "e", title: "Elder", kind: "note" },
  ],
  edges: [
    { a: 0, b: 1, kinds: ["link", "tag"] },
    { a: 1, b: 2, kinds: ["link"] },
    { a: 2, b: 3, kinds: ["tag"] },
    { a: 0, b: 4, kinds: ["link"] },
    { a: 4, b: 5, kinds: ["folder"] },
  ],
};

function run(layout, steps) {
  for (let s = 0; s < steps; s += 1) step(layout);
  return { x: Array.from(layout.x), y: Array.from(layout.y) };
}

describe("layout", () => {
  it("the same input gives identical positions, step for step", () => {
    const first = createLayout(GRAPH);
    const second = createLayout(structuredClone(GRAPH));
    assert.deepEqual(run(first, 250), run(second, 250));
    // Seeding again starts the same walk over.
    seed(first);
    assert.deepEqual(run(first, 250), run(createLayout(GRAPH), 250));
  });

  it("seeds node i on the spiral at radius 34·√(i + 0.5), angle i × 2.399963, at rest", () => {
    const nodes = Array.from({ length: 120 }, (_, i) => ({ id: `n${i}`, title: `N${i}`, kind: "note" }));
    const layout = createLayout({ nodes, edges: [] });
    for (const i of [0, 1, 2, 7, 50, 119]) {
      assert.ok(Math.abs(Math.hypot(layout.x[i], layout.y[i]) - 34 * Math.sqrt(i + 0.5)) < 1e-9, `radius of ${i}`);
      const angle = Math.atan2(layout.y[i], layout.x[i]);
      const turns = (i * 2.399963 - angle) / (2 * Math.PI);
      assert.ok(Math.abs(turns - Math.round(turns)) < 1e-9, `angle of ${i}`);
    }
    step(layout);
    seed(layout);
    assert.ok(layout.vx.every((v) => v === 0) && layout.vy.every((v) => v === 0));
  });

  it("pushes dots apart only while d² < 250000; dots on one spot still part", () => {
    // Two unlinked dots on the x axis: with no repulsion a step only pulls each to the middle.
    const pulled = (x) => x - x * 0.014 * 0.8;
    const cases = [
      { name: "d² exactly 250000 is skipped", at: 250, pushed: false },
      { name: "far apart is skipped", at: 400, pushed: false },
      { name: "just inside the cut-off pushes", at: 249.9, pushed: true },
      { name: "close dots push hard", at: 10, pushed: true },
    ];
    for (const c of cases) {
      const layout = createLayout({ nodes: [{ id: "p", kind: "note" }, { id: "q", kind: "note" }], edges: [] });
      layout.x.set([-c.at, c.at]);
      layout.y.set([0, 0]);
      step(layout);
      if (c.pushed) assert.ok(layout.x[0] < pulled(-c.at) && layout.x[1] > pulled(c.at), c.name);
      else assert.deepEqual([layout.x[0], layout.x[1]], [pulled(-c.at), pulled(c.at)], c.name);
      assert.deepEqual([layout.y[0], layout.y[1]], [0, 0], c.name);
    }
    const same = createLayout({ nodes: [{ id: "p", kind: "note" }, { id: "q", kind: "note" }], edges: [] });
    same.x.set([5, 5]);
    same.y.set([5, 5]);
    step(same);
    assert.ok(same.x[0] > same.x[1] && same.y[0] > same.y[1], "the fixed nudge parts them");
  });

  it("settles within the step limit, unlinked dots apart, a pinned dot where it was put", () => {
    const layout = createLayout(GRAPH);
    layout.pinned.add(3);
    layout.x[3] = 300;
    layout.y[3] = -40;
    let steps = 0;
    while (steps < MAX_STEPS && step(layout) > SETTLED) steps += 1;
    assert.ok(steps < MAX_STEPS, `settled after ${steps} steps`);
    assert.deepEqual([layout.x[3], layout.y[3], layout.vx[3], layout.vy[3]], [300, -40, 0, 0]);
    // Linked dots sit near the spring's rest length; the lone note is kept off its neighbours.
    assert.ok(Math.abs(Math.hypot(layout.x[0] - layout.x[1], layout.y[0] - layout.y[1]) - 78) < 40);
    for (let j = 0; j < 6; j += 1) assert.ok(Math.hypot(layout.x[6] - layout.x[j], layout.y[6] - layout.y[j]) > 20);
  });
});

describe("filters", () => {
  const cases = [
    { name: "all on", join: {}, show: {}, counts: { notes: 5, snippets: 2, lines: 5 }, shown: [1, 1, 1, 1, 1] },
    { name: "snippets off hide their dots and lines", join: {}, show: { snippet: false }, counts: { notes: 5, snippets: 0, lines: 3 }, shown: [1, 1, 1, 0, 0] },
    { name: "links off keep a line also joined by a tag", join: { link: false }, show: {}, counts: { notes: 5, snippets: 2, lines: 3 }, shown: [1, 0, 1, 0, 1] },
    { name: "notes off", join: {}, show: { note: false }, counts: { notes: 0, snippets: 2, lines: 1 }, shown: [0, 0, 0, 0, 1] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const layout = createLayout(GRAPH);
      assert.deepEqual(applyFilters(layout, c.join, c.show), c.counts);
      assert.deepEqual(layout.shown.map(Number), c.shown);
    });
  }

  it("an inactive dot neither moves nor pushes", () => {
    const layout = createLayout(GRAPH);
    applyFilters(layout, {}, { snippet: false });
    const before = [layout.x[4], layout.y[4]];
    run(layout, 20);
    assert.deepEqual([layout.x[4], layout.y[4]], before);
    assert.deepEqual([...neighbours(layout, 0)].sort(), [0, 1]);
  });

  it("Tab walks the active dots by title, wrapping, Shift going back", () => {
    const layout = createLayout(GRAPH);
    applyFilters(layout, {}, { snippet: false });
    const walk = [];
    for (let at = -1, n = 0; n < 6; n += 1) walk.push((at = nextByTitle(layout, at, false)));
    assert.deepEqual(walk.map((i) => GRAPH.nodes[i].title), ["Apple", "banana", "Cherry", "date", "Elder", "Apple"]);
    assert.equal(nextByTitle(layout, 0, true), 6);
  });
});

describe("view", () => {
  it("fits the active dots with a 120 pixel margin, within 0.2 and 1.5", () => {
    const layout = createLayout({ nodes: [{ id: "p" }, { id: "q" }], edges: [] });
    const cases = [
      { box: [-100, -50, 100, 50], size: [520, 400], want: 1.5 },
      { box: [0, 0, 400, 100], size: [520, 400], want: 1 },
      { box: [0, 0, 10000, 0], size: [520, 400], want: 0.2 },
    ];
    for (const c of cases) {
      layout.x.set([c.box[0], c.box[2]]);
      layout.y.set([c.box[1], c.box[3]]);
      const view = fit(layout, ...c.size);
      assert.equal(view.k, c.want);
      // The box's centre lands on the canvas centre.
      const centre = toWorld(view, c.size[0] / 2, c.size[1] / 2);
      assert.ok(Math.abs(centre.x - (c.box[0] + c.box[2]) / 2) < 1e-9 && Math.abs(centre.y - (c.box[1] + c.box[3]) / 2) < 1e-9);
    }
    assert.equal(fit(layout, 0, 400), null, "no canvas width");
    applyFilters(layout, {}, { note: false });
    assert.equal(fit(layout, 520, 400), null, "no active dots");
  });

  it("zooms about the pointer by exp(−0.0015 × Δy), within 0.15 and 4", () => {
    const view = { x: 30, y: -20, k: 1 };
    const cases = [
      { delta: -100, k: Math.exp(0.15) },
      { delta: 100, k: Math.exp(-0.15) },
      { delta: -5000, k: 4 },
      { delta: 5000, k: 0.15 },
    ];
    for (const c of cases) {
      const next = zoom(view, c.delta, 200, 150);
      assert.ok(Math.abs(next.k - c.k) < 1e-12, `k for ${c.delta}`);
      const before = toWorld(view, 200, 150);
      const after = toWorld(next, 200, 150);
      assert.ok(Math.abs(before.x - after.x) < 1e-9 && Math.abs(before.y - after.y) < 1e-9, `pointer fixed for ${c.delta}`);
    }
  });
});

describe("labels", () => {
  const cases = [
    ["a 40-character title shows its first 31", "A".repeat(40), "A".repeat(31)],
    ["32 characters stay whole", "B".repeat(32), "B".repeat(32)],
    ["white space at the cut is dropped", "x".repeat(30) + "  tail that is long", "x".repeat(30)],
    ["an emoji counts as one character", "🍎".repeat(40), "🍎".repeat(31)],
    ["short", "Apple", "Apple"],
  ];
  for (const [name, title, want] of cases) it(name, () => assert.equal(label(title), want));
});
