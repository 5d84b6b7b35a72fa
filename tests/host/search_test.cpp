// The search language of `page`, its orders and views, and the recent and saved searches.
#include <sqlite3.h>

#include <map>
#include <set>

#include "host_process.h"

namespace qm::host_test {
namespace {

// Runs the host against nine fixture clips, each copied once in SetUp, and checks which clips the
// `page` method returns for a query and in what order. SetUp records each returned id against its
// fixture name in names_, so found() and the ordering checks compare names instead of ids. The
// first test covers the operators. Later tests cover sort settings, label and frequent views,
// pinning, the recent and saved search lists, and how the text index follows repeats, edits and
// deletes. The two SearchUpgrade tests rewrite a closed database into an older schema and check
// that a fresh host upgrades it without losing clips, order, labels or search.
struct Fixture {
  const char* name;  // how the tests refer to the clip
  // The clip's content as copied; every expected set in the tests depends on these exact words.
  const char* text;
  // Kept empty for the clips that carry no source; SetUp checks the first character instead of
  // comparing to a text.
  const char* source;
};

// Copy order matters. Under the default newest sort, later entries list first, so quote is the
// newest clip and invoice the oldest until a test copies it again.
const Fixture kClips[] = {
    {"invoice", "Invoice 2024 from ACME", "Slack"},
    {"link", "https://shop.example.com/cart?utm_source=x", "Google Chrome"},
    {"phone", "call me at +1 555 010 0199", "Terminal"},
    {"email", "write to anna@example.org", "Slack"},
    {"json", R"({"key": [1, 2]})", ""},
    {"japanese", "日本語のテキストです", ""},
    {"short", "ok", ""},
    {"code", "let total = 0;\nfunction add(x) {\n  return total + x;\n}\n", "Code"},
    {"quote", R"(she said "hi" twice)", ""},
};

// Each test gets its own data folder and host process, with the nine clips already copied.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& clip : kClips) {
      Json params = {{"text", clip.text}};
      // An empty source leaves the field out of the request instead of sending an empty text.
      if (*clip.source != '\0') params["source"] = clip.source;
      // Maps the host's id for each clip back to its fixture name, which found() and the order
      // checks read.
      names_[host_.result("copied", params)["id"].get<std::string>()] = clip.name;
    }
  }
  // Finishing the host here turns any line it logged during the test into a failure, not only
  // failed requests.
  void TearDown() override { EXPECT_EQ(host_.finish().log, ""); }

  // Returns the names of the clips that page lists, ignoring order. The limit of 200 is far above
  // the nine fixtures, so nothing is cut off.
  std::set<std::string> found(const std::string& query) {
    std::set<std::string> names;
    for (const auto& row : host_.result("page", {{"query", query}, {"limit", 200}}))
      names.insert(names_[row["id"].get<std::string>()]);
    return names;
  }

  // Declared before host_, so the folder exists when host_ is built with its path.
  TempDir dir_;
  HostProcess host_{HostProcess::data_dir_args(dir_.path())};
  std::map<std::string, std::string> names_;
};

// All fixture names except those in left_out. Names in left_out that are not fixtures are ignored.
std::set<std::string> all_but(std::set<std::string> left_out) {
  std::set<std::string> names;
  for (const auto& clip : kClips)
    if (!left_out.contains(clip.name)) names.insert(clip.name);
  return names;
}

