// Notes. The choices (README "Notes" holds them for people):
// - One row per note; what the list shows (preview, task counts) and the links it makes are worked out
//   when it is saved, so `notesList` reads columns only and `noteGet` parses one note.
// - Search: the words of the query, each a plain word however it looks ("-x", "title:", "*", "NEAR",
//   a lone quote), all of them somewhere in the folded title or text. Words of 3 or more characters
//   go to the trigram index as quoted phrases; shorter ones are scanned with instr().
// - Versions: every forced save keeps one; a save while typing keeps one when the last kept this run
//   is 5 minutes old (or there is none yet); never two equal in a row; the newest 50 stay.
// - noteDelete hides a note. For 10 s a noteSave with id null and the same title, text and tags brings it
//   back whole, under its id; then (or at the next start) it is removed with its versions and links.
// - Embeds: 3 notes deep at most; a note already being shown answers a message instead of its blocks.
// - A note's own controls (ticks, folds, forms, buttons) only ever change that note's text.
#include "notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <utility>

#include "base/fd.h"
#include "base/file_name.h"
#include "clip_text.h"
#include "diagrams.h"
#include "markdown.h"
#include "note_blocks.h"
#include "params.h"
#include "state.h"

namespace qm::host_side::notes {

namespace {

// Limits checked on what the page sends. Titles, queries, tags and icons are capped here; note ids
// are capped at 64 where they are read.
constexpr std::int64_t kMaxTitleChars = 500;
constexpr std::int64_t kMaxContentChars = 1'000'000;
constexpr std::int64_t kMaxQueryChars = 2000;
constexpr std::int64_t kMaxTagChars = 60;
constexpr std::size_t kMaxTags = 50;
constexpr std::int64_t kMaxIconChars = 16;
constexpr std::int64_t kPreviewChars = 160;
// Each note keeps at most this many versions; keep_version removes older ones after each insert.
constexpr std::int64_t kMaxVersions = 50;
// A save while typing keeps a version only when the last one kept or checked for this note is at
// least this old.
constexpr auto kTypingVersionEvery = std::chrono::minutes(5);
// How long a deleted note can be brought back. It is also how long the purge timer waits before
// the row is removed.
constexpr auto kUndoWindow = std::chrono::seconds(10);
constexpr std::size_t kMaxChoices = 20;
constexpr std::size_t kMaxLinked = 100;

// The sort names notesList accepts and stores under "notesSort". The ORDER BY treats any other
// stored value as "modified".
constexpr std::string_view kSorts[] = {"modified", "created", "oldest", "title", "titleDescending"};

// The column order is fixed: note_of reads these by index 0 to 12, and find appends content as
// index 13.
const std::string kColumns =
    "n, id, title, icon, tags, favorite, pinned, daily, created_ms, modified_ms, open_tasks, done_tasks, preview";

// One note row as read by note_of. `content` stays empty unless find is asked for it.
struct Note {
  std::int64_t n = 0;
  std::string id, title, icon;
  Json tags = Json::array();
  bool favorite = false, pinned = false;
  std::string daily;
  std::int64_t created = 0, modified = 0, open = 0, done = 0;
  std::string preview, content;
};

// The tags column holds JSON text. Anything that is not an array becomes an empty array, so
// callers can iterate it without checks.
Note note_of(const Row& row) {
  Note note;
  note.n = row.integer(0);
  note.id = row.text(1);
  note.title = row.text(2);
  note.icon = row.text(3);
  note.tags = parse_json(row.text(4));
  if (!note.tags.is_array()) note.tags = Json::array();
  note.favorite = row.integer(5) != 0;
  note.pinned = row.integer(6) != 0;
  note.daily = row.text(7);
  note.created = row.integer(8);
  note.modified = row.integer(9);
  note.open = row.integer(10);
  note.done = row.integer(11);
  note.preview = row.text(12);
  return note;
}

// Only these four ASCII characters count as space. Other whitespace counts as part of a word
// everywhere this is used.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A title is one line: line ends, tabs and other control characters become spaces.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

// Trims only is_space characters, at both ends, and answers a copy.
std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Always answers at least one line. "" gives [""] and "a\n" gives ["a", ""]; a "\r" stays at the
// end of its line. join_lines undoes it exactly, so editing one line and joining again changes
// nothing else.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

// Turns milliseconds since the epoch into local time, formatted by strftime into a 64-byte buffer.
// The formats used here are short date and time patterns.
std::string local_date(std::int64_t ms, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Deleted notes count as absent. Store failures come back as the error; a missing note comes back
// as an empty optional. The content column is read only when `with_content` is set.
Result<std::optional<Note>> find(Store& store, std::string_view id, bool with_content = false) {
  std::optional<Note> found;
  auto read = store.each("SELECT " + kColumns + ", content FROM notes WHERE id = ? AND deleted_ms = 0", {id},
                         [&](const Row& row) {
                           found = note_of(row);
                           if (with_content) found->content = row.text(13);
                         });
  if (!read) return std::unexpected(read.error());
  return found;
}

// Like find, but the id is required (at most 64 characters), content is always read, and a missing
// note is turned into a failure the page shows.
Result<Note> need(Store& store, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto found = find(store, *id, true);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That note no longer exists.");
  return std::move(**found);
}

// The oldest note of a title, compared without case.
Result<std::optional<note_blocks::Found>> by_title(Store& store, std::string_view title) {
  std::optional<note_blocks::Found> found;
  // The title is trimmed and folded before the lookup, so " Plan " and "plan" reach the same row.
  // An empty title never matches. ORDER BY n picks the oldest row, the same rule note_graph uses
  // for links.
  const std::string folded = fold(trimmed(title));
  if (folded.empty()) return found;
  auto read = store.each("SELECT id, title, content FROM notes WHERE title_folded = ? AND deleted_ms = 0 ORDER BY n LIMIT 1",
                         {folded}, [&](const Row& row) { found = note_blocks::Found{row.text(0), row.text(1), row.text(2)}; });
  if (!read) return std::unexpected(read.error());
  return found;
}

// The lambda holds `store` by reference and must not outlive it.
note_blocks::Lookup lookup_in(Store& store) {
  return [&store](std::string_view title) -> std::optional<note_blocks::Found> {
    auto found = by_title(store, title);
    // A store error reads as no note, so an embed or link whose lookup failed is shown as not
    // found.
    return found ? *found : std::nullopt;
  };
}

// What a save works out from the text.
struct Facts {
  std::int64_t open = 0, done = 0;
  std::string preview;
  std::vector<std::string> targets;  // folded
};

// Task counts come from the task items of markdown::blocks. The targets are
// note_blocks::link_targets folded, and write_text stores them in note_links.
Facts facts_of(std::string_view content) {
  Facts facts;
  const Json blocks = markdown::blocks(content, true);
  for (const auto& block : blocks)
    if (block["kind"] == "item" && block["marker"] == "task") (block.value("checked", false) ? facts.done : facts.open) += 1;
  for (auto& target : note_blocks::link_targets(blocks)) facts.targets.push_back(fold(target));
  // The preview: the words as they read, on one line.
  std::string words = markdown::plain(first_chars(content, 4000));
  std::string line;
  bool space = false;
  for (char c : words) {
    if (is_space(c)) {
      // A space is owed only once a word has been written. Leading whitespace is dropped, runs
      // collapse to one space, and trailing whitespace is never written. For example, "  a\n\n b "
      // becomes "a b".
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  facts.preview = std::string(first_chars(line, kPreviewChars));
  return facts;
}

// For example, open 2 and done 1 gives "1 of 3 tasks done". A note with no tasks gives "", which
// list_item sends as null.
std::string tasks_text(std::int64_t open, std::int64_t done) {
  if (open + done == 0) return {};
  return std::to_string(done) + " of " + std::to_string(open + done) + " tasks done";
}

// params::texts caps the list at 50 tags of 60 characters each. Blank tags and tags with control
// characters are dropped silently. Duplicates under folding keep their first spelling, so ["Work",
// "work ", " "] becomes ["Work"].
Result<Json> checked_tags(const Json& params) {
  auto list = params::texts(params, "tags", kMaxTags, kMaxTagChars);
  if (!list) return std::unexpected(list.error());
  Json tags = Json::array();
  std::vector<std::string> seen;
  for (const auto& tag : *list) {
    std::string name = trimmed(tag);
    if (name.empty() || std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; })) continue;
    std::string folded = fold(name);
    if (std::ranges::find(seen, folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    tags.push_back(std::move(name));
  }
  return tags;
}

// Ignores order, case and non-string entries. Repeats still count: ["a", "a"] differs from ["a"].
bool same_tags(const Json& a, const Json& b) {
  auto folded = [](const Json& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags)
      if (tag.is_string()) out.push_back(fold(tag.get<std::string>()));
    std::ranges::sort(out);
    return out;
  };
  return folded(a) == folded(b);
}

// Writes the derived columns and links of a note's new text.
Result<void> write_text(Store& store, std::int64_t n, const std::string& title, const std::string& content, std::int64_t modified) {
  // Every caller shown here runs this inside a store transaction, together with whatever else that
  // save changes.
  const Facts facts = facts_of(content);
  const std::string title_folded = fold(title);
  // `folded` is the folded title, a newline, then the folded content. Search scans it with
  // instr(), and the mention query in note_json skips its title part by length.
  auto updated = store.exec(
      "UPDATE notes SET title = ?, title_folded = ?, content = ?, folded = ?, modified_ms = ?, open_tasks = ?, done_tasks = ?, "
      "preview = ? WHERE n = ?",
      {title, title_folded, content, title_folded + "\n" + fold(content), modified, facts.open, facts.done, facts.preview, n});
  if (!updated) return updated;
  // Links are replaced wholesale: the old rows go first, then each target is inserted. INSERT OR
  // IGNORE drops a target that repeats.
  if (auto cleared = store.exec("DELETE FROM note_links WHERE note = ?", {n}); !cleared) return cleared;
  for (const auto& target : facts.targets)
    if (auto linked = store.exec("INSERT OR IGNORE INTO note_links (note, target) VALUES (?, ?)", {n, target}); !linked)
      return linked;
  return {};
}

Result<std::int64_t> insert(Store& store, const std::string& id, const std::string& title, const std::string& content,
                            const Json& tags, std::string_view daily, std::int64_t now) {
  // The row starts with an empty title and content, then write_text fills them and every derived
  // column. That way a new note and an edited note are worked out by the same code.
  auto inserted = store.exec(
      "INSERT INTO notes (id, title, title_folded, tags, daily, created_ms, modified_ms, content, folded) "
      "VALUES (?, '', '', ?, ?, ?, ?, '', '')",
      {id, dump_json(tags), daily, now, now});
  if (!inserted) return std::unexpected(inserted.error());
  const std::int64_t n = store.last_rowid();
  if (auto written = write_text(store, n, title, content, now); !written) return std::unexpected(written.error());
  return n;
}

// Keeps a version of the note as it now is, by the rules at the top.
Result<void> keep_version(Context& context, std::int64_t n, const std::string& title, const std::string& content, bool force) {
  // An empty note is never versioned.
  if (title.empty() && content.empty()) return {};
  const auto now = TimerClock::now();
  // `note_versioned` lives in context.memory, not in the store. It maps a note row to the last
  // time a version was kept or checked for it; with no entry, the typing rule lets a version
  // through.
  auto last = context.memory.note_versioned.find(n);
  if (!force && last != context.memory.note_versioned.end() && now - last->second < kTypingVersionEvery) return {};
  bool equal = false;
  // Compares with the newest stored version only. This is the "never two equal in a row" rule; an
  // older equal version does not stop a new one.
  auto read = context.store.each("SELECT title = ? AND content = ? FROM note_versions WHERE note = ? ORDER BY n DESC LIMIT 1",
                                 {title, content, n}, [&](const Row& row) { equal = row.integer(0) != 0; });
  if (!read) return read;
  // Updated even when the text equals the last version, so an unchanged text also restarts the
  // five-minute wait.
  context.memory.note_versioned[n] = now;
  if (equal) return {};
  auto kept = context.store.exec("INSERT INTO note_versions (note, title, content, saved_ms) VALUES (?, ?, ?, ?)",
                                 {n, title, content, now_ms()});
  if (!kept) return kept;
  // Keeps the 50 rows with the highest n for this note and deletes the rest.
  return context.store.exec(
      "DELETE FROM note_versions WHERE note = ? AND n NOT IN (SELECT n FROM note_versions WHERE note = ? ORDER BY n DESC LIMIT ?)",
      {n, n, kMaxVersions});
}

// Pushes "notesChanged" to the page. Every caller here pushes only after its store work has
// succeeded.
void changed(Context& context) { context.writer.push("notesChanged"); }

// Saves a new text of a note made by one of its own controls (a tick, a form, a button).
Result<void> save_edit(Context& context, const Note& note, const std::string& content) {
  // The length is checked here with count_chars because these edits are built on the host and
  // never pass params::text. The title stays as it is, and the version follows the typing rule.
  if (count_chars(content) > kMaxContentChars) return fail("The note would be too long (over 1,000,000 characters).");
  auto saved = context.store.transaction([&]() -> Result<void> {
    if (auto written = write_text(context.store, note.n, note.title, content, now_ms()); !written) return written;
    return keep_version(context, note.n, note.title, content, false);
  });
  if (!saved) return saved;
  changed(context);
  return {};
}

Json list_item(const Note& note) {
  std::string title = note.title;
  // Only the list shows this fallback; the stored title stays empty. For example, a note with no
  // title and no preview is listed as "Untitled".
  if (title.empty()) title = note.preview.empty() ? "Untitled" : std::string(first_chars(note.preview, 60));
  const std::string tasks = tasks_text(note.open, note.done);
  return Json{{"id", note.id},         {"title", title},       {"icon", note.icon},
              {"preview", note.preview}, {"modifiedAt", note.modified}, {"favorite", note.favorite},
              {"pinned", note.pinned},   {"tags", note.tags},   {"tasks", tasks.empty() ? Json(nullptr) : Json(tasks)}};
}

// Wraps a word as an SQLite full-text phrase, doubling any quote inside it. Syntax such as "-x",
// "title:", "*" or "NEAR" is then matched as plain text. For example, ab"c becomes "ab""c".
std::string fts_phrase(std::string_view word) {
  std::string phrase = "\"";
  for (char c : word) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c);
  }
  return phrase + "\"";
}

std::filesystem::path export_folder(const HostInfo& info) {
  // HOME must be an absolute path; otherwise the export goes to the data folder. The error_code
  // keeps is_directory from throwing.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return info.data_dir;
  std::error_code error;
  const std::filesystem::path downloads = std::filesystem::path(home) / "Downloads";
  return std::filesystem::is_directory(downloads, error) ? downloads : std::filesystem::path(home);
}

// Writes a new file in `folder`, never over one: "name.ext", then "name (2).ext" and so on.
Result<std::filesystem::path> write_new(const std::filesystem::path& folder, const std::string& name, std::string_view ext,
                                        std::string_view text) {
  // Tries up to 99 names: "Plan.md", "Plan (2).md", and so on. O_EXCL makes the open fail on any
  // existing file, so nothing is overwritten. O_NOFOLLOW refuses a symbolic link at the final
  // name.
  for (int n = 1; n < 100; ++n) {
    const auto path = folder / (name + (n > 1 ? " (" + std::to_string(n) + ")" : "") + "." + std::string(ext));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0 && errno == EEXIST) continue;
    // Any open error other than "already exists" ends the search at once.
    if (fd.get() < 0) break;
    // write() may write less than asked, so it loops on the rest. On failure the partly written
    // file is removed before the error is answered.
    for (std::string_view rest = text; !rest.empty();) {
      const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
      if (written <= 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return fail("The note could not be written to " + path.string() + ".");
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return path;
  }
  // Reached when all 99 names exist or the open failed.
  return fail("The note could not be written to " + folder.string() + ".");
}

// ---- templates

struct Template {
  // Views into string literals, so the whole table can be constexpr.
  std::string_view id, title, summary, body;
};

// The built-in templates. handle_note_templates lists them and handle_note_from_template makes a
// note from one by id. The last one holds a form fence and a button fence.
constexpr Template kTemplates[] = {
    {"meeting", "Meeting notes", "Who came, what was said, what happens next",
     "## Attendees\n- \n\n## Agenda\n1. \n\n## Notes\n\n## Decisions\n- \n\n## Action items\n- [ ] \n"},
    {"project", "Project brief", "Goal, scope, milestones and risks on one page",
     "---\nstatus: planning\nowner: \n---\n\n## Goal\n\n## Scope\n- In: \n- Out: \n\n## Milestones\n| Milestone | Date | Done |\n"
     "| --- | --- | --- |\n|  |  | [ ] |\n\n## Risks\n- \n"},
    {"weekly", "Weekly review", "Look back at the week and plan the next",
     "## What went well\n- \n\n## What did not\n- \n\n## Next week\n- [ ] \n"},
    {"decision", "Decision record", "A choice, the options weighed and why",
     "## Context\n\n## Options\n1. \n2. \n\n## Decision\n\n## Consequences\n- \n"},
    {"book", "Book notes", "Quotes, ideas and what to do with them",
     "---\nauthor: \nfinished: \n---\n\n## Summary\n\n## Quotes\n> \n\n## Ideas to try\n- [ ] \n"},
    {"trip", "Trip checklist", "Packing and plans for a journey",
     "## Plan\n| Day | Where | What |\n| --- | --- | --- |\n|  |  |  |\n\n## Packing\n- [ ] Passport\n- [ ] Chargers\n"
     "- [ ] Tickets\n"},
    {"contacts", "Call log", "A form that adds each call to a table, and a button for a follow-up",
     "```form\ntitle: Log a call\n- Name*: text\n- Phone: phone\n- Reason: choice (Question, Order, Complaint, Other)\n"
     "- Notes: long\n```\n\n```button\ntitle: Add a follow-up task\naction: append\ntext: - [ ] Follow up ({date})\n```\n"},
};

// Ready-made form fences, offered by handle_note_block_templates for the page to insert into a
// note.
constexpr std::pair<std::string_view, std::string_view> kFormBlocks[] = {
    {"Contact", "```form\ntitle: Contact\n- Name*: text\n- Email: email\n- Phone: phone\n- Message: long\n```"},
    {"Feedback", "```form\ntitle: Feedback\nHow did it go?\n- Rating*: rating\n- What worked: long\n- What to change: long\n```"},
    {"Event sign-up", "```form\ntitle: Sign up\n- Name*: text\n- Date*: date\n- Sessions: multi (Morning, Afternoon, Evening)\n"
                      "- Needs a seat: checkbox\n```"},
};

// Ready-made button fences. Their placeholders are filled by `filled` when a button is pressed.
constexpr std::pair<std::string_view, std::string_view> kButtonBlocks[] = {
    {"Add a task", "```button\ntitle: Add a task\naction: append\ntext: - [ ] \n```"},
    {"Log the time", "```button\ntitle: Log the time\naction: insert\ntext: - {date} {time}\n```"},
    {"Paste the clipboard", "```button\ntitle: Add the clipboard\naction: append\ntext: > {clipboard}\n```"},
    {"Clear done tasks", "```button\ntitle: Clear done tasks\naction: cleardone\n```"},
};

// One time is taken for the whole text, so {date} and {time} agree. The clipboard is copied in as
// it is and not scanned again, so a clipboard holding "{date}" stays literal. Any other brace is
// copied unchanged.
std::string filled(std::string_view text, std::string_view clipboard) {
  const std::int64_t now = now_ms();
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto starts = [&](std::string_view word) { return text.substr(i).starts_with(word); };
    if (starts("{date}")) {
      out += local_date(now, "%Y-%m-%d");
      i += 6;
    } else if (starts("{time}")) {
      out += local_date(now, "%H:%M");
      i += 6;
    } else if (starts("{clipboard}")) {
      out += clipboard;
      i += 11;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// ---- lines of a note's own controls

// The fence that opens at `line` with the language `language`: its first and closing lines.
std::optional<std::pair<std::size_t, std::size_t>> fence_at(const std::vector<std::string>& lines, std::int64_t line,
                                                            std::string_view language) {
  if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) return std::nullopt;
  // The opening line must start with at least three of the same backtick or tilde. The info word
  // is cut at a space, a tab or "{" and compared folded, so "```Form {x}" opens a "form" fence.
  const std::string open = trimmed(lines[static_cast<std::size_t>(line)]);
  if (open.size() < 3 || (open[0] != '`' && open[0] != '~')) return std::nullopt;
  std::size_t marks = 0;
  while (marks < open.size() && open[marks] == open[0]) ++marks;
  if (marks < 3) return std::nullopt;
  std::string info = trimmed(std::string_view(open).substr(marks));
  info = info.substr(0, info.find_first_of(" \t{"));
  if (fold(info) != language) return std::nullopt;
  // The fence closes at the first later line made only of the same mark, at least as long as the
  // opening run. With none, `close` is lines.size(), so an unclosed fence runs to the end of the
  // note.
  std::size_t close = static_cast<std::size_t>(line) + 1;
  for (; close < lines.size(); ++close) {
    const std::string body = trimmed(lines[close]);
    if (body.size() >= marks && body.find_first_not_of(open[0]) == std::string::npos) break;
  }
  return std::pair{static_cast<std::size_t>(line), close};
}

// Joins the lines from `from` up to but not including `to`. `to` may be lines.size() for an
// unclosed fence.
std::string inside(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) text += (i == from ? "" : "\n") + lines[i];
  return text;
}

// The place of the box character in a task line ("- [ ] x", "> - [x] y", "  * [X] z").
std::optional<std::size_t> task_box(std::string_view line) {
  // Leading spaces, tabs and '>' are skipped, so quoted and indented items count. Then come a
  // bullet, at least one blank, "[", the box character and "]". For "> - [x] y" the bullet is at
  // 2, "[" at 4, and the answer is 5.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
  if (i >= line.size() || (line[i] != '-' && line[i] != '*' && line[i] != '+')) return std::nullopt;
  ++i;
  if (i >= line.size() || (line[i] != ' ' && line[i] != '\t')) return std::nullopt;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i + 2 >= line.size() || line[i] != '[' || line[i + 2] != ']') return std::nullopt;
  if (line[i + 1] != ' ' && line[i + 1] != 'x' && line[i + 1] != 'X') return std::nullopt;
  // After "]" there must be a blank, "\r" or the end of the line, so "- [x]y" is not a task.
  if (i + 3 < line.size() && line[i + 3] != ' ' && line[i + 3] != '\t' && line[i + 3] != '\r') return std::nullopt;
  return i + 1;
}

// Flips a fold: a callout's "+"/"-" after its kind, or a <details> line's " open".
bool flip_fold(std::string& line) {
  const auto first = line.find_first_not_of(" \t");
  // The callout branch needs a line whose first non-blank character is '>' and that contains "[!".
  // A callout with no "+" or "-" right after its "]" cannot fold and answers false.
  if (auto start = line.find("[!"); start != std::string::npos && first != std::string::npos && line[first] == '>') {
    const auto close = line.find(']', start);
    if (close != std::string::npos && close + 1 < line.size() && (line[close + 1] == '+' || line[close + 1] == '-')) {
      line[close + 1] = line[close + 1] == '+' ? '-' : '+';
      return true;
    }
    return false;
  }
  const std::string folded = fold(trimmed(line));
  // Matches only a line that is exactly "<details>" after trimming and folding. " open" goes
  // before its first '>', so "<details>" becomes "<details open>".
  if (folded == "<details>") {
    line.replace(line.find('>'), 1, " open>");
    return true;
  }
  if (folded == "<details open>") {
    const auto at = fold(line).find(" open>");
    // Removes the five characters " open", leaving the '>' in place.
    line.erase(at, 5);
    return true;
  }
  return false;
}

// Where the text of cell `column` of a table row starts and ends.
std::optional<std::pair<std::size_t, std::size_t>> cell_at(std::string_view line, std::int64_t column) {
  // A leading pipe and the blanks before it are skipped. A backslash carries the next character,
  // so "\|" stays inside a cell. For "| a | [x] |" and column 1, the span is (6, 10), that is "[x]
  // ". Its start is after the cell's blanks, and its end is the next pipe, so trailing blanks are
  // included.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '|') ++i;
  for (std::int64_t at = 0; i <= line.size(); ++at) {
    std::size_t end = i;
    while (end < line.size() && line[end] != '|') end += line[end] == '\\' && end + 1 < line.size() ? 2 : 1;
    if (at == column) {
      while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
      return std::pair{i, end};
    }
    // Reached past the last cell; a column beyond it, or a negative column, answers nothing.
    if (end >= line.size()) break;
    i = end + 1;
  }
  return std::nullopt;
}

// Line ends become spaces and pipes are escaped, so one answer cannot split a row or a cell. For
// example, "a|b\nc" becomes "a\|b c".
std::string table_cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') out += ' ';
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return trimmed(out);
}

// A problem with one answer of a form, or nothing.
std::optional<std::string> problem_with(const Json& field, const std::string& answer) {
  const std::string label = field["label"].get<std::string>();
  const std::string kind = field["kind"].get<std::string>();
  // An empty answer is checked only against `required`; the kind checks below never see it.
  if (answer.empty()) {
    if (field["required"] == true) return label + " needs an answer.";
    return std::nullopt;
  }
  if (kind == "email") {
    const auto at = answer.find('@');
    if (at == std::string::npos || at == 0 || answer.find('.', at) == std::string::npos || answer.find(' ') != std::string::npos)
      return label + " is not an email address.";
  } else if (kind == "number") {
    char* end = nullptr;
    // strtod must use the whole answer, so "12abc" fails while "1e3" passes.
    std::strtod(answer.c_str(), &end);
    if (end != answer.c_str() + answer.size()) return label + " is not a number.";
  } else if (kind == "url") {
    const std::string lowered = fold(answer.substr(0, 8));
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) return label + " is not a web address.";
  } else if (kind == "date") {
    std::tm parts{};
    // strptime must read the exact %Y-%m-%d shape with nothing left over.
    const char* end = ::strptime(answer.c_str(), "%Y-%m-%d", &parts);
    if (end == nullptr || *end != '\0') return label + " is not a date.";
  } else if (kind == "rating") {
    // One to five stars. In UTF-8 each star is three bytes, so the answer must be a prefix of the
    // star string and a multiple of three long. "★★" (6 bytes) passes. Six stars (18 bytes) fail,
    // because the built string stops at 15 bytes.
    std::string stars;
    for (int i = 0; i < 5 && stars.size() < answer.size(); ++i) stars += "\u2605";
    if (answer != stars.substr(0, answer.size()) || answer.size() % 3 != 0) return label + " is not a rating.";
  } else if (kind == "choice" || kind == "multi") {
    const auto& options = field["options"];
    auto known = [&](std::string_view value) {
      return std::ranges::any_of(options, [&](const Json& option) { return option == value; });
    };
    bool ok = true;
    if (kind == "choice") {
      ok = known(answer);
    } else {
      // A "multi" answer is split on ", " and each part must equal an option exactly. "A, B" gives
      // two values; "A,B" gives one.
      for (std::size_t start = 0; start <= answer.size();) {
        auto end = answer.find(", ", start);
        if (end == std::string::npos) end = answer.size();
        ok = ok && known(std::string_view(answer).substr(start, end - start));
        start = end + 2;
      }
    }
    if (!ok) return label + " is not one of its choices.";
  } else if (kind == "checkbox" && answer != "Yes" && answer != "No") {
    return label + " is not Yes or No.";
  }
  return std::nullopt;
}

