// Search. Every query becomes SELECTs built from fixed fragments with bound values only:
// - free words of 3 or more characters go to the FTS5 trigram index as quoted phrases ("..." with inner
//   quotes doubled), so no search text can change the FTS query; shorter words match nothing through
//   the trigram index, so they are scanned with instr() on the folded copy of the text;
// - the index's rows are keyed by minus copied_ms, so for the newest order the index is read forwards
//   (oldest: backwards, which FTS5 does more slowly), each match joined to its clip, and the read stops
//   after a page: a common word costs a page, a rare or absent one its few matches. Pinned first is two
//   reads;
// - with `searchBody` off, each word must also be within the first line (substr to head_chars);
// - type:, app:, has:, after:, before: become conditions on indexed columns; several type: or app:
//   tokens are alternatives; a negated one excludes. `has:` reads bits computed when the clip was stored.
// - Dates: today and yesterday are local midnights; Nd counts N whole days back from now; a date
//   YYYY-MM-DD is that day's local midnight. after: includes its moment, before: excludes it.
// These statements are not cached (Store::each_once): their shapes vary with the query.
#include "search.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <deque>

#include "clip_text.h"
#include "clips.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::search {

namespace {

constexpr std::int64_t kMaxLimit = 1000;
constexpr std::int64_t kMaxQueryChars = 2000;
constexpr std::size_t kMaxRecent = 20;
constexpr std::size_t kMaxSaved = 50;
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kFrequentCopies = 3;

constexpr std::string_view kTypes[] = {"text", "long", "url", "image", "json", "file"};

struct HasWord {
  std::string_view word;
  std::int64_t bit;
};
constexpr HasWord kHasWords[] = {
    {"link", kHasLink}, {"email", kHasEmail}, {"phone", kHasPhone}, {"number", kHasNumber}, {"code", kHasCode},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    bool quoted = false;
    for (; i < text.size() && (quoted || !is_space(text[i])); ++i) {
      if (text[i] != '"') continue;
      // A quote opens a part at the token's start (after "-") or right after a colon.
      const bool opens = i == start || (i == start + 1 && text[start] == '-') || text[i - 1] == ':';
      if (quoted || opens) quoted = !quoted;
    }
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

std::string unquoted(std::string_view value) {
  if (!value.empty() && value.front() == '"') value.remove_prefix(1);
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

std::optional<std::int64_t> date_ms(std::string_view value, std::int64_t now, bool& ok) {
  ok = true;
  if (value == "today") return local_midnight_ms(0);
  if (value == "yesterday") return local_midnight_ms(1);
  int days = 0;
  if (value.size() >= 2 && value.back() == 'd') {
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size() - 1, days);
    if (error == std::errc() && end == value.data() + value.size() - 1 && days >= 0 && days <= 36500)
      return now - days * kDayMs;
  }
  std::tm parts{};
  if (value.size() == 10 && ::strptime(std::string(value).c_str(), "%Y-%m-%d", &parts) != nullptr) {
    parts.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&parts)) * 1000;
  }
  ok = false;
  return std::nullopt;
}

// Reads one operator token into `query`; false when `name` is not an operator.
bool read_operator(Query& query, std::string_view name, std::string value, bool negated, std::int64_t now) {
  if (name == "type") {
    value = fold(value);
    if (std::ranges::find(kTypes, value) == std::end(kTypes)) {
      query.matches_nothing = query.matches_nothing || !negated;
      return true;
    }
    (negated ? query.not_types : query.types).push_back(value);
  } else if (name == "app") {
    (negated ? query.not_apps : query.apps).push_back(value);
  } else if (name == "has") {
    auto found = std::ranges::find(kHasWords, fold(value), &HasWord::word);
    if (found == std::end(kHasWords)) {
      query.matches_nothing = query.matches_nothing || !negated;
      return true;
    }
    (negated ? query.not_has : query.has).push_back(found->bit);
  } else if (name == "after" || name == "before") {
    bool ok = false;
    auto moment = date_ms(fold(value), now, ok);
    if (!ok) {
      query.matches_nothing = query.matches_nothing || !negated;
      return true;
    }
    // "-after:X" is "before:X" and the other way round.
    if ((name == "after") != negated)
      query.after_ms = std::max(query.after_ms.value_or(*moment), *moment);
    else
      query.before_ms = std::min(query.before_ms.value_or(*moment), *moment);
  } else {
    return false;
  }
  return true;
}

