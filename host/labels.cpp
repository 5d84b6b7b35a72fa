// Labels. Ids are the row numbers as text ("label:<id>" names a view and a chip); AUTOINCREMENT keeps
// an id from coming back after a delete, so a stale chip or icon entry never points at a new label.
// Names are unique without regard to case (cards match labels by name), trimmed, 1 to 60 characters.
// `labels` lists them in the order they were made.
#include "labels.h"

#include <algorithm>
#include <charconv>

#include "clips.h"
#include "params.h"
#include "routines.h"
#include "settings.h"
#include "shortcuts.h"

namespace qm::host_side::labels {

namespace {

// Counted in characters by count_chars, not in bytes, so a name of 60 accented letters still fits.
constexpr std::int64_t kMaxNameChars = 60;
// The only icon names handle_set_label_icon accepts. The chosen name is stored in the
// "collectionIcons" setting under the label's id as text.
constexpr std::string_view kIcons[] = {
    "tag.fill",   "star.fill",   "heart.fill", "flag.fill",      "bookmark.fill", "folder.fill",
    "bolt.fill",  "paperclip",   "cart.fill",  "briefcase.fill", "doc.fill",      "link",
    "envelope.fill", "calendar", "pin.fill",   "lightbulb.fill",
};
// Chip keys that exist without any label. is_chip_key accepts these and "label:" followed by
// digits.
constexpr std::string_view kFixedChips[] = {"frequent", "stack", "slots", "emoji", "vault"};

// Reads `key` as text of at most 20 characters and parses all of it as a positive decimal. "12"
// gives 12, while "12a", "0", "-3" and "" all fail. from_chars takes no leading '+' or space, so "
// 7" fails too.
Result<std::int64_t> label_id(const Json& params, std::string_view key) {
  auto text = params::text(params, key, 20);
  if (!text) return std::unexpected(text.error());
  std::int64_t n = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (error != std::errc() || end != text->data() + text->size() || n <= 0)
    return fail("The " + std::string(key) + " is not a label id.");
  return n;
}

// True when a label row with that number exists. A store error is passed up, not read as "not
// found".
Result<bool> exists(Store& store, std::int64_t id) {
  bool found = false;
  auto read = store.each("SELECT 1 FROM labels WHERE n = ?", {id}, [&](const Row&) { found = true; });
  if (!read) return std::unexpected(read.error());
  return found;
}

// Trims only space, tab, newline and carriage return from both ends, then checks the length of
// what is left. "  Work \n" becomes "Work", and an all-space name fails as empty.
Result<std::string> label_name(const Json& params) {
  auto name = params::text(params, "name");
  if (!name) return name;
  std::string text = *name;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(text[start])) ++start;
  text.erase(0, start);
  if (text.empty()) return fail("A label needs a name.");
  if (count_chars(text) > kMaxNameChars) return fail("A label name can have at most 60 characters.");
  return text;
}

// Fails when a label other than `except` already has `name`, by the column's own comparison.
// Create passes 0, and because label ids are always above zero, no label is left out of the check.
Result<void> name_free(Store& store, const std::string& name, std::int64_t except) {
  bool taken = false;
  auto read = store.each("SELECT 1 FROM labels WHERE name = ? AND n != ?", {std::string_view(name), except},
                         [&](const Row&) { taken = true; });
  if (!read) return read;
  if (taken) return fail("There is already a label called \u201C" + name + "\u201D.");
  return {};
}

// Accepts the fixed chips, or "label:" followed by 1 to 20 digits (total size 7 to 26). "label:"
// alone and "label:4a" fail. Whether the label still exists is not checked.
bool is_chip_key(const std::string& key) {
  if (std::ranges::find(kFixedChips, key) != std::end(kFixedChips)) return true;
  if (!key.starts_with("label:") || key.size() == 6 || key.size() > 26) return false;
  return std::ranges::all_of(key.substr(6), [](char c) { return c >= '0' && c <= '9'; });
}

// Any key that is not a chip fails the whole list. Duplicates are dropped, keeping the first, so
// ["stack","label:3","stack"] becomes ["stack","label:3"].
Result<std::vector<std::string>> chip_keys(const Json& params, std::string_view key) {
  auto keys = params::texts(params, key, 500, 32);
  if (!keys) return keys;
  std::vector<std::string> out;
  for (const auto& chip : *keys) {
    if (!is_chip_key(chip)) return fail("\u201C" + chip + "\u201D is not a chip of the drawer.");
    if (std::ranges::find(out, chip) == out.end()) out.push_back(chip);
  }
  return out;
}

// A missing, unreadable or non-object setting reads as an empty object, so callers can always
// erase from or assign into the result.
Json object_setting(Store& store, std::string_view key) {
  auto value = settings::get(store, key);
  return value && value->is_object() ? *value : Json::object();
}

// Same as object_setting for arrays. Callers rely on always getting an array when they take
// get_ref<array_t&>.
Json list_setting(Store& store, std::string_view key) {
  auto value = settings::get(store, key);
  return value && value->is_array() ? *value : Json::array();
}

// Adds (`on`) or removes one clip from one label. It checks both ids and that the label exists
// first, then runs one statement and tells the shell and the routines.
Result<Json> link(Context& context, const Json& params, bool on) {
  auto id = label_id(params, "labelId");
  if (!id) return std::unexpected(id.error());
  auto clip = params::clip_id(params, "clipId");
  if (!clip) return std::unexpected(clip.error());
  auto found = exists(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That label no longer exists.");
  const routines::ByHand filed{.chore = routines::Chore::label, .label = *id};
  std::vector<std::string> apps;
  if (on) {
    // Read before the insert, so the routines see the clip's apps as they were before the filing.
    // A removal passes an empty list.
    auto read = routines::apps_before(context.store, filed, {*clip});
    if (!read) return std::unexpected(read.error());
    apps = std::move(*read);
  }
  // INSERT OR IGNORE makes adding twice no error. An unknown clip id matches no row, so nothing is
  // inserted or deleted, yet the call still succeeds and pushes "clipsChanged".
  auto changed = on ? context.store.exec(
                          "INSERT OR IGNORE INTO clip_labels (clip, label) SELECT n, ? FROM clips WHERE id = ?",
                          {*id, std::string_view(*clip)})
                    : context.store.exec(
                          "DELETE FROM clip_labels WHERE label = ? AND clip = (SELECT n FROM clips WHERE id = ?)",
                          {*id, std::string_view(*clip)});
  if (!changed) return std::unexpected(changed.error());
  context.writer.push("clipsChanged");
  routines::note_by_hand(context, filed, apps);
  return nullptr;
}

}  // namespace

// Lists every label with its clip count, by a subquery per row. Ordered by row number, which is
// creation order. Ids go out as text.
Result<Json> handle_labels(Context& context, const Json&) {
  Json list = Json::array();
  auto read = context.store.each(
      "SELECT l.n, l.name, (SELECT count(*) FROM clip_labels cl WHERE cl.label = l.n) FROM labels l ORDER BY l.n", {},
      [&](const Row& row) {
        list.push_back({{"id", std::to_string(row.integer(0))}, {"name", row.text(1)}, {"count", row.integer(2)}});
      });
  if (!read) return std::unexpected(read.error());
  return list;
}

// The name check, the insert and the optional filing of `clipId` run in one transaction, so the
// check still holds when the row goes in. A well-formed clipId with no clip row files nothing.
Result<Json> handle_create_label(Context& context, const Json& params) {
  auto name = label_name(params);
  if (!name) return std::unexpected(name.error());
  auto clip = params::optional_text(params, "clipId");
  if (!clip) return std::unexpected(clip.error());
  if (*clip && !is_clip_id(**clip)) return fail("The clipId is not a clip id.");
  std::int64_t id = 0;
  auto made = context.store.transaction([&]() -> Result<void> {
    if (auto free = name_free(context.store, *name, 0); !free) return free;
    if (auto added = context.store.exec("INSERT INTO labels (name) VALUES (?)", {std::string_view(*name)}); !added)
      return added;
    // Read inside the transaction, right after the insert, so it is this label's row number.
    id = context.store.last_rowid();
    if (!*clip) return {};
    return context.store.exec("INSERT OR IGNORE INTO clip_labels (clip, label) SELECT n, ? FROM clips WHERE id = ?",
                              {id, std::string_view(**clip)});
  });
  if (!made) return std::unexpected(made.error());
  context.writer.push("clipsChanged");
  if (*clip) {
    // A label made from a clip's menu files that clip by hand. The clip is under the new label already,
    // so its app is read as a delete would read it.
    const routines::ByHand filed{.chore = routines::Chore::label, .label = id};
    auto apps = routines::apps_before(context.store, {.chore = routines::Chore::skip}, {**clip});
    // A failure to read the apps becomes an empty list instead of failing the call, since the
    // label is already made.
    routines::note_by_hand(context, filed, apps.value_or(std::vector<std::string>{}));
  }
  return Json{{"id", std::to_string(id)}};
}

// Passing the label's own id as `except` lets it be renamed to its own name, or to that name in
// another case.
Result<Json> handle_rename_label(Context& context, const Json& params) {
  auto id = label_id(params, "id");
  if (!id) return std::unexpected(id.error());
  auto name = label_name(params);
  if (!name) return std::unexpected(name.error());
  auto renamed = context.store.transaction([&]() -> Result<void> {
    if (auto free = name_free(context.store, *name, *id); !free) return free;
    if (auto set = context.store.exec("UPDATE labels SET name = ? WHERE n = ?", {std::string_view(*name), *id}); !set)
      return set;
    // No row with that id means the label was deleted. The error ends the transaction, so nothing
    // is written.
    if (context.store.changes() == 0) return fail("That label no longer exists.");
    return {};
  });
  if (!renamed) return std::unexpected(renamed.error());
  context.writer.push("clipsChanged");
  return nullptr;
}

// Besides the row, strips the label from four settings. Icons and hotkeys are keyed by the bare
// id; chip order and hidden tabs hold "label:<id>". The settings are edited in memory first, then
// written together with the delete in one transaction.
Result<Json> handle_delete_label(Context& context, const Json& params) {
  auto id = label_id(params, "id");
  if (!id) return std::unexpected(id.error());
  const std::string key = std::to_string(*id);
  const std::string chip = "label:" + key;
  Json icons = object_setting(context.store, "collectionIcons");
  Json hotkeys = object_setting(context.store, "labelHotkeys");
  const bool had_hotkey = hotkeys.erase(key) > 0;
  icons.erase(key);
  Json order = list_setting(context.store, "chipOrder");
  Json hidden = list_setting(context.store, "hiddenTabs");
  // Safe to take as an array: list_setting never returns anything else.
  std::erase(order.get_ref<Json::array_t&>(), Json(chip));
  std::erase(hidden.get_ref<Json::array_t&>(), Json(chip));
  auto removed = context.store.transaction([&]() -> Result<void> {
    if (auto gone = context.store.exec("DELETE FROM labels WHERE n = ?", {*id}); !gone) return gone;
    for (auto [name, value] : {std::pair{"collectionIcons", &icons}, std::pair{"labelHotkeys", &hotkeys},
                               std::pair{"chipOrder", &order}, std::pair{"hiddenTabs", &hidden}})
      if (auto put = settings::put(context.store, name, *value); !put) return put;
    return {};
  });
  if (!removed) return std::unexpected(removed.error());
  context.writer.push("clipsChanged");
  // Only a label that had a shortcut changes the hotkey set.
  if (had_hotkey) context.writer.push("hotkeysChanged");
  return nullptr;
}

Result<Json> handle_add_to_label(Context& context, const Json& params) { return link(context, params, true); }

Result<Json> handle_remove_from_label(Context& context, const Json& params) { return link(context, params, false); }

// An absent icon clears the label's icon. The answer is the whole icon map after the change, not
// just this entry.
Result<Json> handle_set_label_icon(Context& context, const Json& params) {
  auto id = label_id(params, "id");
  if (!id) return std::unexpected(id.error());
  auto icon = params::optional_text(params, "icon", 32);
  if (!icon) return std::unexpected(icon.error());
  if (*icon && std::ranges::find(kIcons, **icon) == std::end(kIcons)) return fail("There is no icon called " + **icon + ".");
  auto found = exists(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That label no longer exists.");
  Json icons = object_setting(context.store, "collectionIcons");
  if (*icon)
    icons[std::to_string(*id)] = **icon;
  else
    icons.erase(std::to_string(*id));
  if (auto put = settings::put(context.store, "collectionIcons", icons); !put) return std::unexpected(put.error());
  return icons;
}

// An absent combo or "off" clears the shortcut. Otherwise the combo is normalized and checked
// against every holder except this label's own "label:<id>", so setting the same combo again is
// not "taken".
Result<Json> handle_set_label_hotkey(Context& context, const Json& params) {
  auto id = label_id(params, "id");
  if (!id) return std::unexpected(id.error());
  auto combo = params::optional_text(params, "combo", 64);
  if (!combo) return std::unexpected(combo.error());
  auto found = exists(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That label no longer exists.");
  Json hotkeys = object_setting(context.store, "labelHotkeys");
  const std::string key = std::to_string(*id);
  if (!*combo || **combo == "off") {
    hotkeys.erase(key);
  } else {
    auto keys = shortcuts::normalized(**combo);
    if (!keys) return std::unexpected(keys.error());
    auto taken = shortcuts::holder(context.store, *keys, "label:" + key);
    if (!taken) return std::unexpected(taken.error());
    // The shell reads this "taken:<holder>" form as a clash with another holder.
    if (*taken) return fail("taken:" + **taken);
    hotkeys[key] = *keys;
  }
  if (auto put = settings::put(context.store, "labelHotkeys", hotkeys); !put) return std::unexpected(put.error());
  context.writer.push("hotkeysChanged");
  return nullptr;
}

// Worked example: old [frequent, stack, label:1, emoji], visible [emoji, frequent, label:2].
// frequent's place takes emoji, stack and label:1 stay, emoji's place takes frequent, and label:2
// goes at the end. The result is [emoji, stack, label:1, frequent, label:2]. Non-text entries in
// the old order are dropped.
Result<Json> handle_set_chip_order(Context& context, const Json& params) {
  auto visible = chip_keys(params, "visible");
  if (!visible) return std::unexpected(visible.error());
  // Hidden chips keep their places; the visible ones fill the other places in their new order.
  Json order = list_setting(context.store, "chipOrder");
  Json result = Json::array();
  std::size_t next = 0;
  for (const auto& old : order) {
    if (!old.is_string()) continue;
    if (std::ranges::find(*visible, old.get<std::string>()) == visible->end())
      result.push_back(old);
    else if (next < visible->size())
      result.push_back((*visible)[next++]);
  }
  for (; next < visible->size(); ++next) result.push_back((*visible)[next]);
  if (auto put = settings::put(context.store, "chipOrder", result); !put) return std::unexpected(put.error());
  return result;
}

// Replaces the hidden list wholesale with the deduplicated keys and returns it.
Result<Json> handle_set_hidden_tabs(Context& context, const Json& params) {
  auto ids = chip_keys(params, "ids");
  if (!ids) return std::unexpected(ids.error());
  Json hidden = *ids;
  if (auto put = settings::put(context.store, "hiddenTabs", hidden); !put) return std::unexpected(put.error());
  return hidden;
}

}  // namespace qm::host_side::labels