// The row goes at the end of the table right under the form (one blank line between them allowed);
// with none there, a table of the field labels is made first.
std::vector<std::string> with_answers(std::vector<std::string> lines, std::size_t close, const Json& fields,
                                      const std::vector<std::string>& answers) {
  // The row's cells follow the order of the answers, which is the order of the fields.
  std::string row = "|";
  for (const auto& answer : answers) row += " " + table_cell(answer) + " |";
  std::size_t at = close + 1;
  // One blank line may sit between the closing fence and the table; a second blank line means
  // there is no table.
  if (at < lines.size() && trimmed(lines[at]).empty()) ++at;
  if (at < lines.size() && trimmed(lines[at]).starts_with("|")) {
    while (at < lines.size() && !trimmed(lines[at]).empty() && lines[at].find('|') != std::string::npos) ++at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), row);
    return lines;
  }
  std::string header = "|", rule = "|";
  for (const auto& field : fields) {
    header += " " + table_cell(field["label"].get<std::string>()) + " |";
    rule += " --- |";
  }
  // Clamped for an unclosed fence, where `close` is already the last index. The new table, a blank
  // line, header, rule and first row, goes right under the fence.
  const std::size_t after = std::min(close + 1, lines.size());
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), {"", header, rule, row});
  return lines;
}

