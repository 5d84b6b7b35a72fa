// One message window: made hidden on first use, its page loaded once, then shown with each new text
// and hidden again by a timer; a minute after the last message it is given back. No thread waits for
// it.
#include "windows/hud.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "app/window_geometry.h"
#include "desktop/desktop.h"
#include "link/l10n.h"

namespace qm::hud {

std::atomic<uint64_t> hud_counter{0};

namespace {

constexpr std::string_view kTag = "[hud] ";
constexpr std::string_view kEvent = "hud-message";
// How long the page may take to say how tall its text is before the window shows anyway.
constexpr auto kMeasureDeadline = std::chrono::milliseconds(1000);
// The window height the page's text asks for in a window `width` wide (the page's own measure, in CSS
// pixels), once its font has come: measured in the fallback font, the text may wrap differently.
constexpr std::string_view kMeasure =
    "await document.fonts.ready; return typeof quillmoorHudHeight === 'function' ? quillmoorHudHeight(width) : null;";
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

// UI thread: sizes and positions (the pointer may be on another monitor now), shows and lets clicks
// through.
void place_and_show(const app::App& app, bool overlay, int height) {
  GtkWindow* window = app.gtk_window(kLabel);
  if (window == nullptr) return;
  // A window that cannot be resized ignores its default size and falls back to 200 px tall, which
  // without a compositor shows as a dark block and pushes the strip up; the request pins it.
  gtk_widget_set_size_request(GTK_WIDGET(window), kWidth, height);
  gtk_window_resize(window, kWidth, height);
  // An overlay is placed by its anchor and margin, and grows upwards from its bottom edge.
  if (GdkMonitor* m = overlay ? nullptr : monitor_under_pointer(gdk_display_get_default())) {
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    Point at =
        hud_origin(double(r.x) * s, double(r.y) * s, double(r.width) * s, double(r.height) * s, s, height);
    gtk_window_move(window, at.x / s, at.y / s);
  }
  gtk_widget_show(GTK_WIDGET(window));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, nothing, 0, 0);
    cairo_region_destroy(nothing);
  }
}

struct Message {
  std::string text;
  std::chrono::milliseconds shown;
};

// Lives on the UI thread but for `made`, which callers read to skip the compositor test.
struct Hud {
  std::atomic<bool> made{false};
  bool composited = true;  // as the window was made
  bool overlay = false;     // a layer-shell surface
  bool loaded = false;
  std::optional<Message> waiting;  // the newest message that came while the page was loading
  uint64_t shown = 0;              // the message on screen; only its timer hides the window
  std::chrono::milliseconds shown_for{0};  // how long that one stays
  uint64_t placed = 0;             // the last message whose window was put on screen
  int height = kHeight;            // the window's height for its text
};

std::shared_ptr<Hud> hud_of(const app::App& app) { return app.state_or_make<Hud>(); }

void send_text(const app::App& app, const Message& message) {
  app.emit_to(kLabel, kEvent, Json{{"text", message.text}, {"ms", message.shown.count()}});
}

// UI thread. Shows message n once the page has said how tall its text is (or at the size the window
// has, when no answer comes in time); a later answer still fits the window to it. The time it stays
// counts from when it shows.
void show_measured(const app::App& app, const std::shared_ptr<Hud>& hud, uint64_t n, std::optional<double> asked) {
  if (hud->shown != n || !app.has_window(kLabel)) return;
  if (asked) hud->height = window_height_for(*asked);
  if (hud->placed == n) {
    if (asked && app.window_visible(kLabel)) place_and_show(app, hud->overlay, hud->height);
    return;
  }
  hud->placed = n;
  place_and_show(app, hud->overlay, hud->height);
  app.spawn_after(hud->shown_for, [app, hud, n] {
    app.run_on_main([app, hud, n] {
      if (hud->shown == n && app.has_window(kLabel)) app.hide_window(kLabel);
    });
  });
  app.spawn_after(hud->shown_for + kKeptFor, [app, hud, n] {
    app.run_on_main([app, hud, n] {
      if (hud->shown != n || !app.has_window(kLabel) || app.window_visible(kLabel)) return;
      app.destroy_window(kLabel);
    });
  });
}