TEST_F(Search, OperatorsWordsAndQuotesSelectTheRightClips) {
  struct Case {
    std::string query;
    std::set<std::string> expected;
  };
  // All words must hit, matched case-insensitively, so one unmatched word such as nothing empties
  // the result. Index syntax such as NEAR(...), a trailing star or a column prefix finds nothing
  // instead of failing. type:sound matches no clip and its negation every clip. after:today and
  // after:7d keep all clips because each was copied during the test. An unreadable date such as
  // after:someday matches none.
  const Case cases[] = {
      {"", all_but({})},
      {"invoice", {"invoice"}},
      {"INVOICE acme", {"invoice"}},
      {"acme invoice nothing", {}},
      {"ok", {"short"}},                     // two letters: scanned, not indexed
      {"テキ", {"japanese"}},                // two characters outside Latin
      {"日本語", {"japanese"}},
      {"-invoice", all_but({"invoice"})},
      {"\"me at\"", {"phone"}},              // a quoted phrase keeps its space
      {"\"said \"\"hi\"", {}},               // quotes inside a word cannot break the index query
      {"\"hi\"", {"quote"}},
      {"NEAR(total add)", {}},
      {"tot*", {}},
      {"col:umn", {}},
      {"type:url", {"link"}},
      {"TYPE:JSON", {"json"}},
      {"type:url type:json", {"link", "json"}},
      {"-type:url", all_but({"link"})},
      {"type:sound", {}},
      {"-type:sound", all_but({})},
      {"type:", all_but({})},                // still being typed
      {"app:slack", {"invoice", "email"}},
      {"app:\"Google Chrome\"", {"link"}},
      {"app:Slack app:Terminal", {"invoice", "email", "phone"}},
      {"-app:Slack", all_but({"invoice", "email"})},
      {"app:Slack 2024", {"invoice"}},
      {"app:\"Robert'); DROP TABLE clips;--\"", {}},
      {"has:email", {"email"}},
      {"has:phone", {"phone"}},
      {"has:link", {"link"}},
      {"has:code", {"code"}},
      {"has:number", {"invoice", "phone", "json", "code"}},
      {"-has:number", {"link", "email", "japanese", "short", "quote"}},
      {"has:colour", {}},
      {"after:today", all_but({})},
      {"after:7d", all_but({})},
      {"before:today", {}},
      {"after:yesterday before:today", {}},
      {"-after:today", {}},
      {"before:2999-01-01 after:2000-01-01", all_but({})},
      {"after:2999-01-01", {}},
      {"after:someday", {}},
      {"total", {"code"}},
  };
  for (const auto& row : cases) {
    // Tags any mismatch with its query, so a failing case is named in the output.
    SCOPED_TRACE(row.query);
    EXPECT_EQ(found(row.query), row.expected);
  }
  // Only the first line counts while `searchBody` is off.
  host_.result("setSetting", {{"key", "searchBody"}, {"value", false}});
  // total is on the code clip's first line, so it is still found.
  EXPECT_EQ(found("total"), (std::set<std::string>{"code"}));
  // return sits on the code clip's third line, so it is no longer found.
  EXPECT_EQ(found("return"), (std::set<std::string>{}));
  // x appears on the only line of the link and email clips, but in the code clip only on its
  // second line (add(x)), so the code clip drops out.
  EXPECT_EQ(found("x"), (std::set<std::string>{"link", "email"}));
}

