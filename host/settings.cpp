/*
 * Keeps each setting as one row of a `settings` table, with the key as text and the value as JSON
 * text. `all` reads them back into one flat object, `get` reads one value, and `put` writes or
 * deletes one. `handle_set_setting` checks the key and the value's depth, then writes inside one
 * store transaction; for `capturePaused` the same transaction also removes both timed-pause keys.
 * Only after the write succeeds does it restart screenshots or send the push listed for the key.
 * `handle_settings` answers the stored map, filling in hover defaults and host defaults where a
 * key is unset.
 */
#include "settings.h"

#include <algorithm>
#include <string>

#include "drawer_state.h"
#include "screenshots.h"

namespace qm::host_side::settings {

namespace {

// Keys that only their own method may change: a plain write would skip that method's checks and pushes.
struct OwnedKey {
  std::string_view key;
  std::string_view method;
};
// `checked_key` refuses every key listed here and names the method to use instead; both
// timed-pause keys belong to `pauseFor`.
constexpr OwnedKey kOwnedKeys[] = {
    {"limits", "setLimit"},
    {"qaOrder", "setQuickActionOrder"},
    {"chipOrder", "setChipOrder"},
    {"hiddenTabs", "setHiddenTabs"},
    {"collectionIcons", "setLabelIcon"},
    {"labelHotkeys", "setLabelHotkey"},
    {"pausedUntil", "pauseFor"},
    {"pausedUntilMs", "pauseFor"},
};

// What a push carries besides its name.
enum class Member { none, on, language, mode };

// After a successful `setSetting` of `key`, `event` is pushed. `member` picks the field
// `push_members` builds from the written value. Several keys can share one event, as the look keys
// share `lookChanged`.
struct KeyPush {
  std::string_view key;
  std::string_view event;
  Member member;
};
// The shell and the pages learn about these changes only through the push.
constexpr KeyPush kKeyPushes[] = {
    {"appLanguage", "languageChanged", Member::language},
    {"autoExpandEnabled", "expansionChanged", Member::on},
    {"quickPalette", "quickPaletteChanged", Member::on},
    {"slotKeys", "slotKeysChanged", Member::mode},
    {"capturePaused", "pauseChanged", Member::none},
    {"hideWhileScreenSharing", "screenShareChanged", Member::on},
    {"glassMode", "glassChanged", Member::on},
    {"pasteStackOrder", "stackChanged", Member::none},
    {"maskSensitive", "clipsChanged", Member::none},
    {"appearance", "lookChanged", Member::none},
    {"appTheme", "lookChanged", Member::none},
    {"drawerBackgroundEffect", "lookChanged", Member::none},
    {"drawerBackgroundTint", "lookChanged", Member::none},
    {"useSystemAccent", "lookChanged", Member::none},
    {"systemLook", "lookChanged", Member::none},
    {"imageFit", "lookChanged", Member::none},
    {"hoverEffectStyle", "lookChanged", Member::none},
    {"hoverEffectIntensity", "lookChanged", Member::none},
    {"hoverEffectTone", "lookChanged", Member::none},
    {"hoverEffectSpeed", "lookChanged", Member::none},
    {"hoverAreaSurface", "lookChanged", Member::none},
    {"hoverAreaControl", "lookChanged", Member::none},
    {"hoverAreaMenu", "lookChanged", Member::none},
};

// The refusal text in `checked_key` spells out this limit as "1 to 64", so changing it means
// changing that text too.
constexpr std::size_t kMaxKeyLength = 64;
// Serialising JSON recurses once per level; a page could otherwise send a value deep enough to
// overflow the worker's stack. Real settings nest two levels at most.
constexpr int kMaxValueDepth = 32;

// Only ASCII letters, digits and dots pass; underscores, hyphens, spaces and any non-ASCII byte do
// not.
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

// Checks run in order: the key must be a string, then its length and characters must fit, then it
// must not be an owned key. A key that passes is returned as a copy of the text.
Result<std::string> checked_key(const Json& params) {
  auto key = params.find("key");
  if (key == params.end() || !key->is_string()) return fail("The setting key must be a text.");
  const auto& text = key->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxKeyLength || !std::ranges::all_of(text, is_key_char))
    return fail("The setting key must be 1 to 64 letters, digits or dots.");
  for (const auto& owned : kOwnedKeys)
    if (owned.key == text)
      return fail("The setting " + text + " can only be changed through " + std::string(owned.method) + ".");
  return text;
}

// Stops descending at the limit, so the check itself stays shallow.
bool deeper_than(const Json& value, int levels) {
  // Scalars have no depth. A container seen when `levels` is 0 counts as too deep, even an empty
  // one. So `deeper_than([[1]], 1)` is true while `deeper_than([1], 1)` is false, and with
  // `kMaxValueDepth` 32 a chain of 32 nested containers passes and 33 fails.
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  return std::any_of(value.begin(), value.end(), [&](const Json& inner) { return deeper_than(inner, levels - 1); });
}

// A value of the wrong type falls back rather than failing. For example, removing `glassMode`
// (value null) pushes `on: false`, a non-string `appLanguage` pushes an empty language, and a
// non-string `slotKeys` pushes a null mode.
Json push_members(Member member, const Json& value) {
  switch (member) {
    case Member::none:
      return Json::object();
    case Member::on:
      return {{"on", value.is_boolean() && value.get<bool>()}};
    case Member::language:
      return {{"language", value.is_string() ? value : Json("")}};
    case Member::mode:
      return {{"mode", value.is_string() ? value : Json(nullptr)}};
  }
  // Reached only for a `Member` value outside the enum, since every named case returns.
  return Json::object();
}

// Keys whose default the host owns: the `settings` answer carries it while the key is unset, so
// the pages show what the host does.
struct HostDefault {
  std::string_view key;
  bool value;
};
// These defaults appear only in the `settings` answer and are never written to the store.
constexpr HostDefault kHostDefaults[] = {
    {"captureRulesEnabled", true},
    {"checkUpdates", true},
};

}  // namespace