std::string fts_phrase(std::string_view word) {
  std::string phrase = "\"";
  for (char c : word) {
    if (c == '"') phrase.push_back('"');
    phrase.push_back(c);
  }
  phrase.push_back('"');
  return phrase;
}

std::string placeholders(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

struct Page {
  Query query;
  std::int64_t limit = 200;
  std::optional<std::int64_t> label;
  bool frequent = false;
  bool pin_to_top = false;
  bool search_body = true;
  bool mask_sensitive = false;
  std::string sort = "newest";
};

// Holds the texts the bound values point into.
struct Built {
  std::string sql;
  std::deque<std::string> texts;  // stable: the values point into them
  std::vector<SqlValue> values;
};

void bind_text(Built& built, std::string text) {
  built.texts.push_back(std::move(text));
  built.values.emplace_back(std::string_view(built.texts.back()));
}

// How words of 3 or more characters reach the FTS5 index.
enum class Index {
  subquery,  // the clip's key among all matches
  walk,      // the index `s` is read in order and drives the query
  lookup,    // one index lookup per clip, for a few clips (the pinned ones)
};

void add_word_conditions(const Page& page, Built& built, Index index) {
  std::string& sql = built.sql;
  std::string fts;
  auto bind_text = [&](std::string text) { search::bind_text(built, std::move(text)); };
  for (const auto& word : page.query.words) {
    if (word.negated) {
      sql += " AND instr(c.folded, ?) = 0";
      bind_text(word.folded);
      continue;
    }
    if (count_chars(word.folded) >= 3) {
      fts += fts.empty() ? "" : " AND ";
      fts += fts_phrase(word.folded);
    } else {
      sql += " AND instr(c.folded, ?) > 0";
      bind_text(word.folded);
    }
    if (!page.search_body) {
      sql += " AND instr(substr(c.folded, 1, c.head_chars), ?) > 0";
      bind_text(word.folded);
    }
  }
  if (fts.empty()) return;
  if (index == Index::walk)
    sql += " AND s.clip_search MATCH ?";
  else if (index == Index::lookup)
    sql += " AND EXISTS (SELECT 1 FROM clip_search WHERE clip_search MATCH ? AND rowid = -c.copied_ms)";
  else
    sql += " AND c.copied_ms IN (SELECT -rowid FROM clip_search WHERE clip_search MATCH ?)";
  bind_text(fts);
}

void add_conditions(const Page& page, Built& built, Index index) {
  add_word_conditions(page, built, index);
  const Query& query = page.query;
  std::string& sql = built.sql;
  auto bind_text = [&](std::string text) { search::bind_text(built, std::move(text)); };
  auto list = [&](const std::vector<std::string>& items, std::string_view fragment) {
    if (items.empty()) return;
    sql += std::string(fragment) + "(" + placeholders(items.size()) + ")";
    for (const auto& item : items) bind_text(item);
  };
  list(query.types, " AND c.type IN ");
  list(query.not_types, " AND c.type NOT IN ");
  if (!query.apps.empty()) {
    sql += " AND (";
    // "+" keeps the planner off the source index: walking the order's index stops after a page, while
    // the source index hands over every clip of a busy app to be sorted.
    for (std::size_t i = 0; i < query.apps.size(); ++i)
      sql += i == 0 ? "+c.source = ? COLLATE NOCASE" : " OR +c.source = ? COLLATE NOCASE";
    sql += ")";
    for (const auto& app : query.apps) bind_text(app);
  }
  for (const auto& app : query.not_apps) {
    sql += " AND +c.source != ? COLLATE NOCASE";
    bind_text(app);
  }
  // Written out, not bound: a partial index (one per kind, store.cpp) serves only the very expression
  // it was made with. The bits are our own constants.
  for (auto bit : query.has) sql += " AND (c.has_bits & " + std::to_string(bit) + ") != 0";
  for (auto bit : query.not_has) {
    sql += " AND (c.has_bits & ?) = 0";
    built.values.emplace_back(bit);
  }
  if (query.after_ms) {
    sql += " AND c.copied_ms >= ?";
    built.values.emplace_back(*query.after_ms);
  }
  if (query.before_ms) {
    sql += " AND c.copied_ms < ?";
    built.values.emplace_back(*query.before_ms);
  }
  if (page.label) {
    sql += " AND c.n IN (SELECT clip FROM clip_labels WHERE label = ?)";
    built.values.emplace_back(*page.label);
  }
  if (page.frequent) {
    sql += " AND c.copy_count >= ?";
    built.values.emplace_back(kFrequentCopies);
  }
}

// Each order is one index read backwards or forwards (copied_ms is unique: see clips::store), so a
// page stops after `limit` rows instead of sorting every match. Pinned first is two reads (run_page).
std::string order_by(const Page& page) {
  if (page.frequent) return " ORDER BY c.copy_count DESC, c.copied_ms DESC";
  if (page.sort == "oldest") return " ORDER BY c.copied_ms ASC";
  if (page.sort == "mostCopied") return " ORDER BY c.copy_count DESC, c.copied_ms DESC";
  if (page.sort == "recentlyUsed") return " ORDER BY c.used_ms DESC, c.copied_ms DESC";
  return " ORDER BY c.copied_ms DESC";
}

Result<Page> page_params(Context& context, const Json& params) {
  Page page;
  if (auto checked = params::need_object(params); !checked) return std::unexpected(checked.error());
  auto text = params::optional_text(params, "query", kMaxQueryChars);
  if (!text) return std::unexpected(text.error());
  page.query = parse(text->value_or(""), now_ms());
  if (params.contains("limit")) {
    auto limit = params::whole(params, "limit", 1, kMaxLimit);
    if (!limit) return std::unexpected(limit.error());
    page.limit = *limit;
  }
  auto label = params::optional_text(params, "labelId", 32);
  if (!label) return std::unexpected(label.error());
  if (*label) {
    std::int64_t n = 0;
    auto [end, error] = std::from_chars((*label)->data(), (*label)->data() + (*label)->size(), n);
    if (error != std::errc() || end != (*label)->data() + (*label)->size()) return fail("The labelId is not a label id.");
    page.label = n;
  }
  if (auto frequent = params.find("frequent"); frequent != params.end() && !frequent->is_null()) {
    if (!frequent->is_boolean()) return fail("The frequent must be true or false.");
    page.frequent = frequent->get<bool>();
  }
  auto pin = settings::get(context.store, "pinToTop");
  auto body = settings::get(context.store, "searchBody");
  auto sort = settings::get(context.store, "searchSort");
  auto mask = settings::get(context.store, "maskSensitive");
  if (!pin || !body || !sort || !mask) return fail("The search settings could not be read.");
  page.pin_to_top = *pin == true;
  page.search_body = *body != false;
  page.mask_sensitive = *mask == true;
  if (sort->is_string()) page.sort = sort->get<std::string>();
  return page;
}

Result<Json> saved_list(Store& store) {
  auto saved = state::get(store, "savedSearches", Json::array());
  if (!saved) return saved;
  return saved->is_array() ? *saved : Json::array();
}

std::string trimmed(std::string text) {
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  return text.substr(start);
}

Result<void> read_rows(Store& store, const Page& page, const Built& built, Json& rows) {
  return store.each_once(built.sql, built.values,
                         [&](const Row& row) { rows.push_back(clips::row_json(row, page.mask_sensitive)); });
}

// With pinToTop the pinned clips come first: they are few, read first in the page's order (each word
// looked up in the index for each of them), then the others, in the same order ("+" keeps the planner
// on the index of that order or of the kind asked for). One read ordered by pinned first would walk
// the pinned index over every clip, testing each, to fill a page.
Result<Json> run_page(Store& store, const Page& page, Index index) {
  Json rows = Json::array();
  auto read = [&](std::string_view which, Index words, std::int64_t limit) -> Result<void> {
    Built built;
    built.sql = "SELECT " + clips::kRowColumns + " FROM clips c" + std::string(which);
    add_conditions(page, built, words);
    built.sql += order_by(page) + " LIMIT ?";
    built.values.emplace_back(limit);
    return read_rows(store, page, built, rows);
  };
  if (!page.pin_to_top || page.frequent) {
    if (auto done = read(" WHERE 1", index, page.limit); !done) return std::unexpected(done.error());
    return rows;
  }
  if (auto done = read(" INDEXED BY clips_by_pin WHERE c.pinned = 1", Index::lookup, page.limit); !done)
    return std::unexpected(done.error());
  const auto left = page.limit - static_cast<std::int64_t>(rows.size());
  if (left == 0) return rows;
  if (auto done = read(" WHERE +c.pinned = 0", index, left); !done) return std::unexpected(done.error());
  return rows;
}

// The index can hand over matches in the page's order: newest or oldest first, nothing else narrowing
// the clips to a few (a label's clips are better read from the label), and a word it can look up.
bool index_walks(const Page& page) {
  if (page.frequent || page.label || (page.sort != "newest" && page.sort != "oldest")) return false;
  return std::ranges::any_of(page.query.words,
                             [](const auto& word) { return !word.negated && count_chars(word.folded) >= 3; });
}

// Reads the index in copy order (its keys are minus the copy time), joining each match to its clip, until a
// page is full. With pinToTop the pinned clips come first: they are few, so each is looked up in the index,
// newest (or oldest) first.
Result<Json> walk_index(Store& store, const Page& page) {
  Json rows = Json::array();
  const bool oldest = page.sort == "oldest";
  if (page.pin_to_top) {
    Built pinned;
    // The pinned index, in copy order: another (type:'s) would test the words on every clip it holds.
    pinned.sql = "SELECT " + clips::kRowColumns + " FROM clips c INDEXED BY clips_by_pin WHERE c.pinned = 1";
    add_conditions(page, pinned, Index::lookup);
    pinned.sql += std::string(" ORDER BY c.copied_ms") + (oldest ? " ASC" : " DESC") + " LIMIT ?";
    pinned.values.emplace_back(page.limit);
    if (auto read = read_rows(store, page, pinned, rows); !read) return std::unexpected(read.error());
  }
  const auto left = page.limit - static_cast<std::int64_t>(rows.size());
  if (left == 0) return rows;
  Built walked;
  // CROSS JOIN keeps the index outside, so its order is the query's and LIMIT stops the read.
  walked.sql = "SELECT " + clips::kRowColumns + " FROM clip_search s CROSS JOIN clips c WHERE c.copied_ms = -s.rowid";
  add_conditions(page, walked, Index::walk);
  if (page.pin_to_top) walked.sql += " AND c.pinned = 0";
  walked.sql += std::string(" ORDER BY s.rowid") + (oldest ? " DESC" : " ASC") + " LIMIT ?";
  walked.values.emplace_back(left);
  if (auto read = read_rows(store, page, walked, rows); !read) return std::unexpected(read.error());
  return rows;
}

}  // namespace