struct Measure {
  app::App app;
  std::shared_ptr<Hud> hud;
  uint64_t n;
};

void on_measured(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Measure> measure(static_cast<Measure*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<double> asked;
  if (value != nullptr && jsc_value_is_number(value)) asked = jsc_value_to_double(value);
  if (error != nullptr) {
    log_line(kTag, std::string("measuring the text: ") + error->message);
    g_error_free(error);
  }
  if (value != nullptr) g_object_unref(value);
  show_measured(measure->app, measure->hud, measure->n, asked);
}

// After the text's event (handed to the UI thread before this), so the page measures the new text.
void fit_then_show(const app::App& app, const std::shared_ptr<Hud>& hud, uint64_t n) {
  app.run_on_main([app, hud, n] {
    WebKitWebView* view = app.web_view(kLabel);
    if (view == nullptr || hud->shown != n) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "width", "i", kWidth);
    webkit_web_view_call_async_javascript_function(view, kMeasure.data(), static_cast<gssize>(kMeasure.size()),
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   on_measured, new Measure{app, hud, n});
  });
  app.spawn_after(kMeasureDeadline, [app, hud, n] {
    app.run_on_main([app, hud, n] { show_measured(app, hud, n, std::nullopt); });
  });
}

struct LoadLink {
  app::App app;
  std::shared_ptr<Hud> hud;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* link = static_cast<LoadLink*>(data);
  link->hud->loaded = true;
  if (link->hud->waiting) send_text(link->app, *std::exchange(link->hud->waiting, std::nullopt));
  fit_then_show(link->app, link->hud, link->hud->shown);
}

