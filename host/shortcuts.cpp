// Decisions:
// - Built-in shortcuts: "open" ctrl+alt+v, "undo" ctrl+alt+z, "stackNext" ctrl+alt+s; "emoji" and
//   "snippets" have no default ("off"). Every record carries `fallback`, which the shell requires.
// - Label shortcuts exist only while a combination is set; their `chosen` and `fallback` are that
//   combination (a label has no default to fall back to).
// - A combination needs ctrl, alt or super and one key (a-z, 0-9, f1-f24, space). "taken:" names the
//   other shortcut, label or slot key (ctrl+alt+N / ctrl+shift+N, saving with shift added) holding it.
// - The "altgr" problem is never reported: the shell reports no AltGr clash and the host cannot see the
//   keyboard layout.
#include "shortcuts.h"

#include <algorithm>
#include <array>

#include "base/words.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::shortcuts {

namespace {

// One row per built-in shortcut. `action` is the key used in both the stored choices and the
// shell's report, `title` is the name a "taken:" error shows, and `fallback` is the combination in
// force when no choice is stored.
struct BuiltIn {
  std::string_view action;
  std::string_view title;
  std::string_view detail;
  std::string_view fallback;
};
// This order is the order in which handle_hotkeys lists the built-ins and holder checks them for a
// clash.
constexpr BuiltIn kBuiltIns[] = {
    {"open", en("Open Clipboard"), en("Shows your clipboard history from any app."), "ctrl+alt+v"},
    {"undo", en("Restore Previous Clipboard"), en("Puts back what was on the clipboard before the last copy."),
     "ctrl+alt+z"},
    {"stackNext", en("Paste Next from Stack"), en("Pastes the next item of the Paste Stack."), "ctrl+alt+s"},
    {"emoji", en("Emoji"), en("Opens the emoji picker."), "off"},
    {"snippets", en("Snippets"), en("Opens your snippets."), "off"},
};

// This order fixes the spelling that normalized writes out. Indices 0, 1 and 3 (ctrl, alt, super)
// are the modifiers that can make a combination valid; shift alone cannot.
constexpr std::array<std::string_view, 4> kModifiers = {"ctrl", "alt", "shift", "super"};

// Only lower case is accepted, so "F1" and "V" are not keys. For an F key the digits after "f" are
// read as a number from 1 to 24: "f24" passes, while "f0" and "f25" fail.
bool is_key(std::string_view key) {
  if (key == "space") return true;
  if (key.size() == 1) return (key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9');
  if (key.size() < 2 || key.size() > 3 || key[0] != 'f') return false;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 24;
}

// A failed read or a value that is not an object both yield an empty object, so callers see every
// built-in at its default.
Json choices(Store& store) {
  auto stored = state::get(store, "hotkeyChoices", Json::object());
  return stored && stored->is_object() ? *stored : Json::object();
}

// Maps a label's `n` to its combination. As with choices, a failed read or a value that is not an
// object gives an empty map.
Json label_hotkeys(Store& store) {
  auto stored = settings::get(store, "labelHotkeys");
  return stored && stored->is_object() ? *stored : Json::object();
}

// The combination in force for a built-in: the user's choice, else the default.
std::string effective(const Json& chosen, const BuiltIn& built_in) {
  // Only a string counts as a choice. A stored "off" is returned as "off", which never equals a
  // normalized combination, so a disabled shortcut holds nothing.
  auto found = chosen.find(std::string(built_in.action));
  if (found != chosen.end() && found->is_string()) return found->get<std::string>();
  return std::string(built_in.fallback);
}

// `combo` and `problem` stay null unless the report has an object for this action with a string in
// that field. A shortcut the shell has not reported therefore shows nulls.
Json record(std::string_view action, std::string_view title, std::string_view detail, std::string_view fallback,
            const Json& chosen, const Json& report) {
  Json out = {{"action", action}, {"title", title},     {"detail", detail}, {"fallback", fallback},
              {"chosen", chosen}, {"combo", nullptr}, {"problem", nullptr}};
  if (auto seen = report.find(std::string(action)); seen != report.end() && seen->is_object()) {
    if (auto combo = seen->find("combo"); combo != seen->end() && combo->is_string()) out["combo"] = *combo;
    if (auto problem = seen->find("problem"); problem != seen->end() && problem->is_string()) out["problem"] = *problem;
  }
  return out;
}

}  // namespace

// Splits on "+". Each part must be a modifier, or a key as the last part only. "shift+ctrl+a"
// becomes "ctrl+shift+a" and "ctrl+ctrl+a" becomes "ctrl+a", while "ctrl+a+b" fails because "a" is
// not last.
Result<std::string> normalized(std::string_view combo) {
  const std::string invalid = "Use Ctrl, Alt or the Windows key with a letter, a digit, an F key or Space.";
  std::array<bool, kModifiers.size()> held{};
  std::string key;
  std::size_t start = 0;
  for (;;) {
    auto end = combo.find('+', start);
    std::string_view part = combo.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Catches an empty input, a leading or trailing "+", and "++".
    if (part.empty()) return fail(invalid);
    if (auto modifier = std::ranges::find(kModifiers, part); modifier != kModifiers.end()) {
      held[static_cast<std::size_t>(modifier - kModifiers.begin())] = true;
    } else if (end == std::string_view::npos && is_key(part)) {
      key = std::string(part);
    } else {
      return fail(invalid);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // "shift+a" fails here: it has a key but none of ctrl, alt or super.
  if (key.empty() || !(held[0] || held[1] || held[3])) return fail(invalid);
  std::string out;
  for (std::size_t i = 0; i < kModifiers.size(); ++i)
    if (held[i]) out.append(kModifiers[i]).append("+");
  return out + key;
}

// Checks built-ins, then label shortcuts, then slot keys, and returns the first holder's name. An
// empty optional means the combination is free; store errors come back as errors.
Result<std::optional<std::string>> holder(Store& store, const std::string& combo, std::string_view action) {
  const Json chosen = choices(store);
  // Skipping `action` itself lets a shortcut be set again to its own combination without being
  // reported as taken.
  for (const auto& built_in : kBuiltIns)
    if (built_in.action != action && effective(chosen, built_in) == combo)
      return std::optional<std::string>(std::string(built_in.title));
  const Json labels = label_hotkeys(store);
  for (const auto& [label, keys] : labels.items()) {
    if ("label:" + label == action || keys != combo) continue;
    // Stays "a label" when no row in the labels table has this `n`.
    std::string name = "a label";
    auto read = store.each("SELECT name FROM labels WHERE n = ?", {std::string_view(label)},
                           [&](const Row& row) { name = row.text(0); });
    if (!read) return std::unexpected(read.error());
    return std::optional<std::string>(name);
  }
  auto slot_keys = settings::get(store, "slotKeys");
  if (!slot_keys) return std::unexpected(slot_keys.error());
  // A missing or non-string setting means "ctrlAlt", the same default the slot view uses.
  const std::string mode = slot_keys->is_string() ? slot_keys->get<std::string>() : "ctrlAlt";
  if (mode != "off") {
    const std::string base = mode == "ctrlShift" ? "ctrl+shift+" : "ctrl+alt+";
    // For example, with mode "ctrlShift" the combination "ctrl+shift+3" is held by "Slot 3". The
    // form "ctrl+alt+shift+N" is checked in either mode.
    for (char digit = '1'; digit <= '9'; ++digit)
      if (combo == base + digit || combo == "ctrl+alt+shift+" + std::string(1, digit))
        return std::optional<std::string>(std::string("Slot ") + digit);
  }
  return std::optional<std::string>();
}

// Lists the built-ins in table order, then the labels ordered by `n`. Unlike a failed choices
// read, a failed report read is returned as the error.
Result<Json> handle_hotkeys(Context& context, const Json&) {
  const Json chosen = choices(context.store);
  auto report = state::get(context.store, "hotkeyReport", Json::object());
  if (!report) return report;
  Json list = Json::array();
  for (const auto& built_in : kBuiltIns) {
    auto choice = chosen.find(std::string(built_in.action));
    // Passing the raw stored value, or null, lets the page tell a default (null) from an explicit
    // choice.
    list.push_back(record(built_in.action, built_in.title, built_in.detail, built_in.fallback,
                          choice != chosen.end() ? *choice : Json(nullptr), *report));
  }
  const Json labels = label_hotkeys(context.store);
  // A label appears only when it has a row in the table and a string combination in the setting; a
  // setting entry for a missing label is left out.
  auto read = context.store.each("SELECT n, name FROM labels ORDER BY n", {}, [&](const Row& row) {
    auto keys = labels.find(row.text(0));
    if (keys == labels.end() || !keys->is_string()) return;
    const std::string combo = keys->get<std::string>();
    list.push_back(record("label:" + row.text(0), row.text(1), filled(en("Opens the label %@."), {row.text(1)}), combo,
                          combo, *report));
  });
  if (!read) return std::unexpected(read.error());
  return list;
}

// Only built-in actions can be set here. A null combo erases the choice, which brings back the
// default; "off" disables the shortcut; anything else must normalize and be free.
Result<Json> handle_set_hotkey(Context& context, const Json& params) {
  auto action = params::text(params, "action", 64);
  if (!action) return std::unexpected(action.error());
  if (std::ranges::find(kBuiltIns, *action, &BuiltIn::action) == std::end(kBuiltIns))
    return fail("There is no shortcut called " + *action + ".");
  auto combo = params::optional_text(params, "combo", 64);
  if (!combo) return std::unexpected(combo.error());
  Json chosen = choices(context.store);
  if (!*combo) {
    chosen.erase(*action);
  } else if (**combo == "off") {
    chosen[*action] = "off";
  } else {
    auto keys = normalized(**combo);
    if (!keys) return std::unexpected(keys.error());
    auto taken = holder(context.store, *keys, *action);
    if (!taken) return std::unexpected(taken.error());
    // For example, choosing "ctrl+alt+v" for "undo" while "open" keeps its default fails with
    // "taken:Open Clipboard".
    if (*taken) return fail("taken:" + **taken);
    chosen[*action] = *keys;
  }
  // The write comes after every check, so a rejected request leaves the stored choices unchanged.
  if (auto put = state::put(context.store, "hotkeyChoices", chosen); !put) return std::unexpected(put.error());
  context.writer.push("hotkeysChanged");
  return nullptr;
}

// The list replaces the whole stored report. One bad entry rejects the request and nothing is
// stored; if two entries name the same action, the later one wins.
Result<Json> handle_set_hotkeys_active(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  auto active = params.find("active");
  if (active == params.end() || !active->is_array() || active->size() > 1000)
    return fail("The active must be a list of shortcut reports.");
  Json report = Json::object();
  for (const auto& entry : *active) {
    auto action = params::text(entry, "action", 64);
    // The error from params::text is replaced by this message.
    if (!action) return fail("Every report needs an action.");
    auto combo = params::optional_text(entry, "combo", 64);
    auto problem = params::optional_text(entry, "problem", 16);
    if (!combo || !problem) return fail("A report's combo and problem must be texts or null.");
    if (*problem && **problem != "invalid" && **problem != "taken" && **problem != "altgr" &&
        **problem != "unavailable")
      return fail("A report's problem must be invalid, taken, altgr or unavailable.");
    report[*action] = {{"combo", combo->has_value() ? Json(**combo) : Json(nullptr)},
                       {"problem", problem->has_value() ? Json(**problem) : Json(nullptr)}};
  }
  if (auto put = state::put(context.store, "hotkeyReport", report); !put) return std::unexpected(put.error());
  context.writer.push("hotkeysReported");
  return nullptr;
}

}  // namespace qm::host_side::shortcuts
