// Global shortcuts.
//
// Every registration starts from nothing: what the last run grabbed is released first, then the host's
// list is read afresh. Runs take turns on one strand, so two never overlap; a run still waiting is
// replaced by a newer request, since the newer one reads the same list and flag afresh anyway. The
// registry's mutex only guards its fields: a run copies out, blocks (UI thread, portal, host) with
// the lock released, then takes it again to publish, so readers on the UI thread never wait on a run.
#include "keys/hotkeys.h"

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/strand.h"
#include "keys/actions.h"
#include "link/host.h"
#include "link/l10n.h"
#include "keys/portal_keys.h"
#include "link/hooks.h"
#include "windows/hud.h"

namespace qm::hotkeys {

namespace {

constexpr std::string_view kTag = "[hotkeys] ";
constexpr std::string_view kNoGlobalKeys =
    en("This desktop gives Quillmoor no global keys. Bind “quillmoor open” to a key in its own settings.");

std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    pieces.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return pieces;
}

std::optional<unsigned long> key_of(std::string_view key) {
  if (key == "space") return XK_space;
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return XK_a + (key[0] - 'a');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key[0] == 'f') {
    unsigned value = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 24) return std::nullopt;  // also stops overflow on long runs of digits
    }
    if (value >= 1) return XK_F1 + (value - 1);
  }
  return std::nullopt;
}

// A caller that waits for its set-up gives up after this; the run itself still finishes.
constexpr auto kSetupWait = std::chrono::seconds(30);

struct Registry {
  std::mutex mutex;  // guards the fields below; never held across a wait
  std::condition_variable settled;  // `finished` moved
  std::vector<app::KeyCombo> registered;  // what the last run grabbed
  std::vector<HotkeyBinding> bindings;    // what the last run published
  uint64_t requested = 0;  // set-ups asked for so far
  uint64_t finished = 0;   // the newest request a finished run covered
  std::atomic<bool> paused{false};
  std::atomic<bool> no_global_keys{false};  // set once: the session's display does not change
};

// The app's registry, made on first use and ended with the app.
Registry& registry(const app::App& app) { return *app.state_or_make<Registry>(); }

// Set-ups run in turn; one still waiting is replaced by a newer one.
struct SetupTurns {
  static constexpr std::string_view name = "hotkey-setup";
  static constexpr auto keep = app::Strand::Keep::latest;
};

// One run; on the set-up strand only.
void run_setup(const app::App& app);

// Asks for a run; the ticket is settled once a run that started after this call has finished.
uint64_t request_setup(const app::App& app) {
  uint64_t ticket;
  {
    std::lock_guard lock(registry(app).mutex);
    ticket = ++registry(app).requested;
  }
  app::strand_of<SetupTurns>(app).post(app, [app] { run_setup(app); });
  return ticket;
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// What the report says when the portal took the usable records.
FacilityOutcome portal_outcome(const std::vector<Setting>& records, const std::vector<Setting>& usable) {
  FacilityOutcome out;
  for (const auto& r : usable) {
    auto combo = *effective_combo(r);
    out.bindings.push_back({r.action, combo_label(combo)});
    out.active.push_back({r.action, combo, std::nullopt});
  }
  for (const auto& r : records) {
    bool was_usable = std::ranges::any_of(usable, [&](const Setting& u) { return u.action == r.action; });
    if (!was_usable) out.active.push_back({r.action, std::nullopt, std::nullopt});
  }
  return out;
}

std::vector<Setting> usable_records(const std::vector<Setting>& records) {
  std::vector<Setting> usable;
  for (const auto& r : records) {
    auto combo = effective_combo(r);
    if (combo && parse_accelerator(*combo)) usable.push_back(r);
  }
  return usable;
}

}  // namespace

std::optional<app::KeyCombo> parse_accelerator(std::string_view combo) {
  auto pieces = split_plus(combo);
  app::KeyCombo out;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto p = pieces[i];
    if (p == "alt") out.modifiers |= app::kModAlt;
    else if (p == "ctrl") out.modifiers |= app::kModControl;
    else if (p == "shift") out.modifiers |= app::kModShift;
    else if (p == "super") out.modifiers |= app::kModSuper;
    else return std::nullopt;
  }
  auto key = key_of(pieces.back());
  if (!key) return std::nullopt;
  out.keysym = *key;
  return out;
}