Result<Json> note_json(Context& context, const Note& note, const note_blocks::Colors& colors) {
  // The chain starts with this note's id, so an embed that leads back to it answers a message
  // instead of recursing.
  Json blocks = note_blocks::read(note.content, colors, lookup_in(context.store), {note.id});
  Json headings = Json::array();
  std::int64_t open = 0, done = 0;
  for (const auto& block : blocks) {
    if (block["kind"] == "heading")
      headings.push_back({{"level", block["level"]}, {"title", markdown::spans_text(block["spans"])}, {"line", block["line"]}});
    if (block["kind"] == "item" && block["marker"] == "task") (block.value("checked", false) ? done : open) += 1;
  }
  Json links_to = Json::array();
  // A target with no note keeps its link text and gets a null id, so the page can offer to make
  // it.
  for (const auto& target : note_blocks::link_targets(blocks)) {
    auto found = by_title(context.store, target);
    if (!found) return std::unexpected(found.error());
    links_to.push_back({{"title", *found ? (*found)->title : target}, {"id", *found ? Json((*found)->id) : Json(nullptr)}});
  }
  Json linked_from = Json::array(), mentioned_in = Json::array();
  const std::string title_folded = fold(note.title);
  if (!title_folded.empty()) {
    // Notes that link here are found by their stored target, which equals this note's folded
    // title. The note itself is left out, and the list runs newest first, up to 100.
    auto read = context.store.each(
        "SELECT o.id, o.title FROM note_links l JOIN notes o ON o.n = l.note WHERE l.target = ? AND o.deleted_ms = 0 AND o.n != ? "
        "ORDER BY o.modified_ms DESC LIMIT ?",
        {title_folded, note.n, static_cast<std::int64_t>(kMaxLinked)},
        [&](const Row& row) { linked_from.push_back({{"id", row.text(0)}, {"title", row.text(1)}}); });
    if (!read) return std::unexpected(read.error());
    // Mentioned: the title in another note's text, not as a link. Titles under 3 characters would be
    // found everywhere, and the trigram index cannot look them up.
    if (count_chars(title_folded) >= 3) {
      // The full-text phrase narrows the candidates, and instr() then confirms the title inside
      // the text. The substr starts just past the folded title and its newline: for a title of
      // length 3, text starts at character 5. Notes that already link here are left out.
      read = context.store.each(
          "SELECT o.id, o.title FROM notes o WHERE o.n IN (SELECT rowid FROM note_search WHERE note_search MATCH ?) "
          "AND o.deleted_ms = 0 AND o.n != ? AND instr(substr(o.folded, length(o.title_folded) + 2), ?) > 0 "
          "AND o.n NOT IN (SELECT note FROM note_links WHERE target = ?) ORDER BY o.modified_ms DESC LIMIT ?",
          {fts_phrase(title_folded), note.n, title_folded, title_folded, static_cast<std::int64_t>(kMaxLinked)},
          [&](const Row& row) { mentioned_in.push_back({{"id", row.text(0)}, {"title", row.text(1)}}); });
      if (!read) return std::unexpected(read.error());
    }
  }
  const std::string words = markdown::plain(note.content);
  std::int64_t word_count = 0;
  bool in_word = false;
  // Words are runs of non-space characters in the plain text.
  for (char c : words) {
    if (is_space(c)) in_word = false;
    else if (!in_word) {
      in_word = true;
      ++word_count;
    }
  }
  return Json{{"meta",
               {{"id", note.id},
                {"title", note.title},
                {"tags", note.tags},
                {"isFavorite", note.favorite},
                {"icon", note.icon},
                {"pinned", note.pinned},
                {"created", note.created},
                {"modified", note.modified}}},
              {"content", note.content},
              {"blocks", std::move(blocks)},
              {"headings", std::move(headings)},
              {"links", {{"linksTo", std::move(links_to)}, {"linkedFrom", std::move(linked_from)}, {"mentionedIn", std::move(mentioned_in)}}},
              {"words", word_count},
              {"characters", count_chars(note.content)},
              {"tasks", {{"open", open}, {"done", done}}}};
}