Query parse(std::string_view text, std::int64_t now) {
  Query query;
  for (std::string_view token : tokens_of(text)) {
    const bool negated = token.size() > 1 && token.front() == '-';
    std::string_view body = negated ? token.substr(1) : token;
    if (auto colon = body.find(':'); colon != std::string_view::npos && colon > 0) {
      const std::string name = fold(body.substr(0, colon));
      std::string value = unquoted(body.substr(colon + 1));
      // An operator still being typed ("type:") narrows nothing yet.
      if (value.empty() && (name == "type" || name == "app" || name == "has" || name == "after" || name == "before"))
        continue;
      if (read_operator(query, name, std::move(value), negated, now)) continue;
    }
    std::string word = fold(unquoted(body));
    if (!word.empty()) query.words.push_back({std::move(word), negated});
  }
  return query;
}

Result<Json> handle_page(Context& context, const Json& params) {
  auto page = page_params(context, params);
  if (!page) return std::unexpected(page.error());
  if (page->query.matches_nothing) return Json::array();
  if (index_walks(*page)) return walk_index(context.store, *page);
  return run_page(context.store, *page, Index::subquery);
}

Result<Json> handle_sources(Context& context, const Json&) {
  Json names = Json::array();
  auto read = context.store.each(
      "SELECT source FROM clips WHERE source != '' GROUP BY source COLLATE NOCASE ORDER BY max(copied_ms) DESC "
      "LIMIT 200",
      {}, [&](const Row& row) { names.push_back(row.text(0)); });
  if (!read) return std::unexpected(read.error());
  return names;
}