TEST_F(Search, PageOrdersByTheSortSettingAndFiltersViews) {
  // Names page returns for an empty query, first three only, with extra merged over the base
  // params. Order matters here, unlike found().
  auto order = [&](const Json& extra = Json::object()) {
    Json params = {{"query", ""}, {"limit", 3}};
    params.update(extra);
    std::vector<std::string> names;
    for (const auto& row : host_.result("page", params)) names.push_back(names_[row["id"].get<std::string>()]);
    return names;
  };
  for (int i = 0; i < 3; ++i) host_.result("copied", {{"text", "ok"}});  // four copies in all
  // Copying invoice again makes it the newest clip and gives it two copies.
  host_.result("copied", {{"text", "Invoice 2024 from ACME"}});
  // The email clip's id, found by searching part of its address.
  const std::string email = host_.result("page", {{"query", "anna"}})[0]["id"];
  // Marks the email clip as used, which only the recentlyUsed order shows.
  host_.result("use", {{"id", email}});
  // The echo of that paste is not a copy.
  host_.result("copied", {{"text", "write to anna@example.org"}});

  // Newest is by last copy: invoice (copied at 131), then short (at 130), then quote, the last
  // fixture.
  EXPECT_EQ(order(), (std::vector<std::string>{"invoice", "short", "quote"}));
  // short, with four copies, is the only frequent clip; invoice, with two, is not.
  EXPECT_EQ(order({{"frequent", true}}), (std::vector<std::string>{"short"}));
  // mostCopied ranks short (4) over invoice (2), then quote among the single copies. recentlyUsed
  // puts the used email first, then follows newest order.
  const std::pair<const char*, std::vector<std::string>> sorts[] = {
      {"newest", {"invoice", "short", "quote"}},
      {"oldest", {"link", "phone", "email"}},
      {"mostCopied", {"short", "invoice", "quote"}},
      {"recentlyUsed", {"email", "invoice", "short"}},
  };
  for (const auto& [sort, expected] : sorts) {
    SCOPED_TRACE(sort);
    host_.result("setSetting", {{"key", "searchSort"}, {"value", sort}});
    EXPECT_EQ(order(), expected);
    // The searches reply reports the sort setting just stored.
    EXPECT_EQ(host_.result("searches")["sort"], sort);
  }
  // createLabel with clipId puts the email clip in the new label at once.
  const std::string label = host_.result("createLabel", {{"name", "Work"}, {"clipId", email}})["id"];
  EXPECT_EQ(order({{"labelId", label}}), (std::vector<std::string>{"email"}));
  // An unknown numeric label id gives an empty page, not an error.
  EXPECT_EQ(order({{"labelId", "999"}}), (std::vector<std::string>{}));
  // A limit of 1 is accepted, while 0 is refused below.
  EXPECT_EQ(host_.result("page", {{"query", ""}, {"limit", 1}}).size(), 1u);
  // Each bad param is refused on its own: a zero limit, a limit given as text, a non-text query, a
  // non-numeric label id, a non-boolean frequent.
  for (const Json& bad : {Json{{"limit", 0}}, Json{{"limit", "200"}}, Json{{"query", 5}}, Json{{"labelId", "label:1"}},
                          Json{{"frequent", "yes"}}}) {
    SCOPED_TRACE(dump_json(bad));
    EXPECT_FALSE(host_.error("page", bad).empty());
  }
  // Each non-empty source is listed once; the clips without a source add nothing.
  EXPECT_EQ(host_.result("sources"), Json({"Slack", "Code", "Terminal", "Google Chrome"}));
}

// Pinned first is read in two parts, the pinned clips and then the others: each order and filter keeps
// them apart, and a limit smaller than the pinned clips stops in the first part.
TEST_F(Search, PinnedClipsComeFirstInEveryOrderAndFilter) {
  // Inverts names_ so clips can be pinned by fixture name.
  std::map<std::string, std::string> ids;
  for (const auto& [id, name] : names_) ids[name] = id;
  for (const char* name : {"phone", "email", "quote"}) host_.result("pin", {{"id", ids[name]}, {"on", true}});
  // Pinning changes the order only while pinToTop is on.
  host_.result("setSetting", {{"key", "pinToTop"}, {"value", true}});
  struct Row {
    const char* sort;
    const char* query;
    int limit;
    std::vector<std::string> expected;
  };
  // In each row, the matching pinned clips come first in the chosen sort, then the rest. With
  // newest that gives quote, email, phone, then code, short. A limit of 2 stops inside the pinned
  // part.
  const Row rows[] = {
      {"newest", "", 5, {"quote", "email", "phone", "code", "short"}},
      {"oldest", "", 5, {"phone", "email", "quote", "invoice", "link"}},
      {"newest", "", 2, {"quote", "email"}},
      {"newest", "app:Slack", 5, {"email", "invoice"}},
      {"oldest", "has:link", 5, {"link"}},
      {"newest", "has:email", 5, {"email"}},
      {"mostCopied", "-has:phone", 3, {"quote", "email", "code"}},
      {"recentlyUsed", "type:json", 3, {"json"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.sort) + " " + row.query);
    // The sort is set in every row, so no row depends on the one before it.
    host_.result("setSetting", {{"key", "searchSort"}, {"value", row.sort}});
    std::vector<std::string> names;
    for (const auto& clip : host_.result("page", {{"query", row.query}, {"limit", row.limit}}))
      names.push_back(names_[clip["id"].get<std::string>()]);
    EXPECT_EQ(names, row.expected);
  }
}

