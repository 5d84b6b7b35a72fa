// The note graph at 1,000 notes and 3,000 link lines from a fixed generator: `notesGraph` on the real
// host (median of RUNS calls through its pipes), then the page's layout on that answer, in node and in
// headless Chromium (median step, steps to settle). Printed with the load average; speed goals live
// here, not in tests. Chromium is skipped when tests/e2e has no playwright-core (make node-deps).
//
// Usage: node bench/notegraph.js HOST_BINARY [RUNS]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { MAX_STEPS, SETTLED, createLayout, step } from "../ui/src/notes/notegraph.js";

const NOTES = 1000;
const LINES = 3000;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The same 3,000 distinct note pairs every run (a fixed linear congruential sequence).
function pairs() {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) % NOTES;
  const seen = new Set();
  const links = Array.from({ length: NOTES }, () => []);
  while (seen.size < LINES) {
    const a = next();
    const b = next();
    const key = a < b ? `${a}-${b}` : `${b}-${a}`;
    if (a === b || seen.has(key)) continue;
    seen.add(key);
    links[a].push(b);
  }
  return links;
}

function host(binary, dataDir) {
  const child = spawn(binary, ["--data-dir", dataDir], { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map();
  let id = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    const done = waiting.get(message.id);
    if (!done) return;
    waiting.delete(message.id);
    if (message.error) done.reject(new Error(JSON.stringify(message.error)));
    else done.resolve(message.result);
  });
  return {
    call(method, params = {}) {
      id += 1;
      child.stdin.write(JSON.stringify({ id, method, params }) + "\n");
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
    close() {
      child.stdin.end();
      return new Promise((resolve) => child.on("exit", resolve));
    },
  };
}

// Steps the layout until it settles or hits the step limit. @returns {{median: number, steps: number, moved: number}}
function settle(createLayout, step, graph, maxSteps, settled) {
  const layout = createLayout(graph);
  const times = [];
  let moved = Infinity;
  while (times.length < maxSteps && moved > settled) {
    const start = performance.now();
    moved = step(layout);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], steps: times.length, moved };
}

function report(where, result) {
  const end = result.moved <= SETTLED ? `settled after ${result.steps} steps` : `not settled after ${MAX_STEPS} steps (mean move ${result.moved.toFixed(3)})`;
  console.log(`  layout step in ${where}: median ${result.median.toFixed(2)} ms (goal 8 ms); ${end} (load ${load()})`);
}

async function inChromium(graph) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  let chromium;
  try {
    ({ chromium } = createRequire(path.join(here, "../tests/e2e/package.json"))("playwright-core"));
  } catch {
    console.log("  layout step in Chromium: skipped (no playwright-core in tests/e2e)");
    return;
  }
  const source = readFileSync(path.join(here, "../ui/src/notes/notegraph.js"), "utf8");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless=new", "--no-sandbox"] });
  try {
    const page = await browser.newPage();
    const result = await page.evaluate(
      async ({ code, g, limits, settleSource }) => {
        const m = await import("data:text/javascript;base64," + btoa(unescape(encodeURIComponent(code))));
        const run = new Function(`return (${settleSource})`)();
        return run(m.createLayout, m.step, g, limits.max, limits.settled);
      },
      { code: source, g: graph, limits: { max: MAX_STEPS, settled: SETTLED }, settleSource: settle.toString() },
    );
    report("Chromium", result);
  } finally {
    await browser.close();
  }
}

async function main() {
  const [binary, runsText] = process.argv.slice(2);
  if (!binary) throw new Error("usage: node bench/notegraph.js HOST_BINARY [RUNS]");
  const runs = Number(runsText ?? 30);
  const dataDir = mkdtempSync(path.join(tmpdir(), "qm-graph-bench-"));
  const h = host(binary, dataDir);
  try {
    const links = pairs();
    for (let i = 0; i < NOTES; i += 1) {
      const content = links[i].map((j) => `[[Note ${j}]]`).join(" ");
      await h.call("noteSave", { id: null, title: `Note ${i}`, content: `Links: ${content}`, force: false });
    }
    const times = [];
    let graph = null;
    for (let r = 0; r < runs; r += 1) {
      const start = performance.now();
      graph = await h.call("notesGraph");
      times.push(performance.now() - start);
    }
    console.log(`${graph.nodes.length} nodes, ${graph.edges.length} lines; load average ${load()}`);
    console.log(`  notesGraph: median ${median(times).toFixed(1)} ms of ${runs} (goal 50 ms; load ${load()})`);

    report("node", settle(createLayout, step, graph, MAX_STEPS, SETTLED));
    await inChromium(graph);
  } finally {
    await h.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
