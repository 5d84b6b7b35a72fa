/*
 * Supplies two things the shell serves to its pages: the bridge script's text and a MIME type for
 * a file path. The script defines a frozen, non-configurable window.__QUILLMOOR__. Its invoke
 * posts {cmd, args} to the "qm" handler and turns rejections into strings. Its listen keeps
 * handlers per event name under rising ids. Its __dispatch parses the payload text and calls those
 * handlers. mime_for_path picks a type by the path's ending.
 */
#include "app.h"

namespace qm::app {

// Injected at document start into every page of ours. Commands go to the script message handler
// "qm", which answers each message exactly once; events arrive as JSON text through __dispatch.
std::string_view bridge_script() {
  return R"JS((() => {
  if (window.__QUILLMOOR__) return;
  const listeners = new Map();
  let nextListener = 1;
  const port = () => window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
  const reason = (e) => (typeof e === "string" ? e : e && e.message !== undefined ? String(e.message) : String(e));
  const invoke = (cmd, args) => {
    const handler = port();
    if (!handler) return Promise.reject("The shell is not reachable");
    const message = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    return handler.postMessage(message).catch((e) => { throw reason(e); });
  };
  const listen = (name, handler) => {
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(id); });
  };
  const dispatch = (name, payloadText) => {
    const set = listeners.get(name);
    if (!set) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch { return; }
    for (const handler of [...set.values()]) {
      try { handler({ event: name, payload }); } catch (e) { console.error(e); }
    }
  };
  const convertFileSrc = (path, scheme = "asset") => scheme + "://localhost/" + encodeURIComponent(path);
  Object.defineProperty(window, "__QUILLMOOR__", {
    value: Object.freeze({
      core: Object.freeze({ invoke, convertFileSrc }),
      event: Object.freeze({ listen }),
      __dispatch: dispatch,
    }),
    writable: false,
    configurable: false,
  });
})();)JS";
}

std::string_view mime_for_path(std::string_view path) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"}, {".gif", "image/gif"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"}, {".ogg", "audio/ogg"},
  };
  for (const auto& row : kTypes) {
    // The size check keeps substr in range for paths shorter than the ending. Matching is
    // case-sensitive and the first row wins, so "Index.HTML" gets application/octet-stream.
    if (path.size() >= row.ext.size() && path.substr(path.size() - row.ext.size()) == row.ext) return row.mime;
  }
  return "application/octet-stream";
}

}  // namespace qm::app
