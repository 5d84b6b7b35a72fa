// Snippet bodies: "{Name}" and "{Name=default}" ask for a line of text. A kind before a colon asks
// otherwise: "{multiline:Name=default}"; "{toggle:Name|text}" puts the text in when ticked (the name
// itself without "|"; "{toggle:Name=on|text}" starts ticked); "{choice:Name=first,second}" (the first is
// the default); "{date:Name=DD.MM.YYYY}" a date, today by default, in that format (YYYY, YY, MM, DD, HH,
// mm; "YYYY-MM-DD" when none). The host fills "{clipboard}", "{date}" ("YYYY-MM-DD") and "{time}"
// ("HH:MM") itself. "{{" and "}}" are braces; a brace that does not close a placeholder on its line is
// itself. A name used twice is one field. The clipboard of a concealed copy is never put in.
#include "snippets.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "capture.h"
#include "clip_text.h"
#include "params.h"

namespace qm::host_side::snippets {

namespace {

constexpr std::int64_t kMaxFieldNameChars = 60;
constexpr std::int64_t kPreviewChars = 200;
constexpr std::int64_t kMaxQueryChars = 1000;

// Only spaces, tabs, CR and LF are trimmed. A string made only of these becomes "".
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string format_time(const std::string& format, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  // Tokens are tried in this order at each position, so "YYYY" wins over "YY". Case keeps months
  // ("MM") apart from minutes ("mm"). With "DD.MM.YYYY", day 5 of month 3 prints as "05.03."
  // followed by the four-digit year.
  const std::pair<std::string_view, std::string> tokens[] = {
      {"YYYY", std::to_string(local.tm_year + 1900)}, {"YY", two(local.tm_year % 100)},
      {"MM", two(local.tm_mon + 1)}, {"DD", two(local.tm_mday)}, {"HH", two(local.tm_hour)},
      {"mm", two(local.tm_min)}};
  std::string out;
  for (std::size_t i = 0; i < format.size();) {
    auto token = std::ranges::find_if(tokens, [&](const auto& t) { return format.compare(i, t.first.size(), t.first) == 0; });
    if (token == std::end(tokens)) {
      // Characters that start no token are copied as they are.
      out += format[i++];
    } else {
      out += token->second;
      i += token->first.size();
    }
  }
  return out;
}

struct Piece {
  // literal pieces carry text, field pieces ask the user, and clipboard, date and time are filled
  // in by the host when rendering.
  enum class What { literal, field, clipboard, date, time } what = What::literal;
  std::string text;  // a literal's text, or the text a ticked toggle puts in
  std::string name;
  std::string kind;  // "text", "multiline", "toggle", "choice", "date"
  // The answer used when none is given. For a choice it is the first option, and for a date it is
  // today formatted.
  std::string fallback;
  std::vector<std::string> options;
  std::string format;
};

// Options are trimmed, and empty ones are dropped: "a, ,b," gives a and b.
std::vector<std::string> split_options(std::string_view text) {
  std::vector<std::string> options;
  for (std::size_t start = 0; start <= text.size();) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (auto option = trimmed(text.substr(start, comma - start)); !option.empty()) options.push_back(option);
    start = comma + 1;
  }
  return options;
}

std::optional<Piece> placeholder(std::string_view inner) {
  Piece piece;
  // Only the exact words count. "{date:Due}" is a date field, while "{date}" is today filled in by
  // the host.
  if (inner == "clipboard") piece.what = Piece::What::clipboard;
  if (inner == "date") piece.what = Piece::What::date;
  if (inner == "time") piece.what = Piece::What::time;
  if (piece.what != Piece::What::literal) return piece;
  piece.what = Piece::What::field;
  piece.kind = "text";
  for (std::string_view kind : {"text", "multiline", "toggle", "choice", "date"}) {
    // A prefix counts as a kind only when a colon follows it. "{foo:bar}" stays a text field named
    // "foo:bar".
    if (inner.starts_with(kind) && inner.substr(kind.size()).starts_with(':')) {
      piece.kind = kind;
      inner.remove_prefix(kind.size() + 1);
      break;
    }
  }
  bool has_text = false;
  if (piece.kind == "toggle") {
    // The toggle text is split off at the first '|' before '=' is looked for, so an '=' inside the
    // text never ends up in the default.
    if (auto bar = inner.find('|'); bar != std::string_view::npos) {
      piece.text = inner.substr(bar + 1);
      inner = inner.substr(0, bar);
      has_text = true;
    }
  }
  const auto equals = inner.find('=');
  piece.name = trimmed(inner.substr(0, equals));
  const std::string_view value = equals == std::string_view::npos ? std::string_view() : inner.substr(equals + 1);
  // Returning nothing makes parse keep the braces and their content as literal text.
  if (piece.name.empty() || count_chars(piece.name) > kMaxFieldNameChars) return std::nullopt;
  if (piece.kind == "toggle" && !has_text) piece.text = piece.name;
  if (piece.kind == "choice") {
    piece.options = split_options(value);
    if (piece.options.empty()) return std::nullopt;
    piece.fallback = piece.options.front();
  } else if (piece.kind == "date") {
    piece.format = value.empty() ? "YYYY-MM-DD" : std::string(value);
    // The default date is computed when the body is parsed, which is when the snippet is started
    // or expanded.
    piece.fallback = format_time(piece.format, std::time(nullptr));
  } else {
    piece.fallback = value;
  }
  return piece;
}

std::vector<Piece> parse(std::string_view body) {
  std::vector<Piece> pieces;
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    Piece piece;
    piece.text = std::move(literal);
    pieces.push_back(std::move(piece));
    literal.clear();
  };
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    // "{{" and "}}" become one brace each, and this is checked before a placeholder is looked for.
    if ((c == '{' || c == '}') && i + 1 < body.size() && body[i + 1] == c) {
      literal += c;
      i += 2;
      continue;
    }
    if (c == '{') {
      // Stopping at '{' or a newline keeps a placeholder to one line and not nested. In "a {x
      // {Name}" the first brace stays literal and "{Name}" becomes a field.
      const auto close = body.find_first_of("{}\n", i + 1);
      if (close != std::string_view::npos && body[close] == '}') {
        if (auto piece = placeholder(body.substr(i + 1, close - i - 1))) {
          flush();
          pieces.push_back(std::move(*piece));
          i = close + 1;
          continue;
        }
      }
    }
    literal += c;
    ++i;
  }
  flush();
  return pieces;
}

