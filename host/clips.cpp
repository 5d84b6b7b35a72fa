// Clip records. A clip's text is kept once in `text`; `folded` is its case-folded copy, which the FTS5
// index (external content, trigram) reads and which short terms are scanned with instr(). Equal copies
// share a hash (FNV-1a of kind and bytes; the text itself is compared too), so a repeat moves the clip up
// and counts in copy_count instead of adding a row.
#include "clips.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "clip_marks.h"
#include "params.h"
#include "routines.h"
#include "settings.h"

namespace qm::host_side::clips {

namespace {

// A burned or deleted picture may be the one the shell is pasting right now; it reads the file after
// `use` answers, so the file stays this long.
constexpr auto kPictureGrace = std::chrono::seconds(30);
// Cap on how many ids one useMany or delete request may name; params::texts is given it as the
// list's limit.
constexpr std::size_t kMaxIds = 10000;
// Largest text, as the bound passed to params, that use may put in place of the stored text or
// replaceClipText may store: 32 × 1024 × 1024.
constexpr std::int64_t kMaxTextChars = 32 * 1024 * 1024;

// A files list is kept as its JSON text. Anything that is not an array becomes the empty string,
// which store() writes as SQL NULL, so the column holds either NULL or an array's text.
std::string files_text(const Json& files) { return files.is_array() ? dump_json(files) : std::string(); }

// Sends the clipsChanged push and hands `answer` back unchanged, so a handler can end with one
// return; with no answer given the request is answered with JSON null.
Json push_clips_changed(Context& context, Json answer = nullptr) {
  context.writer.push("clipsChanged");
  return answer;
}

// Resolves mergeSeparator to the text put between merged clips. It answers nothing only when
// settings::get yields nothing, which useMany turns into a failure. A value that is not a string,
// or an unknown choice, falls back to a line feed. For "custom", a missing or non-string value
// uses a bullet between spaces, and the two-character escapes backslash-n and backslash-t become a
// real line feed and tab, so backslash-n, three dashes, backslash-n becomes three dashes on their
// own line.
std::optional<std::string> separator(Store& store) {
  auto choice = settings::get(store, "mergeSeparator");
  if (!choice) return std::nullopt;
  const std::string kind = choice->is_string() ? choice->get<std::string>() : "newline";
  if (kind == "comma") return ", ";
  if (kind == "space") return " ";
  if (kind == "tab") return "\t";
  if (kind == "custom") {
    auto custom = settings::get(store, "mergeCustomSeparator");
    std::string text = custom && custom->is_string() ? custom->get<std::string>() : " \u2022 ";
    // The settings field writes line feeds and tabs as escapes.
    for (auto [escape, real] : {std::pair{"\\n", "\n"}, std::pair{"\\t", "\t"}})
      for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1))
        text.replace(at, 2, real);
    return text;
  }
  return "\n";
}

// Stamps the clip as used now and adds one to its use count; `n` is the row number, not the clip
// id, so callers look the clip up with find first.
Result<void> record_use(Store& store, std::int64_t n) {
  return store.exec("UPDATE clips SET used_ms = ?, use_count = use_count + 1 WHERE n = ?", {now_ms(), n});
}

// Reads the clip id and the boolean "on" that pin and setBurn share, failing with the first
// parameter error met.
Result<std::pair<std::string, bool>> id_and_flag(const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto on = params::flag(params, "on");
  if (!on) return std::unexpected(on.error());
  return std::pair{*id, *on};
}

}  // namespace

