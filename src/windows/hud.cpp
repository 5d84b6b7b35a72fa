// Each message is one short-lived thread: build the window on the UI thread, wait, destroy it.
// The counter is the only shared state; message n removes window n-1 only.
#include "windows/hud.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "desktop/desktop.h"
#include "core/l10n.h"

namespace qm::hud {

std::atomic<uint64_t> hud_counter{0};

namespace {

constexpr std::string_view kTag = "[hud] ";
constexpr auto kShownFor = std::chrono::milliseconds(1450);

int trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(std::trunc(v));
}

std::string label_of(uint64_t n) { return "hud-" + std::to_string(n); }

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

// UI thread: positions, shows and lets clicks through.
void place_and_show(const app::App& app, const std::string& label, bool composited) {
  GtkWindow* window = app.gtk_window(label);
  if (window == nullptr) return;
  // A window that cannot be resized ignores its default size and falls back to 200 px tall, which
  // without a compositor shows as a dark block and pushes the strip up; the request pins it.
  gtk_widget_set_size_request(GTK_WIDGET(window), kWidth, kHeight);
  if (!composited) {
    GdkRGBA solid{18 / 255.0, 18 / 255.0, 18 / 255.0, 1.0};
    if (WebKitWebView* view = app.web_view(label)) webkit_web_view_set_background_color(view, &solid);
  }
  if (GdkMonitor* m = monitor_under_pointer(gdk_display_get_default())) {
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

void run_hud_window(app::App app, std::string text) {
  uint64_t n = hud_counter.fetch_add(1) + 1;
  std::string label = label_of(n);
  bool composited = desktop::is_composited();
  app::WindowConfig config;
  config.label = label;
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

  std::optional<Error> failed;
  bool ran = app.run_on_main_wait([&] {
    if (n > 1 && app.has_window(label_of(n - 1))) app.destroy_window(label_of(n - 1));
    if (auto made = app.create_window(config); !made) {
      failed = made.error();
      return;
    }
    place_and_show(app, label, composited);
  });
  if (!ran) failed = Error{"there is no display to show it on"};
  if (failed) {
    log_line(kTag, failed->text);
    return;
  }
  std::this_thread::sleep_for(kShownFor);
  app.run_on_main([app, label] {
    if (app.has_window(label)) app.destroy_window(label);
  });
}

}  // namespace

void show_hud_message(const app::App& app, std::string text) {
  std::thread(run_hud_window, app, std::move(text)).detach();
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
