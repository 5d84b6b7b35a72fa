// The preview server: serves ui/ to an ordinary browser and stands in for the shell's side of the
// bridge's preview mode. It runs the real quillmoor-host on a fresh data folder and speaks the
// host's line protocol itself: POST /rpc is one host request, GET /events relays every push as a
// server-sent event, GET /items/<id>.png serves a clip's picture from the data folder and
// GET /notepic-<file> a note's picture from backup-kept/NoteImages/, as the qmitem scheme does.
//
// Tests call startPreview() in-process; a developer runs `node tests/e2e/server.js [port]`.

import { spawn } from "node:child_process";
import { mkdtemp, realpath, readFile, rm, stat } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

/** The policy the shell sends with every page; the preview must be no laxer. */
export const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: qmitem: qmitem://localhost; " +
  "connect-src 'self' ipc: ipc://localhost";

// As the shell's link: a Vault password call runs scrypt, which a loaded machine stretches past 10 s.
const HOST_DEADLINE_MS = 10_000;
const PASSWORD_DEADLINE_MS = 60_000;
const PASSWORD_METHODS = new Set(["vaultUnlock", "vaultSetUp", "vaultChangePassword"]);
const MAX_BODY_BYTES = 64 * 1024 * 1024;
const ITEM_PATH = /^\/items\/([A-Za-z0-9-]{1,64})\.png$/;
// A note's picture, named as the shell's qmitem scheme takes it: "notepic-" and a file name of
// letters, digits, ".", "_" and "-", not starting with "."; at the root as the preview asks for it,
// under /items/ as the stand-in's convertFileSrc puts every qmitem name.
const NOTE_PICTURE_PATH = /^\/(?:items\/)?notepic-((?!\.)[A-Za-z0-9._-]{1,200})$/;
const NOTE_PICTURE_TYPES = { jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp", gif: "image/gif" };

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

/**
 * The host child and its request table, as the shell keeps them: ids from 1, replies matched by
 * id, a 10 s deadline per request, and the shell's own error texts.
 */
function startHost(binary, dataDir, onPush) {
  const child = spawn(binary, ["--data-dir", dataDir, "--app-version", "1.0.2"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const pending = new Map();
  let nextId = 1;
  let stopped = false;
  let buffered = "";

  const settle = (id, answer) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    clearTimeout(entry.timer);
    entry.resolve(answer);
  };

  const handleLine = (line) => {
    if (line.endsWith("\r")) line = line.slice(0, -1);
    let value;
    try {
      value = JSON.parse(line);
    } catch {
      process.stderr.write(`[host] not JSON: ${line}\n`);
      return;
    }
    const isObject = value !== null && typeof value === "object" && !Array.isArray(value);
    if (isObject && Number.isInteger(value.id) && value.id >= 0) {
      // A late reply finds no entry and is dropped, as in the shell.
      if ("error" in value) {
        settle(value.id, { error: typeof value.error === "string" ? value.error : "host error" });
      } else {
        settle(value.id, { result: value.result ?? null });
      }
    } else if (isObject && "event" in value) {
      onPush(value);
    } else {
      process.stderr.write(`[host] ${line}\n`);
    }
  };

  const stop = () => {
    if (stopped) return;
    stopped = true;
    if (buffered) handleLine(buffered);
    buffered = "";
    for (const id of [...pending.keys()]) settle(id, { error: "The host process stopped" });
  };

  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      handleLine(line);
    }
  });
  child.stdout.on("end", stop);
  child.on("exit", stop);
  // A write to a host that has gone fails through the callback below; keep the stream quiet.
  child.stdin.on("error", () => {});

  const exited = new Promise((resolve) => {
    child.once("exit", resolve);
    child.once("error", resolve);
  });

  /** @returns {Promise<{result: unknown} | {error: string}>} */
  function call(method, params) {
    return new Promise((resolve) => {
      const id = nextId++;
      const timer = setTimeout(() => settle(id, { error: "The host did not answer " + method }),
        PASSWORD_METHODS.has(method) ? PASSWORD_DEADLINE_MS : HOST_DEADLINE_MS);
      pending.set(id, { resolve, timer });
      if (stopped || !child.stdin.writable) {
        settle(id, { error: "The host process is not running: " + (stopped ? "the host has exited" : "no input pipe") });
        return;
      }
      child.stdin.write(JSON.stringify({ id, method, params }) + "\n", (error) => {
        if (error) settle(id, { error: "The host process is not running: " + error.message });
      });
    });
  }

  async function close() {
    child.stdin.end();
    const killer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await exited;
    clearTimeout(killer);
    stop();
  }

  const started = new Promise((resolve, reject) => {
    child.once("spawn", resolve);
    child.once("error", reject);
  });

  return { call, close, started };
}