TEST_F(Search, RecentAndSavedSearchesAreKept) {
  // A fresh folder has no recent or saved searches and uses the newest sort.
  EXPECT_EQ(host_.result("searches"), Json({{"recent", Json::array()}, {"saved", Json::array()}, {"sort", "newest"}}));
  // Queries are trimmed before they are kept. The one-letter x is not kept, and the repeat of
  // invoice leaves a single entry.
  for (const char* query : {"invoice", " type:url ", "x", "invoice"}) host_.result("rememberSearch", {{"query", query}});
  EXPECT_EQ(host_.result("searches")["recent"], Json({"invoice", "type:url"}));
  // saveSearch trims the query and returns the whole saved list.
  EXPECT_EQ(host_.result("saveSearch", {{"query", " app:Slack "}}), Json({"app:Slack"}));
  // Saving the same query again adds nothing.
  EXPECT_EQ(host_.result("saveSearch", {{"query", "app:Slack"}}), Json({"app:Slack"}));
  // A new saved query goes after the earlier ones.
  EXPECT_EQ(host_.result("saveSearch", {{"query", "has:email"}}), Json({"app:Slack", "has:email"}));
  // A query of only spaces is an error, not an empty entry.
  EXPECT_FALSE(host_.error("saveSearch", {{"query", "   "}}).empty());
  // forgetSearch returns the saved list that remains.
  EXPECT_EQ(host_.result("forgetSearch", {{"query", "app:Slack"}}), Json({"has:email"}));
  EXPECT_EQ(host_.result("searches")["saved"], Json({"has:email"}));
}

// The ids a page lists, in its order.
std::vector<std::string> ids_found(HostProcess& host, const std::string& query, int limit = 200) {
  std::vector<std::string> ids;
  // Each row's id converts to std::string as it is pushed.
  for (const auto& row : host.result("page", {{"query", query}, {"limit", limit}})) ids.push_back(row["id"]);
  return ids;
}

