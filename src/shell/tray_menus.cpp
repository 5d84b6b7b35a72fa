// The tray's three state submenus: Pause Capture, Paste Stack and Clipboard Slots.
//
// Entries are computed from the host's answers first and then swapped in whole on the UI thread
// (app::replace_menu), so a menu never mixes the items of two rebuilds. Rebuilds take turns on one
// strand that keeps only the newest waiting request: an older answer can never land after a newer one.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "app/strand.h"
#include "link/host.h"
#include "keys/hotkeys.h"
#include "link/l10n.h"
#include "shell/tray.h"

namespace qm::tray {

namespace {

constexpr std::string_view kTag = "[tray] ";

using Entry = app::MenuEntry;
using Kind = app::MenuEntry::Kind;

Entry make(Kind kind, std::string id, std::string text) {
  Entry e;
  e.kind = kind;
  e.id = std::move(id);
  e.text = std::move(text);
  return e;
}
Entry disabled(std::string text) { return make(Kind::disabled, "", std::move(text)); }
Entry separator() { return make(Kind::separator, "", ""); }
Entry item(std::string id, std::string text) { return make(Kind::item, std::move(id), std::move(text)); }

bool is_true(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void log_failure(const Result<void>& done) {
  if (!done) log_line(kTag, done.error().text);
}

app::MenuClick click_handler(const app::App& app) {
  return [app](const std::string& id) { dispatch_tray_menu_item(app, id); };
}

// Past the minute so the new label is already due when the refresh reads the clock.
constexpr double kRefreshMarginMs = 250;

// Tests shorten the wait between refreshes (QM_TRAY_REFRESH_MS); the rule for when a timer exists stays.
std::optional<std::chrono::milliseconds> refresh_period_override() {
  static const auto period = []() -> std::optional<std::chrono::milliseconds> {
    const char* text = std::getenv("QM_TRAY_REFRESH_MS");
    auto value = text ? parse_menu_number(text) : std::nullopt;
    if (!value || *value == 0 || *value > 3'600'000) return std::nullopt;
    return std::chrono::milliseconds(*value);
  }();
  return period;
}

void queue_rebuild(const app::App& app);

// One-shot: the refresh rebuilds the Pause submenu alone (one host call, one menu sent to the panel
// each minute), and that rebuild schedules the next one. A whole rebuild asked for and not yet begun
// stays whole: the refresh takes its place on the strand but not its work.
gboolean on_pause_refresh(gpointer data) noexcept {
  const auto& app = *static_cast<const app::App*>(data);
  if (auto refresh = app.state<PauseRefresh>()) refresh->source = 0;
  queue_rebuild(app);
  return G_SOURCE_REMOVE;
}

void schedule_pause_refresh(const app::App& app, std::optional<std::chrono::milliseconds> delay) {
  auto refresh = app.state<PauseRefresh>();
  if (!refresh) return;
  if (delay) delay = refresh_period_override().value_or(*delay);
  app.run_on_main_wait([&] {
    if (refresh->source != 0) g_source_remove(refresh->source);
    refresh->source = 0;
    if (!delay) return;
    refresh->source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay->count()), on_pause_refresh,
                                         new app::App(app), [](gpointer p) noexcept { delete static_cast<app::App*>(p); });
  });
}

}  // namespace

std::string one_line_preview(std::string_view text, size_t n) {
  std::string out;
  size_t count = 0;
  bool pending_space = false;
  for (size_t i = 0; i < text.size() && count < n;) {
    const CodePoint next = decode_utf8_at(text, i);
    if (is_white_space(next.value)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
        if (++count == n) break;
      }
      // A menu label must be valid UTF-8.
      out.append(next.invalid() ? kReplacementCharacter : text.substr(i, next.length));
      ++count;
    }
    i += next.length;
  }
  return out;
}

std::optional<uint64_t> parse_menu_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string resume_span(const app::App& app, double w) {
  if (!(w > 0)) w = 0;
  if (w >= 3600) {
    const auto s = static_cast<uint64_t>(w);
    const uint64_t h = s / 3600, r = s - 3600 * h, m = r / 60;
    if (r >= 60) return l10n::tr_args(app, "in %@h %@m", {std::to_string(h), std::to_string(m)});
    return l10n::tr_args(app, "in %@h", {std::to_string(h)});
  }
  const auto m = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(w / 60)));
  return l10n::tr_args(app, "in %@m", {std::to_string(m)});
}