function send(res, status, type, body) {
  res.writeHead(status, {
    "content-type": type,
    "content-security-policy": CSP,
    "x-content-type-options": "nosniff",
    "cache-control": "no-store",
  });
  res.end(body);
}

function sendJson(res, status, value) {
  send(res, status, "application/json", JSON.stringify(value));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error("request too large"));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

/**
 * The file under uiDir that a request path names, or null when the path leaves uiDir or
 * names nothing servable. Works on the raw path so "%2e%2e" and "%2f" cannot slip past.
 */
async function resolveUiFile(uiRoot, rawPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(rawPath);
  } catch {
    return null;
  }
  if (decoded === "/") decoded = "/index.html";
  const relative = decoded.slice(1);
  if (
    !decoded.startsWith("/") ||
    relative === "" ||
    path.isAbsolute(relative) ||
    relative.includes("\0") ||
    relative.includes("\\") ||
    relative.split("/").includes("..")
  ) {
    return null;
  }
  try {
    const file = await realpath(path.join(uiRoot, relative));
    if (!file.startsWith(uiRoot + path.sep)) return null;
    if (!(await stat(file)).isFile()) return null;
    return file;
  } catch {
    return null;
  }
}

/**
 * Starts the real host and the HTTP server in this process.
 * @param {object} [options]
 * @param {number} [options.port] 0 picks a free port
 * @param {string} [options.hostBinary] defaults to $QM_HOST_BINARY, else build/bin/quillmoor-host
 * @param {string} [options.uiDir] defaults to $QM_UI_DIR, else ui/ of this repository
 * @param {Record<string, (params: object) => unknown>} [options.fixture] answers for methods the
 *   host does not know yet ("Unknown method: …"); the host's own answer wins once it has one
 * @returns {Promise<{url: string, dataDir: string, call: (method: string, params?: object) =>
 *   Promise<{result: unknown} | {error: string}>, close: () => Promise<void>}>}
 */
