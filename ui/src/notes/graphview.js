// The graph over the Notes page: dots for notes and snippets, lines for what joins them, laid out by
// notegraph.js one step a frame. Titles go in as text only; nothing the host sends becomes markup.
import { rpc } from "../bridge.js";
import { el } from "../kit/dom.js";
import { en, fill } from "../kit/l10n.js";
import {
  DOT_RADIUS, LABEL_BELOW, MAX_STEPS, SETTLED, applyFilters, createLayout, fit, label, neighbours, nextByTitle, seed, step,
  toWorld, zoom,
} from "./notegraph.js";

const SVG = "http://www.w3.org/2000/svg";

function svg(tag, className) {
  const e = document.createElementNS(SVG, tag);
  if (className) e.setAttribute("class", className);
  return e;
}

function check(text, on, change) {
  const box = el("label", "nb-graph-check");
  const input = el("input");
  input.type = "checkbox";
  input.checked = on;
  input.addEventListener("change", () => change(input.checked));
  box.append(input, el("span", "", text));
  return box;
}

function tool(text, run) {
  const button = el("button", "sheet-button small", text);
  button.type = "button";
  button.addEventListener("click", run);
  return button;
}

/** The open graph, if any: opening again replaces it. */
let current = null;

/**
 * Reads `notesGraph` and shows the graph over `container`; `open` gets the node the user opens.
 * @param {HTMLElement} container
 * @param {(node: {id: string, title: string, kind: string}) => void} open
 * @returns {Promise<boolean>} false when the graph could not be read
 */
export async function openGraph(container, open) {
  const graph = await rpc("notesGraph");
  if (graph === null || typeof graph !== "object") return false;
  current?.close();
  current = showGraph(container, graph, open);
  return true;
}

/** The graph shown now (for tests and the page's keys), or null. */
export function shownGraph() {
  return current;
}