Result<Json> handle_searches(Context& context, const Json&) {
  auto recent = state::get(context.store, "recentSearches", Json::array());
  if (!recent) return recent;
  auto saved = saved_list(context.store);
  if (!saved) return saved;
  auto sort = settings::get(context.store, "searchSort");
  if (!sort) return sort;
  return Json{{"recent", recent->is_array() ? *recent : Json::array()},
              {"saved", *saved},
              {"sort", sort->is_string() ? *sort : Json("newest")}};
}

Result<Json> handle_save_search(Context& context, const Json& params) {
  auto query = params::text(params, "query", kMaxQueryChars);
  if (!query) return std::unexpected(query.error());
  std::string text = trimmed(*query);
  if (text.empty()) return fail("An empty search cannot be saved.");
  auto saved = saved_list(context.store);
  if (!saved) return saved;
  auto& list = saved->get_ref<Json::array_t&>();
  if (std::ranges::find(list, Json(text)) == list.end()) {
    if (saved->size() >= kMaxSaved) return fail("You have saved as many searches as Quillmoor keeps; forget one first.");
    saved->push_back(text);
    if (auto put = state::put(context.store, "savedSearches", *saved); !put) return std::unexpected(put.error());
  }
  return saved;
}

Result<Json> handle_forget_search(Context& context, const Json& params) {
  auto query = params::text(params, "query", kMaxQueryChars);
  if (!query) return std::unexpected(query.error());
  auto saved = saved_list(context.store);
  if (!saved) return saved;
  const std::string text = trimmed(*query);
  std::erase_if(saved->get_ref<Json::array_t&>(), [&](const Json& entry) { return entry == *query || entry == text; });
  if (auto put = state::put(context.store, "savedSearches", *saved); !put) return std::unexpected(put.error());
  return saved;
}

Result<Json> handle_remember_search(Context& context, const Json& params) {
  auto query = params::text(params, "query", kMaxQueryChars);
  if (!query) return std::unexpected(query.error());
  std::string text = trimmed(*query);
  if (count_chars(text) < 2) return nullptr;
  auto recent = state::get(context.store, "recentSearches", Json::array());
  if (!recent) return recent;
  if (!recent->is_array()) *recent = Json::array();
  std::erase(recent->get_ref<Json::array_t&>(), Json(text));
  recent->insert(recent->begin(), text);
  if (recent->size() > kMaxRecent) recent->erase(recent->begin() + kMaxRecent, recent->end());
  if (auto put = state::put(context.store, "recentSearches", *recent); !put) return std::unexpected(put.error());
  return nullptr;
}

}  // namespace qm::host_side::search
