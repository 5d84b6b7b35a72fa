// Portal reads are asynchronous GDBus calls made on the UI thread, so their answers come back there
// and no worker waits; a pool timer answers the fallback when the bus or the portal is too slow.
#include "desktop/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace qm::appearance {

namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";

using Variant = Owned<GVariant, g_variant_unref>;
using Got = std::move_only_function<void(GVariant* value)>;  // nullptr: no value
using WithBus = std::move_only_function<void(GDBusConnection* bus)>;  // nullptr: no bus

// One command's answer: the reads fill it in, and it is sent once, when the last read is in or at
// the deadline, whichever comes first.
class Ask {
 public:
  Ask(Json fallback, int reads, Answer done) : value_(std::move(fallback)), left_(reads), done_(std::move(done)) {}

  void update(const std::function<void(Json&)>& fill) {
    std::unique_lock lock(mutex_);
    if (!done_) return;
    fill(value_);
    if (--left_ > 0) return;
    lock.unlock();
    finish();
  }

  void finish() {
    Answer done;
    Json value;
    {
      std::lock_guard lock(mutex_);
      done = std::move(done_);
      done_ = nullptr;
      value = value_;
    }
    if (done) done(std::move(value));
  }

 private:
  std::mutex mutex_;
  Json value_;
  int left_;
  Answer done_;
};

// UI thread only. The session bus is a singleton that closes with its last reference: kept here, it
// also keeps the SettingChanged subscription alive, and a focus does not connect anew.
GDBusConnection* held_bus = nullptr;

void with_session_bus(WithBus then) {
  if (held_bus != nullptr && !g_dbus_connection_is_closed(held_bus)) return then(held_bus);
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<WithBus> then(static_cast<WithBus*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus != nullptr) {
          if (held_bus != nullptr) g_object_unref(held_bus);
          held_bus = bus;
        }
        (*then)(bus);
      },
      new WithBus(std::move(then)));
}

void read_setting(GDBusConnection* bus, const char* key, Got got) {
  g_dbus_connection_call(
      bus, kBusName, kObject, kSettings, "Read", g_variant_new("(ss)", kNamespace, key), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kPortalTimeout.count()), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Got> got(static_cast<Got*>(data));
        // A missing key (NotFound), a missing portal and the time-out all end here as no value.
        Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!reply) return (*got)(nullptr);
        Variant value(g_variant_get_child_value(reply.get(), 0));
        Variant inner(unwrap(value.get()));
        (*got)(inner.get());
      },
      new Got(std::move(got)));
}

bool animations_enabled() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return true;
  gboolean on = TRUE;
  g_object_get(settings, "gtk-enable-animations", &on, nullptr);
  return on == TRUE;
}

// Starts `reads` on the UI thread with the session bus; the fallback goes out when that fails.
void ask_portal(const app::App& app, const std::shared_ptr<Ask>& ask, std::move_only_function<void(GDBusConnection*)> reads) {
  app.spawn_after(kAnswerDeadline, [ask] { ask->finish(); });
  const bool queued = app.run_on_main([ask, reads = std::move(reads)]() mutable {
    with_session_bus([ask, reads = std::move(reads)](GDBusConnection* bus) mutable {
      if (bus == nullptr) return ask->finish();
      reads(bus);
    });
  });
  if (!queued) ask->finish();
}

// The wish for dark: 1 prefers dark, 2 light, anything else leaves GTK's own setting.
void apply_color_scheme(GVariant* value, gboolean own) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean dark = own;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const uint32_t scheme = g_variant_get_uint32(value);
    if (scheme == 1) dark = TRUE;
    if (scheme == 2) dark = FALSE;
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace

GVariant* unwrap(GVariant* value) {
  if (value == nullptr) return nullptr;
  GVariant* held = g_variant_ref(value);
  while (g_variant_is_of_type(held, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(held);
    g_variant_unref(held);
    held = inner;
  }
  return held;
}

bool is_one(GVariant* value) {
  if (value == nullptr) return false;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value) == 1;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value) == 1;
  return false;
}

std::optional<std::string> accent_text(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("(ddd)"))) return std::nullopt;
  double channels[3];
  g_variant_get(value, "(ddd)", &channels[0], &channels[1], &channels[2]);
  std::string text = "#";
  for (double c : channels) {
    // Outside 0 to 1 is the portal's "no preference" (-1); NaN fails both tests too.
    if (!(c >= 0.0 && c <= 1.0)) return std::nullopt;
    const long byte = std::clamp(std::lround(c * 255.0), 0L, 255L);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02lx", byte);
    text += digits;
  }
  return text;
}

void system_prefs(const app::App& app, Answer done) {
  // Three parts: GTK's animations and the two portal keys.
  auto ask = std::make_shared<Ask>(Json{{"moreContrast", false}, {"reducedMotion", false}}, 3, std::move(done));
  ask_portal(app, ask, [ask](GDBusConnection* bus) {
    const bool animations = animations_enabled();
    ask->update([&](Json& v) { v["reducedMotion"] = v["reducedMotion"].get<bool>() || !animations; });
    read_setting(bus, "contrast", [ask](GVariant* value) {
      const bool more = is_one(value);
      ask->update([&](Json& v) { v["moreContrast"] = more; });
    });
    read_setting(bus, "reduced-motion", [ask](GVariant* value) {
      const bool reduced = is_one(value);
      ask->update([&](Json& v) { v["reducedMotion"] = v["reducedMotion"].get<bool>() || reduced; });
    });
  });
}

void system_accent(const app::App& app, Answer done) {
  auto ask = std::make_shared<Ask>(Json(nullptr), 1, std::move(done));
  ask_portal(app, ask, [ask](GDBusConnection* bus) {
    read_setting(bus, "accent-color", [ask](GVariant* value) {
      auto text = accent_text(value);
      ask->update([&](Json& v) { v = text ? Json(*text) : Json(nullptr); });
    });
  });
}

void follow_color_scheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean own = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
  with_session_bus([own](GDBusConnection* bus) {
    if (bus == nullptr) return;
    // Held for the life of the process, as the bus is.
    g_dbus_connection_signal_subscribe(
        bus, kBusName, kSettings, "SettingChanged", kObject, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer own) {
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
          const char* key = nullptr;
          g_variant_get_child(params, 1, "&s", &key);
          if (g_strcmp0(key, "color-scheme") != 0) return;
          Variant value(g_variant_get_child_value(params, 2));
          Variant inner(unwrap(value.get()));
          apply_color_scheme(inner.get(), GPOINTER_TO_INT(own));
        },
        GINT_TO_POINTER(own), nullptr);
    read_setting(bus, "color-scheme", [own](GVariant* value) {
      if (value != nullptr) apply_color_scheme(value, own);
    });
  });
}

}  // namespace qm::appearance