// UI thread. The page is loaded once, with the first text in its address; later texts arrive as
// events. A newer message takes the window over and restarts the time it stays.
void show_on_main(const app::App& app, const std::shared_ptr<Hud>& hud, uint64_t n, std::string text,
                  bool composited) {
  if (n < hud->shown) return;
  if (hud->made) composited = hud->composited;
  const auto shown = shown_for(text);
  hud->shown = n;
  hud->shown_for = shown;
  // Until the page has measured this text; the usual size when no answer comes in time.
  hud->height = kHeight;
  if (!app.has_window(kLabel)) {
    app::WindowConfig config;
    config.label = std::string(kLabel);
    config.page = hud_page(text, composited, shown);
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
    // The page measures its text once it has loaded; a page slow to load still shows in time.
    app.spawn_after(kMeasureDeadline, [app, hud, n] {
      app.run_on_main([app, hud, n] { show_measured(app, hud, n, std::nullopt); });
    });
  } else if (hud->loaded) {
    send_text(app, {std::move(text), shown});
    fit_then_show(app, hud, n);
  } else {
    hud->waiting = Message{std::move(text), shown};
    app.spawn_after(kMeasureDeadline, [app, hud, n] {
      app.run_on_main([app, hud, n] { show_measured(app, hud, n, std::nullopt); });
    });
  }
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

void say_copied(const app::App& app) { show_hud_message(app, l10n::tr(app, "Copied. Press Ctrl V to paste")); }

void say_copied_clears(const app::App& app) {
  show_hud_message(app, l10n::tr(app, "Copied, clears in 60 s. Press Ctrl V to paste"));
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

std::string hud_page(std::string_view text, bool composited, std::chrono::milliseconds shown) {
  return std::string("hud.html") + (composited ? "?" : "?solid&") + "ms=" + std::to_string(shown.count()) + "#" +
         percent_encode(text);
}

Point hud_origin(double monitor_x, double monitor_y, double width, double height, double scale, int window_height) {
  int left = trunc_i32(width / 2 - kWidth * scale / 2);
  int top = trunc_i32((kLift + std::max(0, window_height - kHeight)) * scale);
  return {trunc_i32(monitor_x) + left, trunc_i32(monitor_y + height) - top};
}

int window_height_for(double asked) {
  if (std::isnan(asked) || asked <= kHeight) return kHeight;
  if (asked >= kMaxHeight) return kMaxHeight;
  return static_cast<int>(std::ceil(asked));
}

namespace {

// Ideographs and kana: scripts written without spaces between words (Hangul has them).
bool dense_script(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

}  // namespace

std::chrono::milliseconds shown_for(std::string_view text) {
  constexpr int kBaseMs = 1000, kPerWordMs = 250, kFloorMs = 1450, kCapMs = 10000;
  constexpr int kWordLength = 10, kDenseWeight = 5;
  long words = 0;
  int piece = 0;  // weighted characters of the piece being read
  auto end_piece = [&] {
    words += (piece + kWordLength - 1) / kWordLength;
    piece = 0;
  };
  for (size_t i = 0; i < text.size();) {
    if (size_t ws = l10n::white_space_at(text.substr(i))) {
      end_piece();
      i += ws;
      continue;
    }
    CodePoint c = decode_utf8_at(text, i);
    piece += dense_script(c.value) ? kDenseWeight : 1;
    i += c.length;
    if (words + piece / kWordLength > kCapMs / kPerWordMs) break;  // past the cap already
  }
  end_piece();
  const long ms = std::clamp<long>(kBaseMs + kPerWordMs * words, kFloorMs, kCapMs);
  return std::chrono::milliseconds(ms);
}

std::string readable_paths(std::string_view text, std::string_view home) {
  constexpr size_t kLongPath = 60;
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  const bool home_usable = home.size() > 1 && home.starts_with('/');
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const bool starts_path =
        text[i] == '/' && (i == 0 || l10n::white_space_at(text.substr(i - 1, 1)) != 0 ||
                           std::string_view("(\"'").find(text[i - 1]) != std::string_view::npos ||
                           (i >= 3 && (text.substr(i - 3, 3) == "\xE2\x80\x9C" || text.substr(i - 3, 3) == "\xE2\x80\x98")));
    if (!starts_path) {
      out += text[i++];
      continue;
    }
    // The home folder may hold spaces; the rest of the path runs to the next white space.
    std::string path;
    size_t rest = i;
    if (home_usable && text.substr(i).starts_with(home) &&
        (i + home.size() == text.size() || text[i + home.size()] == '/' ||
         l10n::white_space_at(text.substr(i + home.size())) != 0)) {
      path = "~";
      rest = i + home.size();
    }
    size_t end = rest;
    while (end < text.size() && l10n::white_space_at(text.substr(end)) == 0) end += decode_utf8_at(text, end).length;
    path += text.substr(rest, end - rest);
    // Closing punctuation and quotes belong to the sentence.
    std::string tail;
    for (bool more = true; more && path.size() > 1;) {
      more = false;
      for (std::string_view mark : {".", ",", ":", ";", ")", "\"", "'", "\xE2\x80\x9D", "\xE2\x80\x99"}) {
        if (path.size() > mark.size() && path.ends_with(mark)) {
          tail.insert(0, mark);
          path.resize(path.size() - mark.size());
          more = true;
          break;
        }
      }
    }
    if (path.size() > kLongPath) {
      // Start ("~" or "/first"), then "…", then the last two parts.
      size_t first = path.find('/', path.front() == '/' ? 1 : 0);
      size_t last = path.rfind('/');
      size_t second_last = last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
      if (first != std::string::npos && second_last != std::string::npos && second_last > first) {
        path = path.substr(0, first) + "/\xE2\x80\xA6" + path.substr(second_last);
      }
    }
    out += path;
    out += tail;
    i = end;
  }
  return out;
}

}  // namespace qm::hud
