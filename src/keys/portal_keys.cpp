// Global shortcuts through org.freedesktop.portal.GlobalShortcuts.
//
// Each portal request answers through a Response signal on a Request object whose path we know in
// advance (our unique name and the handle token), so we subscribe before calling. The calling worker
// waits on a main context of its own, and never longer than kPortalWait: a consent dialog the user
// leaves open must not hold the set-up strand (and every later registration) forever. Activations
// are delivered on the default main context, the UI thread's.
#include "keys/portal_keys.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "keys/actions.h"
#include "desktop/desktop.h"
#include "link/l10n.h"

namespace qm::portal {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kPortalWait = 20s;
constexpr std::string_view kTag = "[hotkeys] ";
constexpr int kCallTimeoutMs = 5000;

using Variant = Owned<GVariant, g_variant_unref>;

struct Session {
  GDBusConnection* bus = nullptr;  // a reference
  std::string path;
  guint activated = 0;
};

std::mutex slot_mutex;
std::optional<Session> slot;  // guarded by slot_mutex

std::string next_token() {
  static std::atomic<unsigned> counter{0};
  return "quillmoor" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// The Request path the portal will use for this token.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kObject) + "/request/" + sender + "/" + token;
}

struct Waiting {
  bool done = false;
  guint32 response = 2;
  Variant results;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                 gpointer data) noexcept {
  auto* w = static_cast<Waiting*>(data);
  if (w->done || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &w->response, &results);
  w->results.reset(results);
  w->done = true;
}

// Calls a portal method that answers through a Request, and waits (bounded) for the Response.
// Runs with this thread's own main context pushed.
std::optional<Waiting> request(GDBusConnection* bus, GMainContext* context, const char* method, GVariant* args,
                               const std::string& token) {
  Waiting w;
  const std::string path = request_path(bus, token);
  guint sub = g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.portal.Request", "Response",
                                                 path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &w,
                                                 nullptr);
  Variant reply(g_dbus_connection_call_sync(bus, kBusName, kObject, kShortcuts, method, args, G_VARIANT_TYPE("(o)"),
                                            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + kPortalWait;
  while (reply && !w.done && std::chrono::steady_clock::now() < deadline) {
    GSource* tick = g_timeout_source_new(100);  // wakes the loop to look at the deadline
    g_source_set_callback(tick, [](gpointer) noexcept { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_dbus_connection_signal_unsubscribe(bus, sub);
  while (g_main_context_iteration(context, FALSE)) {
  }
  if (reply && !w.done) {
    // Nobody answered in time: withdraw the request so a late consent binds nothing.
    g_dbus_connection_call(bus, kBusName, path.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }
  if (!reply || !w.done) return std::nullopt;
  return w;
}

void close_session_call(GDBusConnection* bus, const std::string& path) {
  Variant ignored(g_dbus_connection_call_sync(bus, kBusName, path.c_str(), "org.freedesktop.portal.Session", "Close",
                                              nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              nullptr));
}

struct ActivationLink {
  app::App app;
};

void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                  gpointer data) noexcept {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* id = nullptr;
  g_variant_get_child(params, 1, "&s", &id);
  run_activated(static_cast<ActivationLink*>(data)->app, id);
}

void free_link(gpointer data) noexcept { delete static_cast<ActivationLink*>(data); }

GVariant* shortcut_list(const app::App& app, const std::vector<hotkeys::Setting>& records) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& r : records) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "description", g_variant_new_string(l10n::tr(app, r.title).c_str()));
    if (auto combo = hotkeys::effective_combo(r)) {
      if (auto trigger = portal_trigger(*combo)) {
        g_variant_builder_add(&options, "{sv}", "preferred_trigger", g_variant_new_string(trigger->c_str()));
      }
    }
    g_variant_builder_add(&list, "(sa{sv})", r.action.c_str(), &options);
  }
  return g_variant_builder_end(&list);
}

GVariant* token_options(const std::string& token, const char* session_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (session_token) g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token));
  return g_variant_builder_end(&options);
}