// Makes a note and answers its id.
Result<Json> make(Context& context, const std::string& title, const std::string& content, const Json& tags,
                  std::string_view daily = {}, bool force = false) {
  // The id is made before the transaction so it can be answered once the note is saved.
  const std::string id = new_id();
  auto made = context.store.transaction([&]() -> Result<void> {
    auto n = insert(context.store, id, title, content, tags, daily, now_ms());
    if (!n) return std::unexpected(n.error());
    // A note just made keeps a version only when asked: its first typing keeps one anyway.
    return force ? keep_version(context, *n, title, content, true) : Result<void>();
  });
  if (!made) return std::unexpected(made.error());
  // The push comes after the transaction, so the page never hears of a note that was not saved.
  changed(context);
  return Json{{"id", id}};
}

}  // namespace

void start(Context& context) {
  // Purge timers live only in memory, so any note still hidden at start is removed here.
  if (auto purged = context.store.exec("DELETE FROM notes WHERE deleted_ms != 0"); !purged)
    log_line(kTag, "deleted notes could not be removed: " + purged.error().text);
}

Result<Json> handle_notes_list(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  auto sort = params::optional_text(params, "sort", 32);
  if (!sort) return std::unexpected(sort.error());
  // A sort alone is only stored and answers null. The list is read only when a query or filter
  // comes with it.
  if (*sort) {
    if (std::ranges::find(kSorts, **sort) == std::end(kSorts)) return fail("That is not a way to sort notes.");
    if (auto put = state::put(context.store, "notesSort", **sort); !put) return std::unexpected(put.error());
    if (!params.contains("query") && !params.contains("filter")) return nullptr;
  }
  auto stored = state::get(context.store, "notesSort", "modified");
  if (!stored) return stored;
  // A stored value that is not a string falls back to "modified".
  const std::string order = stored->is_string() ? stored->get<std::string>() : "modified";
  auto query = params::optional_text(params, "query", kMaxQueryChars);
  if (!query) return std::unexpected(query.error());
  // The extra four characters leave room for the "tag:" prefix in front of a full-length tag.
  auto filter_text = params::optional_text(params, "filter", kMaxTagChars + 4);
  if (!filter_text) return std::unexpected(filter_text.error());
  const std::string filter = filter_text->value_or("all");
  const bool by_tag = filter.starts_with("tag:");
  if (!by_tag && filter != "all" && filter != "favorites" && filter != "daily" && filter != "tasks" && filter != "diagrams")
    return fail("That is not a filter of notes.");

  std::string sql = "SELECT " + kColumns + " FROM notes WHERE deleted_ms = 0";
  // The values hold string_views into `texts`. A deque keeps its elements in place as it grows, so
  // those views stay valid.
  std::deque<std::string> texts;
  std::vector<SqlValue> values;
  if (filter == "favorites") sql += " AND favorite = 1";
  if (filter == "daily") sql += " AND daily != ''";
  if (filter == "tasks") sql += " AND open_tasks > 0";
  if (filter == "diagrams") sql += " AND " + std::string(diagrams::kIsDiagramSql);
  std::string fts;
  // Words are cut at ASCII whitespace and folded. Three or more characters become a quoted phrase
  // ANDed into one MATCH; shorter words become one instr() test each. For example, "to plan" gives
  // instr for "to" and the phrase "plan".
  for (std::size_t i = 0, n = query->value_or("").size(); i < n;) {
    const std::string& text = **query;
    while (i < n && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < n && !is_space(text[i])) ++i;
    // Only trailing whitespace was left, so the query is done.
    if (i == start) break;
    std::string word = fold(std::string_view(text).substr(start, i - start));
    if (count_chars(word) >= 3) {
      fts += (fts.empty() ? "" : " AND ") + fts_phrase(word);
    } else {
      sql += " AND instr(folded, ?) > 0";
      texts.push_back(std::move(word));
      values.emplace_back(std::string_view(texts.back()));
    }
  }
  if (!fts.empty()) {
    sql += " AND n IN (SELECT rowid FROM note_search WHERE note_search MATCH ?)";
    texts.push_back(std::move(fts));
    values.emplace_back(std::string_view(texts.back()));
  }
  // Pinned notes come first under every sort. n breaks ties, so notes with equal times keep a
  // steady order.
  sql += " ORDER BY pinned DESC, ";
  if (order == "created") sql += "created_ms DESC, n DESC";
  else if (order == "oldest") sql += "created_ms ASC, n ASC";
  else if (order == "title") sql += "title_folded ASC, n ASC";
  else if (order == "titleDescending") sql += "title_folded DESC, n DESC";
  else sql += "modified_ms DESC, n DESC";
  Json items = Json::array();
  // Tags are stored as JSON text, so the tag filter is applied to each row here, on folded names,
  // after SQL has applied the query.
  const std::string wanted_tag = by_tag ? fold(std::string_view(filter).substr(4)) : std::string();
  auto read = context.store.each_once(sql, values, [&](const Row& row) {
    Note note = note_of(row);
    if (by_tag && std::ranges::none_of(note.tags, [&](const Json& tag) { return tag.is_string() && fold(tag.get<std::string>()) == wanted_tag; }))
      return;
    items.push_back(list_item(note));
  });
  if (!read) return std::unexpected(read.error());

  // The counts cover every note that is not deleted, whatever the filter or query.
  Json counts = {{"all", 0}, {"favorites", 0}, {"daily", 0}, {"tasks", 0}, {"diagrams", 0}};
  std::map<std::string, std::pair<std::string, std::int64_t>> tags;  // folded → shown name, count
  read = context.store.each("SELECT favorite, daily != '', open_tasks > 0, tags, " + std::string(diagrams::kIsDiagramSql) +
                                " FROM notes WHERE deleted_ms = 0",
                            {}, [&](const Row& row) {
    // The fifth selected column is kIsDiagramSql, added as 0 or 1.
    counts["diagrams"] = counts["diagrams"].get<std::int64_t>() + row.integer(4);
    counts["all"] = counts["all"].get<std::int64_t>() + 1;
    counts["favorites"] = counts["favorites"].get<std::int64_t>() + row.integer(0);
    counts["daily"] = counts["daily"].get<std::int64_t>() + row.integer(1);
    counts["tasks"] = counts["tasks"].get<std::int64_t>() + row.integer(2);
    const Json list = parse_json(row.text(3));
    if (!list.is_array()) return;
    for (const auto& tag : list) {
      if (!tag.is_string()) continue;
      auto& entry = tags[fold(tag.get<std::string>())];
      // The first spelling met becomes the shown name. The tag list is ordered by folded name, and
      // each count is also given under "tag:" plus that name.
      if (entry.first.empty()) entry.first = tag.get<std::string>();
      ++entry.second;
    }
  });
  if (!read) return std::unexpected(read.error());
  Json tag_list = Json::array();
  for (const auto& [folded, entry] : tags) {
    tag_list.push_back({{"name", entry.first}, {"count", entry.second}});
    counts["tag:" + entry.first] = entry.second;
  }
  return Json{{"items", std::move(items)}, {"tags", std::move(tag_list)}, {"counts", std::move(counts)}, {"sort", order}, {"diagrams", true}};
}