std::vector<Entry> pause_entries(const app::App& app, const Json& settings, double now) {
  std::vector<Entry> out;
  if (!settings.is_object()) return out;  // no answer is no state: not "not paused"
  if (is_true(settings, "capturePaused")) {
    std::string status = l10n::tr(app, "Capture paused");
    auto until = settings.find("pausedUntilMs");
    if (until != settings.end() && until->is_number()) {
      status = l10n::tr_args(app, "Paused · resumes %@", {resume_span(app, (until->get<double>() - now) / 1000)});
    }
    out = {disabled(status), separator(), item("pause:resume", l10n::tr(app, "Resume Capture"))};
    return out;
  }
  out = {item("pause:on", l10n::tr(app, "Pause")), separator()};
  static constexpr std::pair<int, std::string_view> kPresets[] = {
      {15, en("Pause for 15m")}, {30, en("Pause for 30m")}, {60, en("Pause for 1h")}, {180, en("Pause for 3h")},
      {480, en("Pause for 8h")}};
  for (auto [minutes, text] : kPresets) out.push_back(item("pause:" + std::to_string(minutes), l10n::tr(app, text)));
  return out;
}

std::vector<Entry> stack_entries(const app::App& app, const Json& stack, const std::optional<std::string>& label) {
  if (!stack.is_object()) return {};  // no answer is not an empty stack
  const bool collecting = is_true(stack, "collecting");
  std::vector<Entry> out = {
      disabled(label ? l10n::tr_args(app, "Collect copies, then paste them one by one with %@", {*label})
                     : l10n::tr(app, "Collect copies, then paste them one by one from the drawer")),
      separator(),
      item("stack:collect", l10n::tr(app, collecting ? "Stop collecting" : "Start collecting")),
      item("stack:order",
           l10n::tr(app, text_of(stack, "order") == "fifo" ? "Order: Queue (oldest first)" : "Order: Stack (newest first)")),
  };
  std::vector<std::string> texts;
  if (stack.is_object()) {
    if (auto items = stack.find("items"); items != stack.end() && items->is_array()) {
      for (const auto& it : *items) {
        if (auto text = text_of(it, "text")) texts.push_back(*text);
      }
    }
  }
  if (texts.empty()) {
    if (collecting) out.push_back(disabled(l10n::tr(app, "Collecting, copy something")));
    return out;
  }
  out.push_back(separator());
  out.push_back(disabled(label ? l10n::tr_args(app, "Next to paste (%@):", {*label}) : l10n::tr(app, "Next to paste:")));
  for (size_t i = 0; i < texts.size() && i < 9; ++i) {
    out.push_back(disabled(std::to_string(i + 1) + ". " + one_line_preview(texts[i], 44)));
  }
  out.push_back(separator());
  out.push_back(item("stack:clear", l10n::tr_args(app, "Clear stack (%@)", {std::to_string(texts.size())})));
  return out;
}