// CreateSession then BindShortcuts; the session path when the portal bound at least one shortcut.
std::optional<std::string> open_and_bind(const app::App& app, GDBusConnection* bus, GMainContext* context,
                                         const std::vector<hotkeys::Setting>& records) {
  Variant ignored(g_dbus_connection_call_sync(
      bus, kBusName, kObject, "org.freedesktop.host.portal.Registry", "Register",
      g_variant_new("(sa{sv})", std::string(desktop::kIdentifier).c_str(), nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, nullptr));
  const std::string create_token = next_token();
  const std::string session_token = next_token();
  auto created = request(bus, context, "CreateSession",
                         g_variant_new("(@a{sv})", token_options(create_token, session_token.c_str())), create_token);
  if (!created || created->response != 0) return std::nullopt;
  // The handle is documented as a string; some portals send an object path.
  Variant handle(created->results ? g_variant_lookup_value(created->results.get(), "session_handle", nullptr) : nullptr);
  if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return std::nullopt;
  const std::string session_path = g_variant_get_string(handle.get(), nullptr);
  if (!g_variant_is_object_path(session_path.c_str())) return std::nullopt;
  const std::string bind_token = next_token();
  auto bound = request(bus, context, "BindShortcuts",
                       g_variant_new("(o@a(sa{sv})s@a{sv})", session_path.c_str(), shortcut_list(app, records), "",
                                     token_options(bind_token, nullptr)),
                       bind_token);
  if (!bound) {
    close_session_call(bus, session_path);
    return std::nullopt;
  }
  Variant shortcuts(bound->results ? g_variant_lookup_value(bound->results.get(), "shortcuts", nullptr) : nullptr);
  const bool any = shortcuts && g_variant_is_container(shortcuts.get()) && g_variant_n_children(shortcuts.get()) > 0;
  if (bound->response != 0 || !any) {
    close_session_call(bus, session_path);
    return std::nullopt;
  }
  return session_path;
}

}  // namespace

std::optional<std::string> portal_trigger(std::string_view combo) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t plus = combo.find('+', start);
    std::string piece(combo.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    for (char& c : piece) c = static_cast<char>(g_ascii_tolower(c));
    pieces.push_back(piece);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string out;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto& p = pieces[i];
    if (p == "ctrl" || p == "control") out += "CTRL+";
    else if (p == "alt") out += "ALT+";
    else if (p == "shift") out += "SHIFT+";
    else if (p == "super" || p == "meta" || p == "cmd" || p == "win") out += "LOGO+";
    else return std::nullopt;
  }
  std::string key = pieces.back();
  if (key != "space" && key.size() >= 2 && key[0] == 'f') {
    for (char& c : key) c = static_cast<char>(g_ascii_toupper(c));
  }
  return out + key;
}

bool register_portal_shortcuts(const app::App& app, const std::vector<hotkeys::Setting>& records) {
  close_portal_session();
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto session = open_and_bind(app, bus, context, records);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!session) {
    g_object_unref(bus);
    return false;
  }
  // Subscribed with no context pushed: activations arrive on the default (UI) main context.
  guint activated = g_dbus_connection_signal_subscribe(bus, nullptr, kShortcuts, "Activated", kObject, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_activated,
                                                       new ActivationLink{app}, free_link);
  std::lock_guard lock(slot_mutex);
  slot = Session{bus, *session, activated};
  return true;
}

void run_activated(const app::App& app, const char* id) noexcept {
  try {
    actions::run_named_action(app, id ? id : "");
  } catch (...) {
    // Not the reason: it can quote what the action worked on.
    log_line(kTag, "a portal shortcut's action failed");
  }
}

void close_portal_session() {
  std::optional<Session> taken;
  {
    std::lock_guard lock(slot_mutex);
    taken.swap(slot);
  }
  if (!taken) return;
  g_dbus_connection_signal_unsubscribe(taken->bus, taken->activated);
  close_session_call(taken->bus, taken->path);
  g_object_unref(taken->bus);
}

}  // namespace qm::portal