Result<Json> handle_note_get(Context& context, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto found = find(context.store, *id, true);
  if (!found) return std::unexpected(found.error());
  // A missing or deleted note answers null rather than an error.
  if (!*found) return nullptr;
  const auto colors = note_blocks::colors_of(params);
  auto answer = note_json(context, **found, colors);
  // diagrams: a diagram's drawing (null when it cannot be read)
  if (answer) {
    auto view = diagrams::note_view(context, (*found)->n, colors);
    if (!view) return std::unexpected(view.error());
    if (*view) (*answer)["diagram"] = std::move(**view);
  }
  return answer;
}

Result<Json> handle_note_save(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  auto id = params::optional_text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto title_text = params::text(params, "title", kMaxTitleChars);
  if (!title_text) return std::unexpected(title_text.error());
  auto content = params::text(params, "content", kMaxContentChars);
  if (!content) return std::unexpected(content.error());
  bool force = false;
  // An absent or null `force` means a save while typing.
  if (params.contains("force") && !params["force"].is_null()) {
    auto flag = params::flag(params, "force");
    if (!flag) return std::unexpected(flag.error());
    force = *flag;
  }
  // Titles are stored on one line and trimmed. The undo compare below relies on that form.
  std::string title = trimmed(one_line(*title_text));

  // With no id the save makes a note, unless it matches a note deleted within the undo window.
  if (!*id) {
    Json tags = Json::array();
    if (params.contains("tags") && !params["tags"].is_null()) {
      auto checked = checked_tags(params);
      if (!checked) return checked;
      tags = std::move(*checked);
    }
    // A note deleted moments ago with this title, text and tags is the page's undo: it comes back whole.
    const auto now = TimerClock::now();
    for (auto it = context.memory.deleted_notes.begin(); it != context.memory.deleted_notes.end(); ++it) {
      // Entries older than the window are skipped here and left for their purge timer to clear.
      if (now - it->second > kUndoWindow) continue;
      bool same = false;
      std::string back_id;
      auto read = context.store.each("SELECT id, title, content, tags FROM notes WHERE n = ? AND deleted_ms != 0", {it->first},
                                     [&](const Row& row) {
                                       back_id = row.text(0);
                                       // Title and text must match exactly. Tags match without
                                       // case or order.
                                       same = row.text(1) == title && row.text(2) == *content && same_tags(parse_json(row.text(3)), tags);
                                     });
      if (!read) return std::unexpected(read.error());
      if (!same) continue;
      if (auto back = context.store.exec("UPDATE notes SET deleted_ms = 0 WHERE n = ?", {it->first}); !back)
        return std::unexpected(back.error());
      // Erasing is safe here because the loop returns right after.
      context.memory.deleted_notes.erase(it);
      // Replaces the removal waiting under this key with nothing.
      context.memory.timers.after(std::chrono::milliseconds(0), "notePurge:" + back_id, [](Context&) {});
      changed(context);
      return Json{{"id", back_id}};
    }
    return make(context, title, *content, tags, {}, force);
  }

  auto found = find(context.store, **id, true);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That note no longer exists.");
  Note& note = **found;
  // A title cleared to spaces keeps the one the note had.
  if (title.empty()) title = note.title;
  // An unchanged, unforced save writes nothing and keeps no version. A forced unchanged save only
  // asks keep_version, which skips a copy equal to the newest version.
  const bool same = title == note.title && *content == note.content;
  if (same && !force) return Json{{"id", note.id}};
  auto saved = context.store.transaction([&]() -> Result<void> {
    if (!same)
      if (auto written = write_text(context.store, note.n, title, *content, now_ms()); !written) return written;
    return keep_version(context, note.n, title, *content, force);
  });
  if (!saved) return std::unexpected(saved.error());
  // The page hears notesChanged only when the text changed.
  if (!same) changed(context);
  return Json{{"id", note.id}};
}

