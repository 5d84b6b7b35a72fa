// A recording stand-in for the shell's `window.__QUILLMOOR__`, installed before the page runs.
// `rpc` goes on to the real host through the preview server's /rpc; other commands answer fixed
// values. Every invoke and listen is recorded in `window.__calls` with its time; the test sends
// window events with `window.__emit(name, payload)` and can hold `page` answers with
// `window.__hold(query)` / `window.__release(query)`, any method's with `window.__holdMethod(method)`
// / `window.__releaseMethod(method)`. Commands named in `options.reject` reject with the text given
// there; `options.answers` replaces fixed answers. `options.hostAnswers` names host methods answered
// here instead, each with a reply ({result} or {error}): for states the real host reaches only slowly.
// `window.__inFlight` counts the host calls not yet answered.

/** Runs inside the page; it must not close over anything. */
export function installStandIn(options) {
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  const heldMethods = new Map();
  let failSettings = options.failSettings ?? 0;
  const answers = {
    app_info: { version: "1.0.2", os: "linux", session: "x11", desktop: "GNOME", composited: true },
    drawer_resizable: true,
    glass_state: { on: false, rounded: false },
    spelling_available: true,
    system_prefs: { moreContrast: false, reducedMotion: false },
    system_accent: null,
    notes_ready: null,
    open_url: null,
    ...options.answers,
  };
  const record = (cmd, args) => calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), t: performance.now() });

  async function rpc({ method, params }) {
    if (method === "settings" && failSettings > 0) {
      failSettings -= 1;
      throw "The host process is not running";
    }
    if (method === "page" && held.has(params.query)) await held.get(params.query).promise;
    if (heldMethods.has(method)) await heldMethods.get(method).promise;
    const fixed = options.hostAnswers?.[method];
    if (fixed) {
      if ("error" in fixed) throw fixed.error;
      return fixed.result;
    }
    const response = await fetch("/rpc", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ method, params }),
    });
    const reply = await response.json();
    if ("error" in reply) throw reply.error;
    if (method === "settings" && options.settings) return { ...reply.result, ...options.settings };
    return reply.result;
  }

  // What the shell does for `vault_copy`: the host's `vaultUse` (recorded as an rpc, as the host sees
  // it), then the text kept in `window.__secretCopies` instead of on a clipboard.
  window.__secretCopies = [];
  async function copyVaultItem({ id, field }) {
    const params = field == null ? { id } : { id, field };
    record("rpc", { method: "vaultUse", params });
    const answer = await rpc({ method: "vaultUse", params });
    if (typeof answer?.text !== "string") return answer;
    window.__secretCopies.push(answer.text);
    return { copied: true };
  }

  window.__calls = calls;
  window.__emit = (name, payload) => {
    for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
  };
  const hold = (gates, key) => {
    let release;
    const promise = new Promise((resolve) => (release = resolve));
    gates.set(key, { promise, release });
  };
  window.__hold = (query) => hold(held, query);
  window.__release = (query) => held.get(query)?.release();
  window.__holdMethod = (method) => hold(heldMethods, method);
  window.__releaseMethod = (method) => heldMethods.get(method)?.release();
  window.__QUILLMOOR__ = {
    core: {
      invoke(cmd, args) {
        record(cmd, args);
        if (cmd !== "rpc") {
          if (options.reject && cmd in options.reject) return Promise.reject(options.reject[cmd]);
          if (cmd === "vault_copy") return copyVaultItem(args);
          return Promise.resolve(cmd in answers ? answers[cmd] : null);
        }
        window.__inFlight = (window.__inFlight ?? 0) + 1;
        const answer = rpc(args);
        const done = () => (window.__inFlight -= 1);
        answer.then(done, done);
        return answer;
      },
      convertFileSrc: (path) => "/items/" + path,
    },
    event: {
      listen(name, handler) {
        record("listen:" + name, {});
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
}

/**
 * The names of recorded calls, rpc calls as "rpc:" plus the method.
 * @param {{cmd: string, args: any}[]} calls
 */
export function names(calls) {
  return calls.map((c) => (c.cmd === "rpc" ? "rpc:" + c.args.method : c.cmd));
}

// Chromium as the tests start it: no sandbox (root), no GPU, no network of its own.
export const CHROMIUM_ARGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"];

/** Polls `read` until it gives a truthy value, which it returns; throws after the deadline (long: two
 * busy cores took more than 30 s to load a page). */
export async function until(read, what, deadlineMs = 60_000) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/**
 * Waits until the drawer page's start-up has run its first opening: that opening focuses the search
 * field, closes panels and resets the view, so a test acting before it can lose what it typed. Its
 * first load comes after all that. (The settings mark on the body comes earlier.)
 */
export function started(page) {
  return until(() => page.evaluate(() => window.__calls.some((c) => c.cmd === "rpc" && c.args.method === "page")), "the start-up's first load");
}