export async function startPreview(options = {}) {
  const port = options.port ?? 0;
  const hostBinary =
    options.hostBinary ?? process.env.QM_HOST_BINARY ?? path.resolve(here, "../../build/bin/quillmoor-host");
  const uiRoot = await realpath(options.uiDir ?? process.env.QM_UI_DIR ?? path.resolve(here, "../../ui"));
  const dataDir = await mkdtemp(path.join(os.tmpdir(), "quillmoor-preview-"));

  const streams = new Set();
  const host = startHost(hostBinary, dataDir, (push) => {
    const frame = `data: ${JSON.stringify(push)}\n\n`;
    for (const res of streams) res.write(frame);
  });
  try {
    await host.started;
  } catch (error) {
    await rm(dataDir, { recursive: true, force: true });
    throw new Error(`cannot start ${hostBinary}: ${error.message}`);
  }

  async function handleRpc(req, res) {
    let request;
    try {
      request = JSON.parse(await readBody(req));
    } catch (error) {
      sendJson(res, 400, { error: "The request is not JSON: " + error.message });
      return;
    }
    if (request === null || typeof request !== "object" || typeof request.method !== "string") {
      sendJson(res, 400, { error: "The request needs a method name" });
      return;
    }
    let answer = await host.call(request.method, request.params ?? {});
    const stand = options.fixture?.[request.method];
    if (stand && String(answer.error ?? "").startsWith("Unknown method")) {
      answer = { result: await stand(request.params ?? {}) };
    }
    sendJson(res, 200, answer);
  }

  function handleEvents(req, res) {
    res.writeHead(200, {
      "content-type": "text/event-stream",
      "cache-control": "no-store",
      "content-security-policy": CSP,
    });
    // A first comment line gets the headers out now, so the page's EventSource opens at once.
    res.write(": connected\n\n");
    streams.add(res);
    req.on("close", () => streams.delete(res));
  }

  async function handleItem(id, res) {
    try {
      send(res, 200, "image/png", await readFile(path.join(dataDir, "items", id + ".png")));
    } catch {
      send(res, 404, "text/plain", "not found");
    }
  }

  async function handleNotePicture(file, res) {
    const type = NOTE_PICTURE_TYPES[file.split(".").pop().toLowerCase()] ?? "image/png";
    try {
      send(res, 200, type, await readFile(path.join(dataDir, "backup-kept", "NoteImages", file)));
    } catch {
      send(res, 404, "text/plain", "not found");
    }
  }

  async function handleStatic(req, res, rawPath) {
    const file = await resolveUiFile(uiRoot, rawPath);
    if (!file) {
      send(res, 404, "text/plain", "not found");
      return;
    }
    const type = MIME[path.extname(file).toLowerCase()] ?? "application/octet-stream";
    send(res, 200, type, req.method === "HEAD" ? undefined : await readFile(file));
  }

  const server = http.createServer((req, res) => {
    const rawPath = req.url.split(/[?#]/, 1)[0];
    const item = ITEM_PATH.exec(rawPath);
    const notePicture = NOTE_PICTURE_PATH.exec(rawPath);
    let work;
    if (rawPath === "/rpc") {
      work = req.method === "POST" ? handleRpc(req, res) : send(res, 405, "text/plain", "POST only");
    } else if (req.method !== "GET" && req.method !== "HEAD") {
      send(res, 405, "text/plain", "GET only");
    } else if (rawPath === "/events") {
      handleEvents(req, res);
    } else if (notePicture) {
      // Before clip pictures, as the scheme does: "notepic-x.png" would pass for a clip id.
      work = handleNotePicture(notePicture[1], res);
    } else if (item) {
      work = handleItem(item[1], res);
    } else if (rawPath.startsWith("/items/")) {
      send(res, 404, "text/plain", "not found");
    } else {
      work = handleStatic(req, res, rawPath);
    }
    Promise.resolve(work).catch((error) => {
      if (!res.headersSent) send(res, 500, "text/plain", error.message);
      else res.destroy();
    });
  });

  // Node closes an idle kept-alive connection after 5 s, racing a client about to reuse it: on a busy
  // machine a route's fetch met that close (ECONNRESET) and its page waited for an answer for ever.
  server.keepAliveTimeout = 120_000;
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });

  let closing;
  async function close() {
    closing ??= (async () => {
      for (const res of streams) res.end();
      streams.clear();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      await host.close();
      await rm(dataDir, { recursive: true, force: true });
    })();
    return closing;
  }

  const call = (method, params = {}) => host.call(method, params);
  return { url: `http://127.0.0.1:${server.address().port}/`, dataDir, call, close };
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const preview = await startPreview({ port: Number(process.argv[2] ?? 0) });
  console.log(`Quillmoor preview at ${preview.url} (data in ${preview.dataDir}); Ctrl+C ends it`);
  const end = () => preview.close().then(() => process.exit(0));
  process.once("SIGINT", end);
  process.once("SIGTERM", end);
}