Result<Json> handle_note_details(Context& context, const Json& params) {
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  // Presence counts, even as null, so exactly one key may be sent. None of these changes touch
  // modified_ms or versions.
  const int given = static_cast<int>(params.contains("favorite")) + static_cast<int>(params.contains("icon")) +
                    static_cast<int>(params.contains("tags"));
  if (given != 1) return fail("Give exactly one of favorite, icon and tags.");
  Result<void> written;
  if (params.contains("favorite")) {
    auto on = params::flag(params, "favorite");
    if (!on) return std::unexpected(on.error());
    written = context.store.exec("UPDATE notes SET favorite = ? WHERE n = ?", {std::int64_t{*on}, note->n});
  } else if (params.contains("icon")) {
    auto icon = params::text(params, "icon", kMaxIconChars);
    if (!icon) return std::unexpected(icon.error());
    const std::string value = trimmed(*icon);
    // The icon is trimmed, held to 16 characters, and refused if it holds a control character.
    if (std::ranges::any_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      return fail("The icon must be an emoji.");
    written = context.store.exec("UPDATE notes SET icon = ? WHERE n = ?", {value, note->n});
  } else {
    auto tags = checked_tags(params);
    if (!tags) return tags;
    written = context.store.exec("UPDATE notes SET tags = ? WHERE n = ?", {dump_json(*tags), note->n});
  }
  if (!written) return std::unexpected(written.error());
  changed(context);
  return nullptr;
}

Result<Json> handle_note_pin(Context& context, const Json& params) {
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  auto on = params::flag(params, "on");
  if (!on) return std::unexpected(on.error());
  if (auto written = context.store.exec("UPDATE notes SET pinned = ? WHERE n = ?", {std::int64_t{*on}, note->n}); !written)
    return std::unexpected(written.error());
  changed(context);
  return nullptr;
}

Result<Json> handle_note_delete(Context& context, const Json& params) {
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  if (auto hidden = context.store.exec("UPDATE notes SET deleted_ms = ? WHERE n = ?", {now_ms(), note->n}); !hidden)
    return std::unexpected(hidden.error());
  // The time of deletion lets handle_note_save bring the note back within kUndoWindow. Forgetting
  // the typing time means a restored note keeps a version on its next typing save.
  context.memory.deleted_notes[note->n] = TimerClock::now();
  context.memory.note_versioned.erase(note->n);
  const std::int64_t n = note->n;
  // The timer key holds the note id, so an undo can replace it. The DELETE also requires
  // deleted_ms != 0, so a note restored in the meantime stays.
  context.memory.timers.after(std::chrono::duration_cast<std::chrono::milliseconds>(kUndoWindow), "notePurge:" + note->id,
                              [n](Context& later) {
                                later.memory.deleted_notes.erase(n);
                                if (auto gone = later.store.exec("DELETE FROM notes WHERE n = ? AND deleted_ms != 0", {n}); !gone)
                                  log_line(kTag, "a deleted note could not be removed: " + gone.error().text);
                              });
  changed(context);
  return nullptr;
}

Result<Json> handle_note_versions(Context& context, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  Json versions = Json::array();
  // Newest first. The id sent is the version's row number as text. An unknown or deleted note
  // gives an empty list.
  auto read = context.store.each(
      "SELECT v.n, v.title, v.content, v.saved_ms FROM note_versions v JOIN notes o ON o.n = v.note "
      "WHERE o.id = ? AND o.deleted_ms = 0 ORDER BY v.n DESC",
      {*id}, [&](const Row& row) {
        versions.push_back({{"id", std::to_string(row.integer(0))}, {"title", row.text(1)}, {"content", row.text(2)}, {"savedAt", row.integer(3)}});
      });
  if (!read) return std::unexpected(read.error());
  return versions;
}

Result<Json> handle_note_export(Context& context, const Json& params) {
  auto format = params::text(params, "format", 8);
  if (!format) return std::unexpected(format.error());
  // The format is checked before the note is looked up.
  if (*format != "md" && *format != "html") return fail("Notes are exported as md or html only.");
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  const std::string title = note->title.empty() ? "Note" : note->title;
  std::string text;
  if (*format == "md") {
    text = note->content;
    // A heading of the title is added unless the text already opens with one. The file always ends
    // with a newline.
    if (!note->title.empty() && !text.starts_with("# ")) text = "# " + note->title + "\n\n" + text;
    if (!text.ends_with('\n')) text += '\n';
  } else {
    // Default Colors give the light colours, whatever the page's theme.
    text = note_blocks::html_page(title, note_blocks::read(note->content, {}, lookup_in(context.store), {note->id}));
  }
  // An untitled note is exported as "Note", from the fallback title above.
  auto path = write_new(export_folder(context.info), file_name_from(title, "Note"), *format, text);
  if (!path) return std::unexpected(path.error());
  return Json{{"path", path->string()}};
}

Result<Json> handle_note_daily(Context& context, const Json& params) {
  // Null params are accepted as no options; any other non-object is refused.
  if (!params.is_null())
    if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  std::optional<bool> carry;
  if (params.is_object() && params.contains("carry") && !params["carry"].is_null()) {
    auto flag = params::flag(params, "carry");
    if (!flag) return std::unexpected(flag.error());
    carry = *flag;
  }
  // The %Y-%m-%d text sorts as dates do, so the string comparisons below order daily notes by day.
  const std::string today = local_date(now_ms(), "%Y-%m-%d");
  std::optional<std::string> existing;
  auto read = context.store.each("SELECT id FROM notes WHERE daily = ? AND deleted_ms = 0 ORDER BY n LIMIT 1", {today},
                                 [&](const Row& row) { existing = row.text(0); });
  if (!read) return std::unexpected(read.error());
  // A daily note made earlier today is answered again, the oldest if there are several.
  if (existing) return Json{{"id", *existing}};
  // Open tasks of the last earlier daily note, as written there.
  std::string from, earlier;
  read = context.store.each("SELECT daily, content FROM notes WHERE daily != '' AND daily < ? AND deleted_ms = 0 ORDER BY daily DESC LIMIT 1",
                            {today}, [&](const Row& row) {
                              from = row.text(0);
                              earlier = row.text(1);
                            });
  if (!read) return std::unexpected(read.error());
  std::vector<std::string> open;
  if (!earlier.empty()) {
    const auto lines = split_lines(earlier);
    for (const auto& block : markdown::blocks(earlier))
      if (block["kind"] == "item" && block["marker"] == "task" && block["checked"] == false && block["quote"] == 0) {
        std::string line = lines[block["line"].get<std::size_t>()];
        if (line.ends_with('\r')) line.pop_back();
        if (markdown::spans_text(block["spans"]).empty()) continue;  // an empty box carries nothing
        open.push_back(std::move(line));
      }
  }
  // Without `carry`, the page is asked first with the count and the earlier date. carry=false
  // makes the note without the tasks.
  if (!open.empty() && !carry) return Json{{"ask", {{"count", open.size()}, {"from", from}}}};
  // The new note is "## Tasks", then the carried lines or one empty box, then "## Notes". Its
  // title and daily field are both today's date.
  std::string content = "## Tasks\n";
  if (carry.value_or(false) && !open.empty())
    for (const auto& line : open) content += line + "\n";
  else
    content += "- [ ] \n";
  content += "\n## Notes\n\n";
  return make(context, today, content, Json::array(), today);
}

Result<Json> handle_note_templates(Context& context, const Json& params) {
  (void)context;
  // Params that are not an object mean no query, so every template is listed.
  auto query = params.is_object() ? params::optional_text(params, "query", kMaxQueryChars) : Result<std::optional<std::string>>();
  if (!query) return std::unexpected(query.error());
  std::vector<std::string> words;
  const std::string folded = fold(query->value_or(""));
  for (std::size_t i = 0; i < folded.size();) {
    while (i < folded.size() && is_space(folded[i])) ++i;
    const std::size_t start = i;
    while (i < folded.size() && !is_space(folded[i])) ++i;
    if (i > start) words.push_back(folded.substr(start, i - start));
  }
  Json list = Json::array();
  for (const auto& entry : kTemplates) {
    const std::string haystack = fold(std::string(entry.title) + "\n" + std::string(entry.summary) + "\n" + std::string(entry.body));
    // Every word must appear somewhere in the folded title, summary or body. For example, "check"
    // finds "Trip checklist".
    if (!std::ranges::all_of(words, [&](const std::string& word) { return haystack.find(word) != std::string::npos; })) continue;
    list.push_back({{"id", entry.id}, {"title", entry.title}, {"summary", entry.summary}, {"origin", "Built in"}, {"body", entry.body}});
  }
  return list;
}

Result<Json> handle_note_from_template(Context& context, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto found = std::ranges::find(kTemplates, *id, &Template::id);
  // An unknown template id answers null, not an error.
  if (found == std::end(kTemplates)) return nullptr;
  return make(context, std::string(found->title), std::string(found->body), Json::array());
}

Result<Json> handle_note_take_pending(Context& context, const Json&) {
  // Taking clears the pending id, so a second call answers null.
  auto pending = std::exchange(context.memory.pending_note, std::nullopt);
  if (!pending) return nullptr;
  auto found = find(context.store, *pending);
  if (!found) return std::unexpected(found.error());
  // The id is answered only if the note still exists and is not deleted.
  return *found ? Json(*pending) : Json(nullptr);
}

// ---- a note made for another window (Make a chart)
Result<std::string> make_pending(Context& context, const std::string& title, const std::string& content) {
  // Only one note can be pending; a later call replaces the earlier id.
  const std::string id = new_id();
  auto made = context.store.transaction([&]() -> Result<void> {
    auto n = insert(context.store, id, title, content, Json::array(), {}, now_ms());
    return n ? Result<void>() : std::unexpected(n.error());
  });
  if (!made) return std::unexpected(made.error());
  // Pending before the push: the Notes page takes the pending note when it hears notesChanged.
  context.memory.pending_note = id;
  changed(context);
  return id;
}
// ---- end of a note made for another window

Result<Json> handle_note_flip(Context& context, const Json& params) {
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  // Presence counts, so exactly one key may be sent.
  const int given = static_cast<int>(params.contains("task")) + static_cast<int>(params.contains("toggle")) +
                    static_cast<int>(params.contains("cell"));
  if (given != 1) return fail("Give exactly one of task, toggle and cell.");
  auto lines = split_lines(note->content);
  const std::string changed_line = "That part of the note has changed; it was left as it is.";
  std::int64_t line = 0;
  std::optional<std::int64_t> column;
  if (params.contains("cell")) {
    const Json& cell = params["cell"];
    if (!cell.is_array() || cell.size() != 2 || !cell[0].is_number_integer() || !cell[1].is_number_integer())
      return fail("The cell must be a line and a column.");
    line = cell[0].get<std::int64_t>();
    column = cell[1].get<std::int64_t>();
  } else {
    auto at = params::whole(params, params.contains("task") ? "task" : "toggle", 0, 10'000'000);
    if (!at) return std::unexpected(at.error());
    line = *at;
  }
  // Each control points at a line. If that line is gone or no longer holds the control, nothing is
  // changed and the page is told so.
  if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) return fail(changed_line);
  std::string& text = lines[static_cast<std::size_t>(line)];
  if (params.contains("task")) {
    auto box = task_box(text);
    if (!box) return fail(changed_line);
    // "x" and "X" both untick to a space.
    text[*box] = text[*box] == ' ' ? 'x' : ' ';
  } else if (params.contains("toggle")) {
    if (!flip_fold(text)) return fail(changed_line);
  } else {
    auto span = cell_at(text, *column);
    // The cell must begin with "[", one character, "]". In "| a | [x] |", column 1 spans "[x] "
    // and the mark is the "x".
    if (!span || span->second - span->first < 3 || text[span->first] != '[' || text[span->first + 2] != ']') return fail(changed_line);
    char& mark = text[span->first + 1];
    if (mark != ' ' && mark != 'x' && mark != 'X') return fail(changed_line);
    mark = mark == ' ' ? 'x' : ' ';
  }
  if (auto saved = save_edit(context, *note, join_lines(lines)); !saved) return std::unexpected(saved.error());
  return nullptr;
}