TEST_F(Search, TextSearchFollowsRepeatsPinsEditsAndDeletes) {
  std::vector<std::string> id;
  // Copied in this order, the four clips list newest first as id[3], id[2], id[1], id[0] until the
  // repeat below.
  for (const char* text : {"report one", "report two", "report three", "report four"})
    id.push_back(host_.result("copied", {{"text", text}})["id"]);
  host_.result("copied", {{"text", "report one"}});  // moves the oldest up
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[0], id[3], id[2], id[1]}));
  EXPECT_EQ(ids_found(host_, "REPORT e"), (Ids{id[0], id[3], id[2], id[1]}));  // a short word besides
  // ne occurs in one but not in two, three or four, so only id[0] is left.
  EXPECT_EQ(ids_found(host_, "report ne"), (Ids{id[0]}));
  // A negated word drops the clip that holds it and keeps the order of the rest.
  EXPECT_EQ(ids_found(host_, "report -four"), (Ids{id[0], id[2], id[1]}));
  // The limit cuts the ordered list, keeping its first two entries.
  EXPECT_EQ(ids_found(host_, "report", 2), (Ids{id[0], id[3]}));

  host_.result("setSetting", {{"key", "searchSort"}, {"value", "oldest"}});
  // Oldest first follows the last copy time, so the repeated id[0] comes last.
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[1], id[2], id[3], id[0]}));
  host_.result("setSetting", {{"key", "searchSort"}, {"value", "newest"}});

  // id[2] was copied after id[1], so newest order puts it first among the pins.
  host_.result("pin", {{"id", id[2]}, {"on", true}});
  host_.result("pin", {{"id", id[1]}, {"on", true}});
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[0], id[3], id[2], id[1]}));  // pinned first only with pinToTop
  host_.result("setSetting", {{"key", "pinToTop"}, {"value", true}});
  // With pinToTop, the pins lead in newest order, then the unpinned id[0] and id[3].
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[2], id[1], id[0], id[3]}));
  EXPECT_EQ(ids_found(host_, "report", 1), (Ids{id[2]}));
  EXPECT_EQ(ids_found(host_, "report", 3), (Ids{id[2], id[1], id[0]}));
  // A single word still finds just its one clip, pinned (three) or not (four).
  EXPECT_EQ(ids_found(host_, "three"), (Ids{id[2]}));
  EXPECT_EQ(ids_found(host_, "four"), (Ids{id[3]}));
  host_.result("setSetting", {{"key", "searchSort"}, {"value", "oldest"}});
  // Under oldest, the pins are in oldest order too: id[1] before id[2], then id[3] before id[0].
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[1], id[2], id[3], id[0]}));
  host_.result("setSetting", {{"key", "searchSort"}, {"value", "newest"}});
  // Both settings go back to their defaults, so the checks below see plain newest order.
  host_.result("setSetting", {{"key", "pinToTop"}, {"value", false}});

  // Deleting id[3] removes it from the index as well, so four is no longer found.
  host_.result("delete", {{"ids", {id[3]}}});
  // Replacing id[2]'s text drops report from it and makes memo three findable.
  host_.result("replaceClipText", {{"id", id[2]}, {"text", "memo three"}});
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[0], id[1]}));
  EXPECT_EQ(ids_found(host_, "memo three"), (Ids{id[2]}));
  EXPECT_EQ(ids_found(host_, "four"), (Ids{}));
  // A repeat of an edited clip moves it up too.
  host_.result("copied", {{"text", "report two"}});
  EXPECT_EQ(ids_found(host_, "report"), (Ids{id[1], id[0]}));
}