bool has_fields(const std::vector<Piece>& pieces) {
  return std::ranges::any_of(pieces, [](const Piece& p) { return p.what == Piece::What::field; });
}

// A field's answer comes from answers by name when it is a string, or else from its default. A
// toggle puts in its text only for "true" or "on".
std::string render(const std::vector<Piece>& pieces, const Json& answers, const std::string& clipboard) {
  std::string out;
  for (const auto& piece : pieces) {
    switch (piece.what) {
      case Piece::What::literal: out += piece.text; break;
      case Piece::What::clipboard: out += clipboard; break;
      case Piece::What::date: out += format_time("YYYY-MM-DD", std::time(nullptr)); break;
      case Piece::What::time: out += format_time("HH:mm", std::time(nullptr)); break;
      case Piece::What::field: {
        std::string answer = piece.fallback;
        if (auto found = answers.find(piece.name); found != answers.end() && found->is_string())
          answer = found->get<std::string>();
        if (piece.kind == "toggle")
          out += answer == "true" || answer == "on" ? piece.text : std::string();
        else
          out += answer;
        break;
      }
    }
  }
  return out;
}

Result<std::optional<Snippet>> find(Store& store, const std::string& id) {
  std::optional<Snippet> found;
  // Any matching row sets found, and the last one read is kept.
  auto read = store.each("SELECT name, keyword, grp, body, unusable FROM snippets WHERE id = ?", {id},
                         [&](const Row& row) {
                           found = Snippet{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
                         });
  if (!read) return std::unexpected(read.error());
  return found;
}

// The snippet named by the params' `id`, if there is one.
Result<std::optional<Snippet>> lookup(Store& store, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  return find(store, *id);
}

// The snippet behind `id` when it can be used.
Result<Snippet> usable(Store& store, const Json& params) {
  auto found = lookup(store, params);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That snippet is gone.");
  // Script, AI and Mac-only snippets are refused here, so no handler that uses usable ever renders
  // one.
  if (!(*found)->unusable.empty()) return fail("That snippet can't be used here.");
  return std::move(**found);
}

Result<void> count_use(Store& store, const Json& params) {
  // Relies on the id having passed clip_id in usable before this runs, so it is already a string.
  return store.exec("UPDATE snippets SET use_count = use_count + 1, used_ms = ? WHERE id = ?",
                    {now_ms(), params["id"].get<std::string>()});
}

// The clipboard text the caller sent, or nothing while the clipboard holds a concealed copy.
Result<std::string> clipboard_of(const Context& context, const Json& params) {
  auto text = params::optional_text(params, "clipboard");
  if (!text) return std::unexpected(text.error());
  // An absent clipboard, a concealed copy and text over kMaxCopyBytes all give "". Placeholders
  // then render as empty instead of failing.
  if (context.memory.clipboard_concealed || !*text || (*text)->size() > kMaxCopyBytes) return std::string();
  return std::move(**text);
}

// Anything other than an object counts as no answers, so every field falls back to its default.
Json answers_of(const Json& params) {
  auto found = params.find("answers");
  return found != params.end() && found->is_object() ? *found : Json::object();
}

// The problem code of a keyword that cannot be saved, if any (before the uniqueness check).
std::optional<std::string> keyword_problem(std::string_view keyword) {
  // An empty keyword has no problem here. It simply means the snippet has no keyword.
  if (count_chars(keyword) > kMaxKeywordChars) return "keywordTooLong";
  // Any byte up to a space, or DEL, is refused. Bytes from 0x80 upward are allowed so that UTF-8
  // letters pass.
  if (std::ranges::any_of(keyword, [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return "keywordSpaces";
  return std::nullopt;
}

// except_id leaves out the snippet being edited, so that saving it unchanged does not collide with
// itself. "" excludes nothing.
Result<bool> keyword_taken(Store& store, const std::string& keyword, const std::string& except_id) {
  if (keyword.empty()) return false;
  bool taken = false;
  // `keyword != ''` lets SQLite use the keyword index, which holds only snippets that have one: without
  // it every look-up reads the whole table, and an import of thousands with keywords took seconds.
  auto read = store.each("SELECT 1 FROM snippets WHERE keyword = ? AND keyword != '' AND id != ?", {keyword, except_id},
                         [&](const Row&) { taken = true; });
  if (!read) return std::unexpected(read.error());
  return taken;
}

Result<void> insert(Store& store, const Snippet& snippet, const std::string& id) {
  return store.exec(
      "INSERT INTO snippets (id, name, keyword, grp, body, unusable, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {id, snippet.name, snippet.keyword, snippet.group, snippet.body, snippet.unusable, now_ms()});
}

// The shipped template library: fixed texts, nothing fetched.
struct Category {
  std::string_view id, title, summary;
};
// Template bodies use the same placeholder syntax as user snippets and are stored unchanged when
// added.
struct Template {
  std::string_view id, category, title, summary, keyword, body;
};
constexpr Category kCategories[] = {
    {"email", "Email", "Replies, follow-ups and sign-offs"},
    {"support", "Support", "Greetings and answers for help desks"},
    {"everyday", "Everyday", "Dates, times, quotes and notes"},
};
constexpr Template kTemplates[] = {
    {"email-signature", "email", "Signature", "Your name under a message", ";sig", "Best regards,\n{Your name}"},
    {"email-thanks", "email", "Thanks", "A short thank-you with a date to expect more", ";thx",
     "Thanks for getting in touch, {Name}. I'll reply in full by {date:Reply by=DD.MM.YYYY}."},
    {"email-follow-up", "email", "Follow-up", "A polite nudge about an earlier message", ";fup",
     "Hi {Name},\n\nJust following up on {Topic=my last message}. Let me know if you need anything else.\n\nThanks!"},
    {"support-hello", "support", "Greeting", "Opens a reply to a customer", ";hello", "Hi {Name}, thanks for reaching out! "},
    {"support-steps", "support", "Ask for steps", "Asks how to make the problem happen", ";steps",
     "Could you tell me the steps that lead to the problem, what you expected and what happened instead?"},
    {"support-closing", "support", "Closing", "Ends a conversation, with an optional survey line", ";bye",
     "I'm glad that's sorted. {toggle:Survey=on|If you have a moment, a few words on how we did would help us a "
     "lot. }Have a great day!"},
    {"everyday-today", "everyday", "Today's date", "Today as YYYY-MM-DD", ";today", "{date}"},
    {"everyday-now", "everyday", "Date and time", "Today and the time now", ";now", "{date} {time}"},
    {"everyday-quote", "everyday", "Quote the clipboard", "The clipboard's text as a quote", ";quote", "> {clipboard}"},
    {"everyday-meeting", "everyday", "Meeting notes", "A heading for notes with who came and what is next", ";meet",
     "Meeting: {Topic}\nDate: {date}\nAttendees: {multiline:Attendees}\nNext step: {choice:Next step=Follow-up "
     "meeting,Email summary,None}"},
};

Json template_row(const Template& t) {
  return {{"id", t.id}, {"title", t.title}, {"summary", t.summary}, {"keyword", t.keyword},
          {"origin", "Quillmoor"}, {"body", t.body}};
}

// query is expected to be folded already, as query_of returns it. Each space-separated word must
// occur somewhere in the folded haystack. Runs of spaces yield empty words, which are skipped, so
// an empty query matches everything.
bool matches_all(const std::string& haystack, const std::string& query) {
  const std::string folded = fold(haystack);
  for (std::size_t start = 0; start < query.size();) {
    auto end = query.find(' ', start);
    if (end == std::string::npos) end = query.size();
    if (end > start && folded.find(query.substr(start, end - start)) == std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

Result<std::string> query_of(const Json& params) {
  auto query = params::optional_text(params, "query", kMaxQueryChars);
  if (!query) return std::unexpected(query.error());
  // A missing query becomes "", which matches every row.
  return fold(trimmed(query->value_or("")));
}

}  // namespace

bool waits_for_delimiter(std::string_view keyword) {
  // Bytes of 0x80 and above belong to letters of other scripts (Cyrillic, Greek ...).
  return std::ranges::all_of(keyword, [](unsigned char c) { return c >= 0x80 || std::isalnum(c) != 0; });
}

// Doubles every brace so that parse reads the text back exactly. "a{b}" becomes "a{{b}}".
std::string literal_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

Result<std::vector<Snippet>> all(Store& store) {
  std::vector<Snippet> list;
  auto read = store.each("SELECT name, keyword, grp, body, unusable FROM snippets ORDER BY n", {}, [&](const Row& row) {
    list.push_back({row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)});
  });
  if (!read) return std::unexpected(read.error());
  return list;
}

namespace {

// An import's batch ends after this many snippets or this long, whichever comes first: a copy on the
// worker waits for the write lock that long at most, far within the busy timeout.
constexpr std::size_t kImportBatch = 500;
constexpr auto kImportBatchTime = std::chrono::milliseconds(100);

// The hashes of what makes two snippets the same (name, group and text), so finding an imported one
// among thousands kept is one look-up, not a pass over the table.
std::uint64_t same_key(std::string_view name, std::string_view group, std::string_view body) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a; a 0 byte keeps the parts apart
  for (auto part : {name, group, body}) {
    for (unsigned char c : part) hash = (hash ^ c) * 1099511628211ull;
    // The separator makes name "ab" with group "" hash differently from name "a" with group "b".
    hash = (hash ^ 0) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

Added add_imported(Store& store, std::vector<Snippet> list) {
  Added added;
  // Duplicates are judged against what was kept before: a file may hold two equal snippets on purpose.
  std::unordered_multimap<std::uint64_t, std::int64_t> kept;  // same_key -> n
  // The hash index is built once before importing and never updated, so two equal snippets within
  // one file are both added.
  auto read = store.each("SELECT n, name, grp, body FROM snippets", {}, [&](const Row& row) {
    kept.emplace(same_key(row.text(1), row.text(2), row.text(3)), row.integer(0));
  });
  if (!read) {
    added.failure = read.error();
    return added;
  }
  auto is_kept = [&](const Snippet& snippet) -> Result<bool> {
    const auto [first, last] = kept.equal_range(same_key(snippet.name, snippet.group, snippet.body));
    for (auto at = first; at != last; ++at) {
      bool same = false;
      // A hash match alone is not enough: the row's actual text is compared in SQL.
      auto looked = store.each("SELECT 1 FROM snippets WHERE n = ? AND name = ? AND body = ? AND grp = ?",
                               {at->second, snippet.name, snippet.body, snippet.group}, [&](const Row&) { same = true; });
      if (!looked) return std::unexpected(looked.error());
      if (same) return true;
    }
    return false;
  };
  // Each pass commits one transaction, and next records where the following pass starts. batch is
  // counted into added only after a commit, so a failed batch adds nothing.
  for (std::size_t next = 0; next < list.size();) {
    const auto started = std::chrono::steady_clock::now();
    Added batch;
    auto done = store.transaction([&]() -> Result<void> {
      batch = {};
      for (std::size_t at = next; at < list.size(); ++at) {
        // The check starts at the second snippet of a batch, so every pass makes progress even
        // when one snippet takes longer than the time limit.
        if (at > next && (at - next >= kImportBatch || std::chrono::steady_clock::now() - started >= kImportBatchTime)) {
          next = at;
          return {};
        }
        Snippet& snippet = list[at];
        snippet.body = std::string(first_chars(snippet.body, kMaxBodyChars));
        snippet.name = std::string(first_chars(trimmed(snippet.name), kMaxNameChars));
        // A snippet without a name takes the first line of its body, up to 60 characters, trimmed.
        if (snippet.name.empty()) snippet.name = trimmed(first_chars(snippet.body.substr(0, snippet.body.find('\n')), 60));
        snippet.group = std::string(first_chars(trimmed(snippet.group), kMaxGroupChars));
        snippet.keyword = trimmed(snippet.keyword);
        // Blank snippets are skipped, not counted, and not reported as failures.
        if (trimmed(snippet.body).empty() || snippet.name.empty()) continue;
        auto known = is_kept(snippet);
        if (!known) return std::unexpected(known.error());
        if (*known) continue;
        auto taken = keyword_taken(store, snippet.keyword, "");
        if (!taken) return std::unexpected(taken.error());
        // A keyword that is taken or invalid is dropped and the snippet is still added. Rows
        // inserted earlier in this import count as taken, so the later of two equal keywords loses
        // its keyword.
        if (*taken || keyword_problem(snippet.keyword)) snippet.keyword.clear();
        if (auto put = insert(store, snippet, new_id()); !put) return put;
        ++batch.added;
        if (!snippet.unusable.empty()) ++batch.unusable;
      }
      next = list.size();
      return {};
    });
    if (!done) {
      added.failure = done.error();
      return added;
    }
    added.added += batch.added;
    added.unusable += batch.unusable;
    // The pause comes between batches only, never after the last one.
    if (next < list.size()) yield_to_writers();
  }
  return added;
}

Result<Json> handle_snippets(Context& context, const Json& params) {
  auto query = query_of(params);
  if (!query) return std::unexpected(query.error());
  Json sections = Json::array();
  auto read = context.store.each(
      "SELECT id, name, keyword, grp, body, use_count FROM snippets "
      "ORDER BY grp != '', grp COLLATE NOCASE, name COLLATE NOCASE, n",
      {}, [&](const Row& row) {
        const std::string body = row.text(4);
        // The search covers name, keyword, group and body together.
        if (!matches_all(row.text(1) + "\n" + row.text(2) + "\n" + row.text(3) + "\n" + body, *query)) return;
        const std::string group = row.text(3);
        if (sections.empty() || sections.back()["group"] != group)
          sections.push_back({{"group", group}, {"rows", Json::array()}});
        sections.back()["rows"].push_back(
            {{"id", row.text(0)}, {"name", row.text(1)}, {"keyword", row.text(2)},
             {"preview", std::string(first_chars(body.substr(0, body.find('\n')), kPreviewChars))},
             {"copyCount", row.integer(5)}});
      });
  if (!read) return std::unexpected(read.error());
  return sections;
}

Result<Json> handle_snippet(Context& context, const Json& params) {
  auto found = lookup(context.store, params);
  if (!found) return std::unexpected(found.error());
  if (!*found) return nullptr;
  const Snippet& s = **found;
  return Json{{"name", s.name}, {"keyword", s.keyword}, {"group", s.group}, {"body", s.body}};
}

Result<Json> handle_save_snippet(Context& context, const Json& params) {
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  Snippet snippet;
  // A limit of -1 skips the length check: an over-long keyword is reported as "keywordTooLong" by
  // keyword_problem instead of the general "tooLong".
  for (auto [key, out, limit] : {std::tuple{"name", &snippet.name, kMaxNameChars},
                                 std::tuple{"keyword", &snippet.keyword, std::int64_t{-1}},
                                 std::tuple{"group", &snippet.group, kMaxGroupChars},
                                 std::tuple{"body", &snippet.body, kMaxBodyChars}}) {
    auto value = params::optional_text(params, key);
    if (!value) return std::unexpected(value.error());
    *out = value->value_or("");
    if (limit >= 0 && count_chars(*out) > limit) return Json{{"problem", "tooLong"}};
  }
  // Trimming comes after the length checks, so surrounding whitespace still counts toward the
  // limits.
  snippet.name = trimmed(snippet.name);
  snippet.keyword = trimmed(snippet.keyword);
  snippet.group = trimmed(snippet.group);
  if (snippet.name.empty() || trimmed(snippet.body).empty()) return Json{{"problem", "empty"}};
  if (auto problem = keyword_problem(snippet.keyword)) return Json{{"problem", *problem}};
  std::string id;
  // A present, non-null id means an edit of an existing snippet, which must still exist. Otherwise
  // a new snippet is inserted.
  if (params.contains("id") && !params["id"].is_null()) {
    auto given = params::clip_id(params);
    if (!given) return std::unexpected(given.error());
    id = *given;
    auto found = find(context.store, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return Json{{"problem", "missing"}};
  }
  auto taken = keyword_taken(context.store, snippet.keyword, id);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return Json{{"problem", "keywordTaken"}};
  // For a new snippet, id is given its fresh value inside the insert call, so the answer carries
  // the new id.
  auto saved = id.empty() ? insert(context.store, snippet, id = new_id())
                          : context.store.exec("UPDATE snippets SET name = ?, keyword = ?, grp = ?, body = ? WHERE id = ?",
                                               {snippet.name, snippet.keyword, snippet.group, snippet.body, id});
  if (!saved) return std::unexpected(saved.error());
  context.writer.push("keywordsChanged");
  return Json{{"id", id}};
}

Result<Json> handle_delete_snippet(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  if (auto gone = context.store.exec("DELETE FROM snippets WHERE id = ?", {*id}); !gone)
    return std::unexpected(gone.error());
  // Listeners are told only when a row was actually deleted. Deleting an unknown id still answers
  // null.
  if (context.store.changes() > 0) context.writer.push("keywordsChanged");
  return nullptr;
}

Result<Json> handle_start_snippet(Context& context, const Json& params) {
  auto found = lookup(context.store, params);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Json{{"unusable", "missing"}};
  if (!(*found)->unusable.empty()) return Json{{"unusable", (*found)->unusable}};
  Json fields = Json::array();
  Json answers = Json::object();
  bool reads_clipboard = false;
  for (const auto& piece : parse((*found)->body)) {
    reads_clipboard |= piece.what == Piece::What::clipboard;
    // A name used more than once gives one field, whose kind and default come from its first use.
    if (piece.what != Piece::What::field || answers.contains(piece.name)) continue;
    Json field{{"name", piece.name}, {"defaultValue", piece.fallback}, {"kind", piece.kind}};
    if (piece.kind == "choice") field["options"] = piece.options;
    if (piece.kind == "date") field["format"] = piece.format;
    fields.push_back(std::move(field));
    // answers starts filled with every default, so the caller can render at once without changing
    // anything.
    answers[piece.name] = piece.fallback;
  }
  return Json{{"fields", fields}, {"answers", answers}, {"readsClipboard", reads_clipboard}};
}

Result<Json> handle_expand_snippet(Context& context, const Json& params) {
  auto snippet = usable(context.store, params);
  if (!snippet) return std::unexpected(snippet.error());
  auto clipboard = clipboard_of(context, params);
  if (!clipboard) return std::unexpected(clipboard.error());
  // Renders without counting a use or handing the text out.
  return render(parse(snippet->body), answers_of(params), *clipboard);
}

Result<Json> handle_use_snippet(Context& context, const Json& params) {
  auto snippet = usable(context.store, params);
  if (!snippet) return std::unexpected(snippet.error());
  auto clipboard = clipboard_of(context, params);
  if (!clipboard) return std::unexpected(clipboard.error());
  std::string text = render(parse(snippet->body), answers_of(params), *clipboard);
  if (auto counted = count_use(context.store, params); !counted) return std::unexpected(counted.error());
  if (!text.empty()) capture::handed_out(context, text);
  return Json{{"text", text}};
}

Result<Json> handle_keywords(Context& context, const Json&) {
  Json list = Json::array();
  // Only usable snippets that have a keyword are listed. Rows whose keyword fails today's checks
  // are left out as well.
  auto read = context.store.each("SELECT id, keyword FROM snippets WHERE keyword != '' AND unusable = '' ORDER BY n",
                                 {}, [&](const Row& row) {
                                   const std::string keyword = row.text(1);
                                   if (keyword_problem(keyword)) return;
                                   list.push_back({{"id", row.text(0)},
                                                   {"keyword", keyword},
                                                   {"waitsForDelimiter", waits_for_delimiter(keyword)}});
                                 });
  if (!read) return std::unexpected(read.error());
  return list;
}

Result<Json> handle_expand_keyword(Context& context, const Json& params) {
  auto snippet = usable(context.store, params);
  if (!snippet) return std::unexpected(snippet.error());
  auto pieces = parse(snippet->body);
  // A body that asks for input is not expanded here. The caller gets fields: true, no text, and no
  // use is counted.
  if (has_fields(pieces)) return Json{{"fields", true}};
  auto clipboard = clipboard_of(context, params);
  if (!clipboard) return std::unexpected(clipboard.error());
  std::string text = render(pieces, Json::object(), *clipboard);
  if (auto counted = count_use(context.store, params); !counted) return std::unexpected(counted.error());
  if (!text.empty()) capture::handed_out(context, text);
  return Json{{"text", text}};
}

Result<Json> handle_snippet_templates(Context& context, const Json& params) {
  (void)context;
  auto query = query_of(params);
  if (!query) return std::unexpected(query.error());
  auto category = params::optional_text(params, "category", 64);
  if (!category) return std::unexpected(category.error());
  Json sections = Json::array();
  // With no query and no category, only the categories and their template counts are returned. A
  // category that matches no id gives no sections.
  if (query->empty() && !*category) {
    Json categories = Json::array();
    for (const auto& c : kCategories) {
      auto count = std::ranges::count(kTemplates, c.id, &Template::category);
      categories.push_back({{"id", c.id}, {"title", c.title}, {"summary", c.summary}, {"count", count}});
    }
    sections.push_back({{"title", "Categories"}, {"categories", categories}});
    return sections;
  }
  for (const auto& c : kCategories) {
    if (*category && **category != c.id) continue;
    Json rows = Json::array();
    for (const auto& t : kTemplates) {
      if (t.category != c.id) continue;
      if (!matches_all(std::string(t.title) + "\n" + std::string(t.summary) + "\n" + std::string(t.keyword) + "\n" +
                           std::string(t.body),
                       *query))
        continue;
      rows.push_back(template_row(t));
    }
    if (!rows.empty()) sections.push_back({{"title", c.title}, {"rows", rows}});
  }
  return sections;
}

Result<Json> handle_add_snippet_template(Context& context, const Json& params) {
  auto id = params::text(params, "id", 64);
  if (!id) return std::unexpected(id.error());
  auto found = std::ranges::find(kTemplates, *id, &Template::id);
  // An unknown template id answers null and adds nothing.
  if (found == std::end(kTemplates)) return nullptr;
  // Each template's category appears in kCategories, so this lookup always finds one. The category
  // title becomes the snippet's group.
  auto category = std::ranges::find(kCategories, found->category, &Category::id);
  Snippet snippet{std::string(found->title), std::string(found->keyword), std::string(category->title),
                  std::string(found->body), ""};
  // A keyword the user already gave another snippet stays theirs; the template comes without one.
  auto taken = keyword_taken(context.store, snippet.keyword, "");
  if (!taken) return std::unexpected(taken.error());
  if (*taken) snippet.keyword.clear();
  if (auto put = insert(context.store, snippet, new_id()); !put) return std::unexpected(put.error());
  context.writer.push("keywordsChanged");
  return Json{{"name", snippet.name}, {"keyword", snippet.keyword}};
}

}  // namespace qm::host_side::snippets