Result<Json> handle_note_submit_form(Context& context, const Json& params) {
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  auto line = params::whole(params, "line", 0, 10'000'000);
  if (!line) return std::unexpected(line.error());
  // At most 40 answers of 10,000 characters each.
  auto answers = params::texts(params, "answers", 40, 10'000);
  if (!answers) return std::unexpected(answers.error());
  auto lines = split_lines(note->content);
  // `line` must still be a form fence opening. Its fields must be read again from the current text
  // and match the answers in number, or the page is told to reopen.
  auto fence = fence_at(lines, *line, "form");
  if (!fence) return fail("That form has changed; open the note again.");
  auto form = note_blocks::form_of(inside(lines, fence->first + 1, fence->second));
  if (!form) return fail("That form has changed; open the note again.");
  const Json& fields = (*form)["fields"];
  if (answers->size() != fields.size()) return fail("That form has changed; open the note again.");
  for (auto& answer : *answers) answer = trimmed(answer);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (auto problem = problem_with(fields[i], (*answers)[i])) return Json{{"problem", *problem}};
  if (auto saved = save_edit(context, *note, join_lines(with_answers(std::move(lines), fence->second, fields, *answers))); !saved)
    return std::unexpected(saved.error());
  return Json{{"ok", true}};
}

Result<Json> handle_note_press_button(Context& context, const Json& params) {
  auto note = need(context.store, params);
  if (!note) return std::unexpected(note.error());
  auto line = params::whole(params, "line", 0, 10'000'000);
  if (!line) return std::unexpected(line.error());
  // The clipboard's text lives only in this call: it is never logged, and kept only where the
  // button writes it into the note.
  auto clipboard = params::optional_text(params, "clipboard", kMaxContentChars);
  if (!clipboard) return std::unexpected(clipboard.error());
  auto lines = split_lines(note->content);
  auto fence = fence_at(lines, *line, "button");
  if (!fence) return fail("That button has changed; open the note again.");
  const auto button = note_blocks::button_of(inside(lines, fence->first + 1, fence->second));
  // A password manager's copy is never read into a note.
  const std::string_view pasted = context.memory.clipboard_concealed ? std::string_view() : std::string_view(clipboard->value_or(""));
  if (button.action == "clearDone") {
    std::vector<bool> drop(lines.size(), false);
    for (const auto& block : markdown::blocks(note->content))
      if (block["kind"] == "item" && block["marker"] == "task" && block["checked"] == true) drop[block["line"].get<std::size_t>()] = true;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!drop[i]) kept.push_back(std::move(lines[i]));
    lines = std::move(kept);
  } else {
    const auto added = split_lines(filled(button.text, pasted));
    if (button.action == "insert") {
      // The new lines go right after the closing fence line, clamped for an unclosed fence.
      const std::size_t after = std::min(fence->second + 1, lines.size());
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), added.begin(), added.end());
    } else {
      // Any action other than clearDone and insert appends. One trailing empty line is dropped and
      // one is added back, so "a\n" plus "- [ ] " gives "a\n- [ ] \n".
      if (!lines.empty() && lines.back().empty()) lines.pop_back();
      lines.insert(lines.end(), added.begin(), added.end());
      lines.emplace_back();
    }
  }
  if (auto saved = save_edit(context, *note, join_lines(lines)); !saved) return std::unexpected(saved.error());
  return nullptr;
}