function showGraph(container, graph, open) {
  const layout = createLayout(graph);
  const join = { link: true, tag: true, folder: true };
  const show = { note: true, snippet: true };
  let view = { x: 0, y: 0, k: 1 };
  let userView = false;
  let selected = -1;
  let pressed = -1;
  let drag = null;
  let steps = 0;
  let frame = 0;
  let closed = false;

  const root = el("div", "nb-graph");
  root.setAttribute("role", "dialog");
  root.setAttribute("aria-label", en("Graph of your notes and snippets"));
  const bar = el("header", "nb-graph-bar");
  const filters = el("div", "nb-graph-filters");
  const refilter = () => {
    filter();
    restart();
  };
  filters.append(
    el("span", "nb-graph-label", en("Joined by")),
    check(en("Links"), true, (on) => { join.link = on; refilter(); }),
    check(en("Tags"), true, (on) => { join.tag = on; refilter(); }),
    check(en("Collections"), true, (on) => { join.folder = on; refilter(); }),
    el("span", "nb-graph-label", en("Showing")),
    check(en("Notes"), true, (on) => { show.note = on; refilter(); }),
    check(en("Snippets"), true, (on) => { show.snippet = on; refilter(); }),
  );
  const tools = el("div", "nb-graph-tools");
  tools.append(
    tool(en("Fit to window"), () => {
      userView = false;
      refit();
      draw();
    }),
    tool(en("Rearrange and unpin all"), () => {
      layout.pinned.clear();
      seed(layout);
      userView = false;
      restart();
    }),
    tool(en("Close"), () => close()),
  );
  bar.append(el("span", "nb-graph-title", en("Graph")), filters, tools);

  const canvas = svg("svg", "nb-graph-canvas");
  canvas.setAttribute("tabindex", "0");
  const world = svg("g");
  const edgeGroup = svg("g", "nb-graph-edges");
  const nodeGroup = svg("g", "nb-graph-nodes");
  world.append(edgeGroup, nodeGroup);
  canvas.append(world);
  const lines = layout.edges.map(() => edgeGroup.appendChild(svg("line")));
  const dots = layout.nodes.map((node, i) => {
    const g = svg("g");
    g.dataset.index = String(i);
    const tip = svg("title");
    tip.setAttribute("translate", "no");
    tip.textContent = node.title;
    const circle = svg("circle");
    circle.setAttribute("r", String(DOT_RADIUS));
    const text = svg("text");
    text.setAttribute("y", String(LABEL_BELOW));
    text.setAttribute("text-anchor", "middle");
    text.setAttribute("translate", "no");
    text.textContent = label(node.title);
    g.append(tip, circle, text);
    return nodeGroup.appendChild(g);
  });

  const foot = el("footer", "nb-graph-foot");
  const counts = el("span");
  const hint = el("span", "nb-graph-hint", en("Click highlights · Double-click opens · Drag a dot to pin it · Scroll or pinch to zoom"));
  foot.append(counts, hint);
  root.append(bar, canvas, foot);
  container.append(root);

  function filter() {
    const c = applyFilters(layout, join, show);
    if (selected >= 0 && !layout.active[selected]) selected = -1;
    const none = c.notes + c.snippets === 0;
    counts.textContent = none ? en("Nothing to map yet") : fill(en("%@ notes · %@ snippets · Connections: %@"), [c.notes, c.snippets, c.lines]);
    hint.hidden = none;
  }

  function refit() {
    const box = canvas.getBoundingClientRect();
    const next = fit(layout, box.width, box.height);
    if (next) view = next;
  }

  function draw() {
    world.setAttribute("transform", `translate(${view.x} ${view.y}) scale(${view.k})`);
    const near = selected >= 0 ? neighbours(layout, selected) : null;
    layout.edges.forEach((edge, e) => {
      const line = lines[e];
      if (!layout.shown[e]) {
        line.setAttribute("visibility", "hidden");
        return;
      }
      line.removeAttribute("visibility");
      const dim = near !== null && !((edge.a === selected && near.has(edge.b)) || (edge.b === selected && near.has(edge.a)));
      line.setAttribute("class", `nb-graph-edge ${edge.kinds[0]}${dim ? " dim" : ""}`);
      line.setAttribute("x1", String(layout.x[edge.a]));
      line.setAttribute("y1", String(layout.y[edge.a]));
      line.setAttribute("x2", String(layout.x[edge.b]));
      line.setAttribute("y2", String(layout.y[edge.b]));
    });
    layout.nodes.forEach((node, i) => {
      const g = dots[i];
      if (!layout.active[i]) {
        g.setAttribute("visibility", "hidden");
        return;
      }
      g.removeAttribute("visibility");
      let names = `nb-graph-node ${node.kind}`;
      if (i === selected) names += " on";
      if (layout.pinned.has(i)) names += " pinned";
      if (near !== null && !near.has(i)) names += " dim";
      g.setAttribute("class", names);
      g.setAttribute("transform", `translate(${layout.x[i]} ${layout.y[i]})`);
    });
  }

  function tick() {
    frame = 0;
    if (closed) return;
    const moved = step(layout);
    steps += 1;
    if (!userView) refit();
    draw();
    if (moved > SETTLED && steps < MAX_STEPS) frame = requestAnimationFrame(tick);
  }

  function restart() {
    steps = 0;
    if (!frame && !closed) frame = requestAnimationFrame(tick);
    draw();
  }

  function openNode(i) {
    if (i < 0 || !layout.active[i]) return;
    const node = layout.nodes[i];
    close();
    open(node);
  }

  function point(event) {
    const box = canvas.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  }

  canvas.addEventListener("pointerdown", (event) => {
    const hit = event.target instanceof Element ? event.target.closest(".nb-graph-node") : null;
    const p = point(event);
    if (hit) {
      selected = pressed = Number(hit.dataset.index);
      drag = { node: pressed };
    } else {
      selected = pressed = -1;
      drag = { pan: true, from: p, view: { ...view } };
    }
    canvas.setPointerCapture?.(event.pointerId);
    draw();
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!drag) return;
    const p = point(event);
    if (drag.pan) {
      view = { x: drag.view.x + p.x - drag.from.x, y: drag.view.y + p.y - drag.from.y, k: view.k };
      userView = true;
    } else {
      const w = toWorld(view, p.x, p.y);
      layout.pinned.add(drag.node);
      layout.x[drag.node] = w.x;
      layout.y[drag.node] = w.y;
      userView = true;
      if (!frame) restart();
    }
    draw();
  });
  const release = () => {
    drag = null;
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("dblclick", () => openNode(pressed));
  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    const p = point(event);
    view = zoom(view, event.deltaY, p.x, p.y);
    userView = true;
    draw();
  }, { passive: false });

  function onKey(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === "Tab" && document.activeElement === canvas) {
      event.preventDefault();
      event.stopPropagation();
      const next = nextByTitle(layout, selected, event.shiftKey);
      if (next >= 0) selected = next;
      draw();
    } else if (event.key === "Enter" && document.activeElement === canvas && selected >= 0) {
      event.preventDefault();
      event.stopPropagation();
      openNode(selected);
    }
  }
  document.addEventListener("keydown", onKey, true);

  const sizes = new ResizeObserver(() => {
    if (userView) return;
    refit();
    draw();
  });
  sizes.observe(canvas);

  function close() {
    if (closed) return;
    closed = true;
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    sizes.disconnect();
    document.removeEventListener("keydown", onKey, true);
    root.remove();
    if (current?.root === root) current = null;
  }

  filter();
  refit();
  restart();
  canvas.focus();
  return {
    root,
    close,
    /** Positions as drawn now, for comparing two openings. */
    positions: () => ({ x: Array.from(layout.x), y: Array.from(layout.y) }),
    settled: () => !frame,
  };
}
