// One message window: made hidden on first use, its page loaded once, then shown with each new text
// and hidden again by a timer; a minute after the last message it is given back. No thread waits for
// it.
#include "windows/hud.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "app/window_geometry.h"
#include "desktop/desktop.h"
#include "core/l10n.h"

namespace qm::hud {

std::atomic<uint64_t> hud_counter{0};

namespace {

constexpr std::string_view kTag = "[hud] ";
constexpr std::string_view kEvent = "hud-message";
constexpr auto kShownFor = std::chrono::milliseconds(1450);
// Its web process costs some 60 MB: kept while messages come in a run, given back once they stop.
constexpr auto kKeptFor = std::chrono::seconds(60);

int trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(std::trunc(v));
}

GdkMonitor* monitor_under_pointer(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer != nullptr) {
    int px = 0, py = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) return m;
    }
  }
  return gdk_display_get_primary_monitor(display);
}

// Where the compositor offers layer-shell, an overlay strip on the bottom edge that never takes the
// keyboard: Wayland lets no ordinary window place itself or refuse the focus, and a tiling
// compositor would title and centre it. The compositor centres it on its output.
bool make_overlay(GtkWindow* window) {
  if (!app::is_wayland_display(window)) return false;
  return app::make_layer_surface(window, {.name_space = "quillmoor-message",
                                          .layer = 3,  // OVERLAY
                                          .anchor_left = false,
                                          .anchor_right = false,
                                          .anchor_bottom = true,
                                          .keyboard_mode = 0,  // NONE
                                          .margin_bottom = kLift - kHeight});
}

// UI thread: positions (the pointer may be on another monitor now), shows and lets clicks through.
void place_and_show(const app::App& app, bool overlay) {
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr) return;
  // A window that cannot be resized ignores its default size and falls back to 200 px tall, which
  // without a compositor shows as a dark block and pushes the strip up; the request pins it.
  gtk_widget_set_size_request(GTK_WIDGET(window), kWidth, kHeight);
  // An overlay is placed by its anchor and margin.
  if (GdkMonitor* m = overlay ? nullptr : monitor_under_pointer(gdk_display_get_default())) {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    Point at = hud_origin(double(r.x) * s, double(r.y) * s, double(r.width) * s, double(r.height) * s, s);
    gtk_window_move(window, at.x / s, at.y / s);
  }
  gtk_widget_show(GTK_WIDGET(window));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, nothing, 0, 0);
    cairo_region_destroy(nothing);
  }
}

// Lives on the UI thread but for `made`, which callers read to skip the compositor test.
struct Hud {
  std::atomic<bool> made{false};
  bool composited = true;  // as the window was made
  bool overlay = false;     // a layer-shell surface
  bool loaded = false;
  std::optional<std::string> waiting;  // the newest text that came while the page was loading
  uint64_t shown = 0;                  // the message on screen; only its timer hides the window
};

std::shared_ptr<Hud> hud_of(const app::App& app) { return app.state_or_make<Hud>(); }

void send_text(const app::App& app, const std::string& text) { app.emit_to(kLabel, kEvent, Json{{"text", text}}); }

struct LoadLink {
  app::App app;
  std::shared_ptr<Hud> hud;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* link = static_cast<LoadLink*>(data);
  link->hud->loaded = true;
  if (link->hud->waiting) send_text(link->app, *std::exchange(link->hud->waiting, std::nullopt));
}

// UI thread. The page is loaded once, with the first text in its address; later texts arrive as
// events. A newer message takes the window over and restarts the time it stays.
void show_on_main(const app::App& app, const std::shared_ptr<Hud>& hud, uint64_t n, std::string text,
                  bool composited) {
  if (n < hud->shown) return;
  if (hud->made) composited = hud->composited;
  if (!app.has_window(kLabel)) {
    app::WindowConfig config;
    config.label = std::string(kLabel);
    config.page = hud_page(text, composited);
    config.title = "Quillmoor message";
    config.width = kWidth;
    config.height = kHeight;
    config.centered = false;
    config.visible = false;
    config.decorations = false;
    config.resizable = false;
    config.always_on_top = true;
    config.focusable = false;
    config.focused = false;
    config.skip_taskbar = true;
    config.transparent = composited;
    hud->loaded = false;
    hud->waiting.reset();
    if (auto made = app.create_window(config); !made) return log_line(kTag, made.error().text);
    hud->overlay = make_overlay(app.gtk_window(kLabel));
    if (!composited) {
      GdkRGBA solid{18 / 255.0, 18 / 255.0, 18 / 255.0, 1.0};
      webkit_web_view_set_background_color(app.web_view(kLabel), &solid);
    }
    g_signal_connect_data(app.web_view(kLabel), "load-changed", G_CALLBACK(on_load_changed),
                          new LoadLink{app, hud}, [](gpointer data, GClosure*) { delete static_cast<LoadLink*>(data); },
                          GConnectFlags{});
    hud->composited = composited;
    hud->made = true;
  } else if (hud->loaded) {
    send_text(app, text);
  } else {
    hud->waiting = std::move(text);
  }
  hud->shown = n;
  // After the text's event, so the page has its new text before the window maps.
  app.run_on_main([app, overlay = hud->overlay] { place_and_show(app, overlay); });
  app.spawn_after(kShownFor, [app, hud, n] {
    app.run_on_main([app, hud, n] {
      if (hud->shown == n && app.has_window(kLabel)) app.hide_window(kLabel);
    });
  });
  app.spawn_after(kShownFor + kKeptFor, [app, hud, n] {
    app.run_on_main([app, hud, n] {
      if (hud->shown != n || !app.has_window(kLabel) || app.window_visible(kLabel)) return;
      app.destroy_window(kLabel);
    });
  });
}

}  // namespace

void show_hud_message(const app::App& app, std::string text) {
  uint64_t n = hud_counter.fetch_add(1) + 1;
  auto hud = hud_of(app);
  // The look is chosen once, when the window is made.
  bool composited = hud->made ? true : desktop::is_composited();
  if (!app.run_on_main([app, hud, n, text = std::move(text), composited]() mutable {
        show_on_main(app, hud, n, std::move(text), composited);
      })) {
    log_line(kTag, "there is no display to show it on");
  }
}

void say_copied(const app::App& app) { show_hud_message(app, l10n::tr("Copied. Press Ctrl V to paste")); }

void say_copied_clears(const app::App& app) {
  show_hud_message(app, l10n::tr("Copied, clears in 60 s. Press Ctrl V to paste"));
}

std::string clip_preview_text(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t ws = l10n::white_space_at(text.substr(i))) {
      pending_space = !joined.empty();
      i += ws;
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    size_t len = decode_utf8_at(text, i).length;
    joined.append(text.substr(i, len));
    i += len;
  }
  size_t end = 0;
  for (int count = 0; end < joined.size() && count < 24; ++count) end += decode_utf8_at(joined, end).length;
  return joined.substr(0, end);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string hud_page(std::string_view text, bool composited) {
  return std::string("hud.html") + (composited ? "" : "?solid") + "#" + percent_encode(text);
}

Point hud_origin(double monitor_x, double monitor_y, double width, double height, double scale) {
  int left = trunc_i32(width / 2 - kWidth * scale / 2);
  int top = trunc_i32(kLift * scale);
  return {trunc_i32(monitor_x) + left, trunc_i32(monitor_y + height) - top};
}

}  // namespace qm::hud