Result<Json> handle_note_open_link(Context& context, const Json& params) {
  auto title_text = params::text(params, "title", kMaxTitleChars);
  if (!title_text) return std::unexpected(title_text.error());
  const std::string title = trimmed(one_line(*title_text));
  if (title.empty()) return fail("A note link needs a title.");
  auto found = by_title(context.store, title);
  if (!found) return std::unexpected(found.error());
  if (*found) return Json{{"id", (*found)->id}};
  // Following a link to a title with no note makes an empty note of that title.
  return make(context, title, "", Json::array());
}

Result<Json> handle_note_link_choices(Context& context, const Json& params) {
  auto query = params::text(params, "query", 60);
  if (!query) return std::unexpected(query.error());
  auto open = params::optional_text(params, "id", 64);
  if (!open) return std::unexpected(open.error());
  const std::string folded = fold(trimmed(*query));
  struct Choice {
    int rank;
    std::int64_t modified;
    std::string id, title;
  };
  std::vector<Choice> choices;
  // The note being edited and untitled notes are left out. Up to the 2000 most recently changed
  // matches are ranked.
  auto read = context.store.each(
      "SELECT id, title, title_folded, modified_ms FROM notes WHERE deleted_ms = 0 AND title != '' AND id != ? "
      "AND instr(title_folded, ?) > 0 ORDER BY modified_ms DESC LIMIT 2000",
      {open->value_or(""), folded}, [&](const Row& row) {
        const std::string title_folded = row.text(2);
        // Ranks: exact 0, prefix 1, after a space 2, else 3. For "plan": "plan" 0, "planning" 1,
        // "my plan" 2, "airplane" 3.
        int rank = 3;
        if (title_folded == folded) rank = 0;
        else if (title_folded.starts_with(folded)) rank = 1;
        else if (title_folded.find(" " + folded) != std::string::npos) rank = 2;
        choices.push_back({rank, row.integer(3), row.text(0), row.text(1)});
      });
  if (!read) return std::unexpected(read.error());
  // A stable sort keeps the newest-first order within each rank, and the first 20 are sent.
  std::ranges::stable_sort(choices, [](const Choice& a, const Choice& b) { return a.rank < b.rank; });
  Json list = Json::array();
  for (std::size_t i = 0; i < choices.size() && i < kMaxChoices; ++i) list.push_back({{"id", choices[i].id}, {"title", choices[i].title}});
  return list;
}

Result<Json> handle_note_block_templates(Context&, const Json&) {
  Json forms = Json::array(), buttons = Json::array();
  for (const auto& [title, block] : kFormBlocks) forms.push_back({{"title", title}, {"block", block}});
  for (const auto& [title, block] : kButtonBlocks) buttons.push_back({{"title", title}, {"block", block}});
  return Json{{"forms", std::move(forms)}, {"buttons", std::move(buttons)}};
}

Result<Json> handle_note_preview(Context& context, const Json& params) {
  auto content = params::text(params, "content", kMaxContentChars);
  if (!content) return std::unexpected(content.error());
  // The chain is empty because the text is not a saved note. Embeds are still filled from the
  // store.
  return note_blocks::read(*content, note_blocks::colors_of(params), lookup_in(context.store), {});
}

// ---- for diagrams

Result<std::optional<NoteRef>> note_ref(Context& context, std::string_view id) {
  // Content is not read; only the row number, id and title are needed.
  auto found = find(context.store, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<NoteRef>();
  return std::optional<NoteRef>(NoteRef{(*found)->n, (*found)->id, (*found)->title});
}

Result<std::string> make_with(Context& context, const std::string& title, const std::string& content, const Json& tags,
                              const std::function<Result<void>(std::int64_t n)>& also) {
  const std::string id = new_id();
  // The note and the caller's `also` share one transaction. If `also` fails, its error is answered
  // and nothing is pushed.
  auto made = context.store.transaction([&]() -> Result<void> {
    auto n = insert(context.store, id, title, content, tags, {}, now_ms());
    if (!n) return std::unexpected(n.error());
    return also(*n);
  });
  if (!made) return std::unexpected(made.error());
  changed(context);
  return id;
}

Result<void> rewrite(Context& context, std::int64_t n, const std::string& title, const std::string& content,
                     const std::function<Result<void>()>& also) {
  // Unlike save_edit, this keeps no version.
  auto saved = context.store.transaction([&]() -> Result<void> {
    if (auto written = write_text(context.store, n, title, content, now_ms()); !written) return written;
    return also();
  });
  if (!saved) return saved;
  changed(context);
  return {};
}

Result<std::filesystem::path> write_export(Context& context, std::string_view title, std::string_view ext, std::string_view bytes) {
  // Uses the same folder and no-overwrite naming as handle_note_export.
  return write_new(export_folder(context.info), file_name_from(title, "Note"), ext, bytes);
}

}  // namespace qm::host_side::notes