// A row whose text does not parse as JSON is logged and left out, so the map holds only readable
// values. A failed read returns the store's error instead of a partial map.
Result<Json> all(Store& store) {
  Json map = Json::object();
  auto read = store.each("SELECT key, value FROM settings", {}, [&](const Row& row) {
    Json value = parse_json(row.text(1));
    if (value.is_discarded())
      log_line(kTag, "a stored setting is not JSON; it is left out");
    else
      map[row.text(0)] = std::move(value);
  });
  if (!read) return std::unexpected(read.error());
  return map;
}

// Both a missing row and an unparsable stored value give null, and unlike `all` neither is logged.
Result<Json> get(Store& store, std::string_view key) {
  Json value = nullptr;
  auto read = store.each("SELECT value FROM settings WHERE key = ?", {key}, [&](const Row& row) {
    Json stored = parse_json(row.text(0));
    if (!stored.is_discarded()) value = std::move(stored);
  });
  if (!read) return std::unexpected(read.error());
  return value;
}

Result<std::int64_t> count(Store& store) {
  std::int64_t n = 0;
  auto read = store.each("SELECT count(*) FROM settings", {}, [&](const Row& row) { n = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  return n;
}

// Because null deletes the row, no setting is ever stored with a null value. Deleting a key that
// is not there still succeeds.
Result<void> put(Store& store, std::string_view key, const Json& value) {
  if (value.is_null()) return store.exec("DELETE FROM settings WHERE key = ?", {key});
  const std::string text = dump_json(value);
  return store.exec(
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, text});
}

// Hover defaults are filled in first, then host defaults. A host default also replaces a key whose
// parsed value is null.
Result<Json> handle_settings(Context& context, const Json&) {
  auto map = all(context.store);
  if (!map) return map;
  drawer_state::fill_hover_defaults(*map);
  for (const auto& [key, value] : kHostDefaults) {
    auto found = map->find(key);
    if (found == map->end() || found->is_null()) (*map)[std::string(key)] = value;
  }
  return map;
}

Result<Json> handle_set_setting(Context& context, const Json& params) {
  if (!params.is_object()) return fail("setSetting needs an object with a key and a value.");
  auto key = checked_key(params);
  if (!key) return std::unexpected(key.error());
  auto value = params.find("value");
  // A missing `value` is refused, while an explicit null is accepted and removes the key.
  if (value == params.end()) return fail("setSetting needs a value (null removes the setting).");
  if (deeper_than(*value, kMaxValueDepth)) return fail("The setting value is nested too deeply.");
  // All writes run inside one store transaction callback, and the first failing `put` ends it with
  // that error. Any value given to `capturePaused`, including null, clears both timed-pause keys.
  auto stored = context.store.transaction([&]() -> Result<void> {
    if (auto written = put(context.store, *key, *value); !written) return written;
    // A pause set or lifted by hand replaces a timed one.
    if (*key != "capturePaused") return {};
    if (auto gone = put(context.store, "pausedUntil", nullptr); !gone) return gone;
    return put(context.store, "pausedUntilMs", nullptr);
  });
  if (!stored) return std::unexpected(stored.error());
  // This runs after every successful write of this key, whatever the new value is, including
  // removal.
  if (*key == "screenshotCaptureEnabled") screenshots::restart(context);
  // Keys in `kKeyPushes` are unique, so the first match is the only one. The push carries the
  // value as written, which is null for a removal.
  auto push = std::ranges::find(kKeyPushes, *key, &KeyPush::key);
  if (push != std::end(kKeyPushes)) context.writer.push(push->event, push_members(push->member, *value));
  return nullptr;
}

}  // namespace qm::host_side::settings