std::string combo_label(std::string_view combo) {
  std::string out;
  bool first = true;
  for (auto piece : split_plus(combo)) {
    std::string word;
    if (piece == "ctrl") word = "Ctrl";
    else if (piece == "alt") word = "Alt";
    else if (piece == "shift") word = "Shift";
    else if (piece == "super") word = "Super";
    else if (piece == "space") word = "Space";
    else
      for (char c : piece) word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (!first) out += "+";
    first = false;
    out += word;
  }
  return out;
}

std::optional<std::string> effective_combo(const Setting& setting) {
  if (setting.chosen == "off") return std::nullopt;
  if (setting.chosen) return setting.chosen;
  return setting.fallback;
}

Result<std::vector<Setting>> parse_settings(const Json& answer) {
  if (!answer.is_array()) return fail("the hotkeys answer is not a list");
  std::vector<Setting> out;
  for (size_t i = 0; i < answer.size(); ++i) {
    const Json& item = answer[i];
    const std::string where = "hotkey " + std::to_string(i) + ": ";
    if (!item.is_object()) return fail(where + "not an object");
    auto action = text_member(item, "action");
    if (!action) return fail(where + "action must be a text");
    auto fallback = text_member(item, "fallback");
    if (!fallback) return fail(where + "fallback must be a text");
    Setting s{*action, *fallback, std::nullopt, ""};
    if (auto chosen = item.find("chosen"); chosen != item.end() && !chosen->is_null()) {
      if (!chosen->is_string()) return fail(where + "chosen must be a text or null");
      s.chosen = chosen->get<std::string>();
    }
    if (auto title = item.find("title"); title != item.end()) {
      if (!title->is_string()) return fail(where + "title must be a text");
      s.title = title->get<std::string>();
    }
    out.push_back(std::move(s));
  }
  return out;
}

Json active_json(const std::vector<ActiveHotkey>& active) {
  Json list = Json::array();
  for (const auto& a : active) {
    list.push_back(Json{{"action", a.action},
                        {"combo", a.combo ? Json(*a.combo) : Json(nullptr)},
                        {"problem", a.problem ? Json(*a.problem) : Json(nullptr)}});
  }
  return list;
}

FacilityOutcome facility_path(const std::vector<Setting>& records, const Attempt& attempt) {
  FacilityOutcome out;
  for (const auto& r : records) {
    if (r.chosen == "off") {
      out.active.push_back({r.action, std::nullopt, std::nullopt});
      continue;
    }
    const std::string combo = *effective_combo(r);
    auto keys = parse_accelerator(combo);
    if (!keys) {
      out.active.push_back({r.action, std::nullopt, "invalid"});
      continue;
    }
    if (auto done = attempt(r, combo, *keys); !done) {
      log_line(kTag, combo + ": " + done.error().text);
      // No display to grab on is not another app holding the keys: the pages word the two apart.
      const bool no_display = done.error().text == app::kNoKeyDisplay;
      out.active.push_back({r.action, std::nullopt, no_display ? "unavailable" : "taken"});
      continue;
    }
    out.bindings.push_back({r.action, combo_label(combo)});
    out.active.push_back({r.action, combo, std::nullopt});
  }
  return out;
}