Result<std::int64_t> copy_time(Store& store) {
  // Times handed out this run, on either connection: one taken for a picture whose row the job runner
  // has not written yet is not in the table, and must not be handed out twice.
  static std::atomic<std::int64_t> last_given{0};
  std::int64_t latest = 0;
  auto read = store.each("SELECT max(copied_ms) FROM clips", {}, [&](const Row& row) { latest = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  // The later of the clock and one past the newest stored copy; the loop then lifts it past every
  // time this process has handed out and publishes it, retrying when another thread got in first.
  // Example: clock 1000, newest row 1000, last handed out 1001 gives 1002.
  const std::int64_t wanted = std::max(now_ms(), latest + 1);
  std::int64_t last = last_given.load();
  std::int64_t given = 0;
  do {
    given = std::max(wanted, last + 1);
  } while (!last_given.compare_exchange_weak(last, given));
  return given;
}

// row_json reads these by position: 0 id through 8 copy_count, 9 the clip's label names as a JSON
// array (json_group_array gives "[]" when it has none), 10 burn, 11 files, 12 thumb. A column
// added here moves the indexes there too.
const std::string kRowColumns =
    "c.id, c.copied_ms, c.preview, c.pinned, c.type, c.size, c.chars, c.source, c.copy_count, "
    "(SELECT json_group_array(l.name) FROM clip_labels cl JOIN labels l ON l.n = cl.label WHERE cl.clip = c.n), "
    "c.burn, c.files, c.thumb";

// Turns one kRowColumns row into the shape the pages draw. labels falls back to an empty array
// when its text does not parse; burn and thumb appear only when set, and files only when it holds
// an array, so their absence means false or none.
Json row_json(const Row& row, bool mask_sensitive) {
  Json labels = parse_json(row.text(9));
  Json out = {
      {"id", row.text(0)},
      {"ts", iso_time(row.integer(1))},
      {"preview", row.text(2)},
      {"pinned", row.integer(3) != 0},
      {"type", row.text(4)},
      {"size", row.integer(5)},
      {"chars", row.integer(6)},
      {"source", row.text(7)},
      {"copyCount", row.integer(8)},
      {"labels", labels.is_array() ? labels : Json::array()},
  };
  if (row.integer(10) != 0) out["burn"] = true;
  if (!row.is_null(11)) {
    Json files = parse_json(row.text(11));
    if (files.is_array()) out["files"] = std::move(files);
  }
  if (row.integer(12) != 0) out["thumb"] = true;
  clip_marks::add_to_row(out, mask_sensitive);
  return out;
}

Result<Stored> store(Store& store, const NewClip& clip) {
  // Pictures bring a hash of their PNG bytes; every other kind is hashed here from kind and text.
  const std::int64_t hash = clip.hash.value_or(content_hash(clip.kind, clip.text));
  // A copied_ms taken when the copy arrived keeps its place among later copies; without one a
  // fresh copy_time is taken.
  auto now_or_error = clip.copied_ms ? Result<std::int64_t>(*clip.copied_ms) : copy_time(store);
  if (!now_or_error) return std::unexpected(now_or_error.error());
  const std::int64_t now = *now_or_error;
  const std::string files = files_text(clip.files);
  std::optional<Stored> earlier;
  // Pictures are never merged, so each keeps its own row and file. The lookup matches hash, kind
  // and the full text, so two different texts that happen to share a hash stay apart.
  if (clip.kind != ClipKind::picture) {
    auto looked = store.each(
        "SELECT id, type, copy_count FROM clips WHERE hash = ? AND kind = ? AND text = ? LIMIT 1",
        {hash, static_cast<std::int64_t>(clip.kind), std::string_view(clip.text)},
        [&](const Row& row) { earlier = Stored{row.text(0), row.text(1), row.integer(2) + 1}; });
    if (!looked) return std::unexpected(looked.error());
  }
  if (earlier) {
    // A repeat from an unknown source keeps the app it first came from.
    auto moved = store.exec(
        "UPDATE clips SET copied_ms = ?, copy_count = copy_count + 1, "
        "source = CASE WHEN ? = '' THEN source ELSE ? END, origin = CASE WHEN ? = '' THEN origin ELSE ? END "
        "WHERE id = ?",
        {now, std::string_view(clip.source), std::string_view(clip.source), std::string_view(clip.origin),
         std::string_view(clip.origin), std::string_view(earlier->id)});
    if (!moved) return std::unexpected(moved.error());
    return *earlier;
  }
  const bool is_picture = clip.kind == ClipKind::picture;
  // A new row takes the picture's own id, whose file is already under it, or a fresh one;
  // copy_count starts at 1.
  Stored added{clip.id.empty() ? new_id() : clip.id, clip_type(clip.text, clip.kind), 1};
  const std::string folded = fold(clip.text);
  const std::string preview = is_picture ? picture_preview(clip.width, clip.height) : make_preview(clip.text);
  // created_ms and copied_ms start equal; size is the byte count given for a picture and the
  // text's byte length otherwise, while chars counts characters; folded is the copy the search
  // index reads.
  auto inserted = store.exec(
      "INSERT INTO clips (id, kind, text, folded, head_chars, hash, type, preview, size, chars, has_bits, source, "
      "origin, files, created_ms, copied_ms, width, height) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?)",
      {std::string_view(added.id), static_cast<std::int64_t>(clip.kind), std::string_view(clip.text),
       std::string_view(folded), head_chars(clip.text), hash, std::string_view(added.type),
       std::string_view(preview), is_picture ? clip.bytes : static_cast<std::int64_t>(clip.text.size()),
       count_chars(clip.text), has_bits(clip.text), std::string_view(clip.source), std::string_view(clip.origin),
       files.empty() ? SqlValue(nullptr) : SqlValue(std::string_view(files)), now, now, clip.width, clip.height});
  if (!inserted) return std::unexpected(inserted.error());
  return added;
}

// Looks a clip up by its public id and answers nothing, not an error, when no row has it; files is
// null unless the column holds a JSON array.
Result<std::optional<Found>> find(Store& store, std::string_view id) {
  std::optional<Found> found;
  auto read = store.each("SELECT n, kind, text, type, files, burn FROM clips WHERE id = ?", {id}, [&](const Row& row) {
    Json files = row.is_null(4) ? Json(nullptr) : parse_json(row.text(4));
    found = Found{row.integer(0), static_cast<ClipKind>(row.integer(1)), row.text(2), row.text(3),
                  files.is_array() ? files : Json(nullptr), row.integer(5) != 0};
  });
  if (!read) return std::unexpected(read.error());
  return found;
}

std::optional<std::filesystem::path> item_path(const HostInfo& info, std::string_view id) {
  if (!is_clip_id(id)) return std::nullopt;
  return info.data_dir / "items" / (std::string(id) + ".png");
}

// Rows are deleted in one transaction and files only after it commits, so a failed delete leaves
// every file in place. The count is of rows really removed, so an unknown id adds nothing.
Result<std::int64_t> remove(Context& context, const std::vector<std::string>& ids, bool later) {
  std::int64_t removed = 0;
  std::vector<std::string> pictures;
  auto done = context.store.transaction([&]() -> Result<void> {
    for (const auto& id : ids) {
      auto kind = ClipKind::text;
      // kind is read before the row goes; an id with no row keeps the text default and so gets no
      // file removal.
      auto read = context.store.each("SELECT kind FROM clips WHERE id = ?", {std::string_view(id)},
                                     [&](const Row& row) { kind = static_cast<ClipKind>(row.integer(0)); });
      if (!read) return read;
      auto gone = context.store.exec("DELETE FROM clips WHERE id = ?", {std::string_view(id)});
      if (!gone) return gone;
      removed += context.store.changes();
      // File clips can carry a thumbnail the shell made under the same name.
      if (kind != ClipKind::text) pictures.push_back(id);
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  for (const auto& id : pictures) {
    auto checked = item_path(context.info, id);
    if (!checked) continue;
    auto drop = [path = *checked](Context&) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    };
    // With `later` the removal waits kPictureGrace under the key "remove <id>", so a second
    // removal of the same id replaces the first, and as an at-exit task it still runs when the
    // host ends before then. Without it the file goes at once.
    if (later)
      context.memory.timers.after(std::chrono::duration_cast<std::chrono::milliseconds>(kPictureGrace),
                                  "remove " + id, drop, true);
    else
      drop(context);
  }
  return removed;
}

// Counts every clip row, with no filter.
Result<Json> handle_page_count(Context& context, const Json&) {
  std::int64_t n = 0;
  auto read = context.store.each("SELECT count(*) FROM clips", {}, [&](const Row& row) { n = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  return n;
}

// Answers the text for the clipboard (the request's "text" when given, else the stored one), plus
// "picture" or "files" for those kinds. It answers null, recording nothing, when the clip is gone
// or its picture file is not there.
Result<Json> handle_use(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto replacement = params::optional_text(params, "text", kMaxTextChars);
  if (!replacement) return std::unexpected(replacement.error());
  auto found = find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return nullptr;
  const Found& clip = **found;
  Json used = {{"text", replacement->value_or(clip.text)}};
  if (clip.kind == ClipKind::picture) {
    std::error_code error;
    const auto path = item_path(context.info, *id);
    if (!path || !std::filesystem::is_regular_file(*path, error)) return nullptr;
    used["picture"] = *id;
  } else if (clip.kind == ClipKind::file && clip.files.is_array()) {
    used["files"] = clip.files;
  }
  if (auto counted = record_use(context.store, clip.n); !counted) return std::unexpected(counted.error());
  // The text handed out is remembered so its echo through the clipboard watch is not stored again
  // as a new copy.
  context.memory.own_writes.remember(used["text"].get<std::string>());
  // A burn clip is removed once used; its picture file is kept for the grace period because the
  // shell reads it after this answer.
  if (clip.burn) {
    auto burned = remove(context, {*id}, true);
    if (!burned) return std::unexpected(burned.error());
  }
  return push_clips_changed(context, std::move(used));
}

// Joins the clips' texts in request order with the merge separator; missing clips and pictures are
// skipped, and only the clips joined are counted as used. Example with ", ": "a", a picture, "b"
// give "a, b". Null when nothing was joined.
Result<Json> handle_use_many(Context& context, const Json& params) {
  auto ids = params::texts(params, "ids", kMaxIds);
  if (!ids) return std::unexpected(ids.error());
  // Read before the loop, so a separator failure comes before any use is recorded.
  auto joiner = separator(context.store);
  if (!joiner) return fail("The merge separator could not be read.");
  std::string text;
  bool any = false;
  for (const auto& id : *ids) {
    if (!is_clip_id(id)) return fail("The ids must be clip ids.");
    auto found = find(context.store, id);
    if (!found) return std::unexpected(found.error());
    if (!*found || (*found)->kind == ClipKind::picture) continue;
    if (any) text += *joiner;
    text += (*found)->text;
    any = true;
    if (auto counted = record_use(context.store, (*found)->n); !counted) return std::unexpected(counted.error());
  }
  if (!any) return nullptr;
  context.memory.own_writes.remember(text);
  return push_clips_changed(context, Json{{"text", text}});
}

// The stored text, or null for an id with no row.
Result<Json> handle_content(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto found = find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return nullptr;
  return (*found)->text;
}

// Every id is checked before anything is removed. Only with byHand equal to JSON true is
// routines::apps_before asked about these ids, before the rows go; note_by_hand then gets that
// list, or an empty one.
Result<Json> handle_delete(Context& context, const Json& params) {
  auto ids = params::texts(params, "ids", kMaxIds);
  if (!ids) return std::unexpected(ids.error());
  if (!std::ranges::all_of(*ids, is_clip_id)) return fail("The ids must be clip ids.");
  auto by_hand = params.find("byHand");
  std::vector<std::string> apps;
  if (by_hand != params.end() && *by_hand == true) {
    auto read = routines::apps_before(context.store, {.chore = routines::Chore::skip}, *ids);
    if (!read) return std::unexpected(read.error());
    apps = std::move(*read);
  }
  auto removed = remove(context, *ids, false);
  if (!removed) return std::unexpected(removed.error());
  // The push is skipped when none of the ids had a row.
  if (*removed > 0) context.writer.push("clipsChanged");
  routines::note_by_hand(context, {.chore = routines::Chore::skip}, apps);
  return nullptr;
}

// Only switching pinning on asks routines::apps_before, before the row changes; switching off
// hands note_by_hand an empty list.
Result<Json> handle_pin(Context& context, const Json& params) {
  auto args = id_and_flag(params);
  if (!args) return std::unexpected(args.error());
  std::vector<std::string> apps;
  if (args->second) {
    auto read = routines::apps_before(context.store, {.chore = routines::Chore::pin}, {args->first});
    if (!read) return std::unexpected(read.error());
    apps = std::move(*read);
  }
  auto set = context.store.exec("UPDATE clips SET pinned = ? WHERE id = ?",
                                {std::int64_t{args->second}, std::string_view(args->first)});
  if (!set) return std::unexpected(set.error());
  // No changed row is taken as the clip being gone and answered with a failure.
  if (context.store.changes() == 0) return fail("That clip is no longer in the history.");
  push_clips_changed(context);
  routines::note_by_hand(context, {.chore = routines::Chore::pin}, apps);
  return nullptr;
}

Result<Json> handle_set_burn(Context& context, const Json& params) {
  auto args = id_and_flag(params);
  if (!args) return std::unexpected(args.error());
  auto set = context.store.exec("UPDATE clips SET burn = ? WHERE id = ?",
                                {std::int64_t{args->second}, std::string_view(args->first)});
  if (!set) return std::unexpected(set.error());
  if (context.store.changes() == 0) return fail("That clip is no longer in the history.");
  return push_clips_changed(context);
}

// Edits a text clip in place. Every column derived from the text (folded, head_chars, hash, type,
// preview, size, chars, has_bits) is computed again, so search and repeat detection follow the new
// text; copied_ms and the counts stay as they were.
Result<Json> handle_replace_clip_text(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto text = params::text(params, "text", kMaxTextChars);
  if (!text) return std::unexpected(text.error());
  auto found = find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That clip is no longer in the history.");
  if ((*found)->kind != ClipKind::text) return fail("Only text clips can be edited.");
  // Checked after the lookup, so a missing clip is reported ahead of an empty text.
  if (text->empty()) return fail("A clip cannot be left empty.");
  const std::string folded = fold(*text);
  const std::string type = clip_type(*text, ClipKind::text);
  const std::string preview = make_preview(*text);
  auto set = context.store.exec(
      "UPDATE clips SET text = ?, folded = ?, head_chars = ?, hash = ?, type = ?, preview = ?, size = ?, chars = ?, "
      "has_bits = ? WHERE n = ?",
      {std::string_view(*text), std::string_view(folded), head_chars(*text), content_hash(ClipKind::text, *text),
       std::string_view(type), std::string_view(preview), static_cast<std::int64_t>(text->size()),
       count_chars(*text), has_bits(*text), (*found)->n});
  if (!set) return std::unexpected(set.error());
  return push_clips_changed(context);
}

// thumb is set only once the file is seen at items/<id>.png, and only on a file-kind row; a text
// or picture clip with that id matches no row and fails.
Result<Json> handle_file_thumbnail(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  std::error_code error;
  const auto path = item_path(context.info, *id);
  if (!path || !std::filesystem::is_regular_file(*path, error)) return fail("The thumbnail file is not there.");
  auto set = context.store.exec("UPDATE clips SET thumb = 1 WHERE id = ? AND kind = ?",
                                {std::string_view(*id), static_cast<std::int64_t>(ClipKind::file)});
  if (!set) return std::unexpected(set.error());
  if (context.store.changes() == 0) return fail("That file clip is no longer in the history.");
  return push_clips_changed(context);
}

// Answers an app's origin names as two parts joined by a line feed: the newest non-empty origin
// recorded for that source name (matched with NOCASE), doubled when it has one part. Example: with
// no row for "Files" it answers "Files" and its case-folded form.
Result<Json> handle_app_origin(Context& context, const Json& params) {
  auto name = params::text(params, "name", 256);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return fail("The name is empty.");
  std::string origin;
  auto read = context.store.each(
      "SELECT origin FROM clips WHERE source = ? COLLATE NOCASE AND origin != '' ORDER BY copied_ms DESC LIMIT 1",
      {std::string_view(*name)}, [&](const Row& row) { origin = row.text(0); });
  if (!read) return std::unexpected(read.error());
  // Both names are always answered: X11 origins are "instance\nclass"; a GNOME app id stands for both.
  if (origin.empty()) return *name + "\n" + fold(*name);
  if (origin.find('\n') == std::string::npos) return origin + "\n" + origin;
  return origin;
}

}  // namespace qm::host_side::clips