// A data folder from before the index followed the copy order: its clips are still found, newest first,
// and later repeats still move them up.
TEST(SearchUpgrade, AnOlderIndexIsRebuiltInCopyOrder) {
  TempDir dir;
  std::vector<std::string> id;
  {
    // The first host writes the clips and closes before the database is edited. The fourth copy
    // repeats note alpha.
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    for (const char* text : {"note alpha", "note beta", "note gamma", "note alpha"})
      id.push_back(host.result("copied", {{"text", text}})["id"]);
    // Status 0 means the host shut down and let go of the file.
    EXPECT_EQ(host.finish().status, 0);
  }
  {
    // Put back the index as schema 2 had it: keyed by the clip's number.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "quillmoor.db").c_str(), &raw), SQLITE_OK);
    // Owned closes the handle when the block ends, before the second host opens the file.
    Owned<sqlite3, sqlite3_close> db(raw);
    // In one transaction, drops the newer tables, triggers and columns. It then builds a trigram
    // full-text index whose rowid is the clip number n and refills it with rebuild. Finally it
    // sets user_version to 2, so the next host sees an old folder.
    ASSERT_EQ(sqlite3_exec(raw, R"sql(
      BEGIN;
      DROP TABLE note_diagrams;  -- the Vault, notes and diagrams came later (schemas 7, 8, 9)
      DROP TABLE vault_items;
      DROP TABLE vault_record;
      DROP TRIGGER clips_search_insert;
      DROP TRIGGER clips_search_delete;
      DROP TRIGGER clips_search_update;
      DROP TABLE clip_search;
      ALTER TABLE clips DROP COLUMN search_key;
      DROP TABLE snippets;
      DROP TABLE note_versions;
      DROP TABLE note_links;
      DROP TABLE notes;
      DROP TABLE note_search;
      DROP INDEX clips_by_expiry;
      ALTER TABLE clips DROP COLUMN expire_ms;
      CREATE VIRTUAL TABLE clip_search USING fts5 (folded, content = 'clips', content_rowid = 'n', tokenize = 'trigram');
      INSERT INTO clip_search (clip_search) VALUES ('rebuild');
      CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN
        INSERT INTO clip_search (rowid, folded) VALUES (new.n, new.folded);
      END;
      CREATE TRIGGER clips_search_delete AFTER DELETE ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', old.n, old.folded);
      END;
      CREATE TRIGGER clips_search_update AFTER UPDATE OF folded ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', old.n, old.folded);
        INSERT INTO clip_search (rowid, folded) VALUES (new.n, new.folded);
      END;
      PRAGMA user_version = 2;
      COMMIT;
    )sql", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  }
  // This host finds user_version 2 and upgrades the folder as it starts.
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  using Ids = std::vector<std::string>;
  // Newest first: alpha, copied twice, then gamma, then beta.
  EXPECT_EQ(ids_found(host, "note"), (Ids{id[0], id[2], id[1]}));
  host.result("copied", {{"text", "note beta"}});
  // Copying beta after the upgrade moves it to the top, so the rebuilt index follows new copies.
  EXPECT_EQ(ids_found(host, "note"), (Ids{id[1], id[0], id[2]}));
  host.result("delete", {{"ids", {id[0]}}});
  // The deleted clip leaves no index entry for alpha to match.
  EXPECT_EQ(ids_found(host, "alpha"), (Ids{}));
  EXPECT_EQ(host.finish().log, "");
}

// A data folder of schema 5 kept `text` and `folded` before the card columns. The clips table made again
// keeps every clip with its number, labels, search and later repeats and deletes; its texts come last.
TEST(SearchUpgrade, TheClipsTableMadeAgainKeepsEveryClipLinkAndSearch) {
  TempDir dir;
  std::vector<std::string> id;
  std::string work;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // The third text is over 5000 characters, with note long at its end.
    for (const std::string& text : {std::string("note alpha"), std::string("note beta"), std::string(5000, 'w') + " note long"})
      id.push_back(host.result("copied", {{"text", text}})["id"]);
    // Work holds id[0] now and id[2], the long clip, after the next call.
    work = host.result("createLabel", {{"name", "Work"}, {"clipId", id[0]}})["id"];
    host.result("addToLabel", {{"labelId", work}, {"clipId", id[2]}});
    EXPECT_EQ(host.finish().status, 0);
  }
  const auto file = dir.path() / "quillmoor.db";
  auto columns = [&] {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    std::vector<std::string> names;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT name FROM pragma_table_xinfo('clips')", -1, &statement, nullptr), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return names;
  };
  {
    // Put back the clips table as schema 5 had it: the texts right after the kind.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    // Rebuilds clips with text and folded right after kind and copies every row with its n. It
    // then renames the table back and keys the search triggers on -copied_ms as rowid.
    ASSERT_EQ(sqlite3_exec(raw, R"sql(
      BEGIN;
      DROP TABLE note_diagrams;
      DROP TABLE note_versions;
      DROP TABLE note_links;
      DROP TABLE notes;
      DROP TABLE note_search;
      DROP TABLE vault_items;  -- the Vault, notes and diagrams came later (schemas 7, 8, 9)
      DROP TABLE vault_record;
      CREATE TABLE clips_old (
        n INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, kind INTEGER NOT NULL, text TEXT NOT NULL,
        folded TEXT NOT NULL, head_chars INTEGER NOT NULL, hash INTEGER NOT NULL, type TEXT NOT NULL,
        preview TEXT NOT NULL, size INTEGER NOT NULL, chars INTEGER NOT NULL, has_bits INTEGER NOT NULL,
        source TEXT NOT NULL, origin TEXT NOT NULL, files TEXT, created_ms INTEGER NOT NULL,
        copied_ms INTEGER NOT NULL, used_ms INTEGER NOT NULL DEFAULT 0, use_count INTEGER NOT NULL DEFAULT 0,
        copy_count INTEGER NOT NULL DEFAULT 1, pinned INTEGER NOT NULL DEFAULT 0, burn INTEGER NOT NULL DEFAULT 0,
        thumb INTEGER NOT NULL DEFAULT 0, width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL DEFAULT 0,
        picture_read INTEGER NOT NULL DEFAULT 0,
        search_key INTEGER GENERATED ALWAYS AS (-copied_ms) VIRTUAL,
        expire_ms INTEGER NOT NULL DEFAULT 0
      ) STRICT;
      INSERT INTO clips_old (n, id, kind, text, folded, head_chars, hash, type, preview, size, chars, has_bits,
                             source, origin, files, created_ms, copied_ms, used_ms, use_count, copy_count, pinned,
                             burn, thumb, width, height, picture_read, expire_ms)
        SELECT n, id, kind, text, folded, head_chars, hash, type, preview, size, chars, has_bits, source, origin,
               files, created_ms, copied_ms, used_ms, use_count, copy_count, pinned, burn, thumb, width, height,
               picture_read, expire_ms FROM clips;
      DROP TABLE clips;
      ALTER TABLE clips_old RENAME TO clips;
      CREATE INDEX clips_by_hash ON clips (hash);
      CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN
        INSERT INTO clip_search (rowid, folded) VALUES (-new.copied_ms, new.folded);
      END;
      CREATE TRIGGER clips_search_delete AFTER DELETE ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', -old.copied_ms, old.folded);
      END;
      CREATE TRIGGER clips_search_update AFTER UPDATE OF folded, copied_ms ON clips BEGIN
        INSERT INTO clip_search (clip_search, rowid, folded) VALUES ('delete', -old.copied_ms, old.folded);
        INSERT INTO clip_search (rowid, folded) VALUES (-new.copied_ms, new.folded);
      END;
      PRAGMA user_version = 5;
      COMMIT;
    )sql", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  }
  // Column 3 is text, so the old layout is in place before the host opens the file.
  ASSERT_EQ(columns()[3], "text");
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  using Ids = std::vector<std::string>;
  // The long clip, copied last, comes first, and note long matches the end of its 5000-plus
  // characters.
  EXPECT_EQ(ids_found(host, "note"), (Ids{id[2], id[1], id[0]}));
  EXPECT_EQ(ids_found(host, "note long"), (Ids{id[2]}));
  // Both label links survived the table being made again.
  EXPECT_EQ(host.result("labels"), Json({{{"id", work}, {"name", "Work"}, {"count", 2}}}));
  EXPECT_EQ(host.result("page", {{"query", ""}, {"labelId", work}}).size(), 2u);
  host.result("copied", {{"text", "note alpha"}});
  // Repeating alpha moves it to the top.
  EXPECT_EQ(ids_found(host, "note"), (Ids{id[0], id[2], id[1]}));
  // Foreign keys are on again: a deleted clip takes its label link with it.
  host.result("delete", {{"ids", {id[2]}}});
  EXPECT_EQ(ids_found(host, "long"), (Ids{}));
  // The label's count drops from 2 to 1.
  EXPECT_EQ(host.result("labels"), Json({{{"id", work}, {"name", "Work"}, {"count", 1}}}));
  EXPECT_EQ(host.finish().log, "");
  const auto after = columns();
  ASSERT_GE(after.size(), 2u);
  // Once the host has upgraded the table, text and folded are its last two columns.
  EXPECT_EQ(Ids(after.end() - 2, after.end()), (Ids{"text", "folded"}));
}

}  // namespace
}  // namespace qm::host_test