namespace {

// Neither the portal nor an X server took the keys: the keys the user knows do nothing here, so say
// once per start how to get the drawer on a key anyway.
void tell_no_global_keys(const app::App& app) {
  if (registry(app).no_global_keys.exchange(true)) return;
  hooks::call<&hooks::Hooks::menus_changed>(app);  // the slot keys' hints go too
  // The first registration runs before the drawer page has handed over the user's language.
  l10n::when_language_known(app, [app] {
    const std::string text = l10n::tr(app, kNoGlobalKeys);
    log_line(kTag, text);
    hooks::call<&hooks::Hooks::notice>(app, std::string(kNoGlobalKeys), std::vector<std::string>{});
    hud::show_hud_message(app, text);
  });
}

void run_setup(const app::App& app) {
  Registry& reg = registry(app);
  std::vector<app::KeyCombo> previous;
  uint64_t covers;
  {
    std::lock_guard lock(reg.mutex);
    covers = reg.requested;  // whatever was asked before this point, this run reads afresh
    previous.swap(reg.registered);
  }
  // Settles the waiting callers however the run ends.
  struct Settle {
    Registry& reg;
    uint64_t covers;
    ~Settle() {
      {
        std::lock_guard lock(reg.mutex);
        reg.finished = std::max(reg.finished, covers);
      }
      reg.settled.notify_all();
    }
  } settle{reg, covers};

  auto& facility = app::global_shortcuts(app);
  for (const auto& keys : previous) (void)facility.unregister_combo(keys);
  if (reg.paused.load()) {
    portal::close_portal_session();
    return;
  }
  auto answer = host::host_call(app, "hotkeys", Json::object());
  if (!answer) {
    log_line(kTag, answer.error().text);
    return;
  }
  auto records = parse_settings(*answer);
  if (!records) {
    log_line(kTag, records.error().text);
    return;
  }
  if (env("WAYLAND_DISPLAY")) {
    auto usable = usable_records(*records);
    if (usable.empty()) {
      portal::close_portal_session();
    } else if (portal::register_portal_shortcuts(app, usable)) {
      auto out = portal_outcome(*records, usable);
      publish_hotkeys(app, std::move(out.bindings), std::move(out.active));
      return;
    }
  }
  std::vector<app::KeyCombo> grabbed;
  bool tried = false, only_no_display = true;
  auto out = facility_path(*records, [&](const Setting& r, const std::string&, app::KeyCombo keys) -> Result<void> {
    auto done = facility.register_combo(keys, [app, action = r.action](app::KeyState state) {
      hotkey_pressed(app, action, state);
    });
    tried = true;
    if (done) grabbed.push_back(keys);
    if (done || done.error().text != app::kNoKeyDisplay) only_no_display = false;
    return done;
  });
  {
    std::lock_guard lock(reg.mutex);
    reg.registered = std::move(grabbed);
  }
  publish_hotkeys(app, std::move(out.bindings), std::move(out.active));
  if (tried && only_no_display) tell_no_global_keys(app);
}

}  // namespace

void setup_hotkeys(const app::App& app) {
  const uint64_t ticket = request_setup(app);
  // The run needs the UI thread for its grabs: waiting there would only hold it up.
  if (app.is_main_thread()) return;
  Registry& reg = registry(app);
  std::unique_lock lock(reg.mutex);
  if (!reg.settled.wait_until(lock, std::chrono::steady_clock::now() + kSetupWait,
                              [&] { return reg.finished >= ticket; })) {
    log_line(kTag, "the shortcuts are still being registered; going on without them");
  }
}

void request_setup_hotkeys(const app::App& app) { (void)request_setup(app); }

void publish_hotkeys(const app::App& app, std::vector<HotkeyBinding> bindings, std::vector<ActiveHotkey> active) {
  {
    std::lock_guard lock(registry(app).mutex);
    registry(app).bindings = bindings;
  }
  hooks::call<&hooks::Hooks::hotkeys_changed>(app);
  auto sent = host::host_call(app, "setHotkeysActive", Json{{"active", active_json(active)}});
  if (!sent) log_line(kTag, sent.error().text);
}

std::vector<HotkeyBinding> published_hotkeys(const app::App& app) {
  std::lock_guard lock(registry(app).mutex);
  return registry(app).bindings;
}

std::optional<std::string> stack_next_accelerator(const app::App& app) {
  std::lock_guard lock(registry(app).mutex);
  for (const auto& b : registry(app).bindings) {
    if (b.action == "stackNext") return b.label;
  }
  return std::nullopt;
}

void hotkey_pressed(const app::App& app, const std::string& action, app::KeyState state) {
  if (state == app::KeyState::pressed) actions::run_named_action(app, action);
}

void on_hotkeys_changed(const app::App& app) {
  setup_hotkeys(app);
  hooks::call<&hooks::Hooks::menus_changed>(app);
}

Json pause_hotkeys(const app::App& app, bool is_paused) {
  registry(app).paused.store(is_paused);
  request_setup_hotkeys(app);
  return nullptr;
}

bool hotkeys_paused(const app::App& app) { return registry(app).paused.load(); }

bool global_keys_unavailable(const app::App& app) { return registry(app).no_global_keys.load(); }

}  // namespace qm::hotkeys