std::vector<Entry> slots_entries(const app::App& app, const Json& slots) {
  if (!slots.is_object()) return {};
  // Keys the desktop cannot give, or another app holds, are not named.
  const std::string mode = is_true(slots, "unavailable") ? "off" : text_of(slots, "keys").value_or("off");
  std::vector<int64_t> taken;
  if (auto list = slots.find("taken"); list != slots.end() && list->is_array()) {
    for (const auto& n : *list) {
      if (n.is_number_integer()) taken.push_back(n.get<int64_t>());
    }
  }
  const std::string paste_keys = mode == "ctrlShift" ? "Ctrl Shift" : "Ctrl Alt";
  std::vector<Entry> out;
  out.push_back(disabled(mode == "off" ? l10n::tr(app, "Save: click a slot")
                                       : l10n::tr_args(app, "Save: click a slot  (or %@ 1–9)   ·   Paste: %@ 1–9",
                                                       {"Ctrl Alt Shift", paste_keys})));
  out.push_back(separator());
  bool some_filled = false;
  if (slots.is_object()) {
    if (auto list = slots.find("slots"); list != slots.end() && list->is_array()) {
      for (const auto& s : *list) {
        if (!s.is_object()) continue;
        auto number = s.find("slot");
        if (number == s.end() || !number->is_number_integer() || number->get<int64_t>() < 0) continue;
        const int64_t slot = number->get<int64_t>();
        const std::string n = std::to_string(slot);
        std::string preview = l10n::tr(app, "empty");
        if (auto text = text_of(s, "preview"); text && !text->empty()) {
          preview = one_line_preview(*text, 30);
          some_filled = true;
        }
        const bool held = mode != "off" && std::ranges::find(taken, slot) == taken.end();
        std::string hint = held ? l10n::tr_args(app, "   (paste %@ %@)", {paste_keys, n}) : "";
        out.push_back(item("slot:" + n, l10n::tr_args(app, "Save clipboard → Slot %@%@   · %@", {n, hint, preview})));
      }
    }
  }
  if (some_filled) {
    out.push_back(separator());
    out.push_back(item("slots:clear", l10n::tr(app, "Clear all slots")));
  }
  return out;
}

std::optional<std::chrono::milliseconds> pause_refresh_delay(const Json& settings, double now) {
  if (!is_true(settings, "capturePaused")) return std::nullopt;
  auto until = settings.find("pausedUntilMs");
  if (until == settings.end() || !until->is_number()) return std::nullopt;
  const double left = until->get<double>() - now;
  if (!(left > 0)) return std::nullopt;  // the host ends it and pushes pauseChanged
  // Both label forms change as the time left passes a whole minute.
  double to_minute = std::fmod(left, 60'000.0);
  if (!(to_minute > 0)) to_minute = 60'000;
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(to_minute + kRefreshMarginMs)));
}

Result<void> build_pause_menu(const app::App& app, const Json& settings) {
  auto menus = app.state<TrayMenus>();
  if (!menus) return {};
  const auto clock = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch());
  const double now = std::max(0.0, clock.count());
  auto entries = pause_entries(app, settings, now);
  if (entries.empty()) return {};  // the host did not answer: the submenu keeps what it showed
  auto built = app::replace_menu(app, menus->pause, std::move(entries), click_handler(app));
  if (!built) return built;
  schedule_pause_refresh(app, pause_refresh_delay(settings, now));
  return {};
}

namespace {

void fill_state_submenus(const app::App& app) {
  auto menus = app.state<TrayMenus>();
  if (!menus) return;
  auto refresh = app.state<PauseRefresh>();
  const bool whole = !refresh || refresh->whole_wanted.exchange(false);
  auto answer = [&](const char* method) {
    auto got = host::host_call(app, method, Json::object());
    return got ? *got : Json(nullptr);
  };
  if (auto done = build_pause_menu(app, answer("settings")); !done) return log_failure(done);
  if (!whole) return;
  // A submenu whose answer failed keeps what it showed.
  if (auto entries = stack_entries(app, answer("stack"), hotkeys::stack_next_accelerator(app)); !entries.empty()) {
    if (auto done = app::replace_menu(app, menus->stack, std::move(entries), click_handler(app)); !done)
      return log_failure(done);
  }
  Json slots = answer("slots");
  // Slot keys go through the same grabs: with none to be had, the menu offers clicks only.
  if (hotkeys::global_keys_unavailable(app) && slots.is_object()) slots["keys"] = "off";
  if (auto entries = slots_entries(app, slots); !entries.empty())
    log_failure(app::replace_menu(app, menus->slots, std::move(entries), click_handler(app)));
}

void queue_rebuild(const app::App& app) {
  app::strand_of<MenuRebuilds>(app).post(app, [app] { fill_state_submenus(app); });
}

}  // namespace

void build_stack_and_slots_menus(const app::App& app) {
  if (auto refresh = app.state<PauseRefresh>()) refresh->whole_wanted = true;
  queue_rebuild(app);
}

}  // namespace qm::tray
