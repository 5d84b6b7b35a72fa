// Capture rules against the real host: what each condition and action does to a real copy, the run order,
// the tester agreeing with real copies, patterns that could stall capture, and rule lifetimes.
#include "host_process.h"

namespace qm::host_test {
namespace {

// Wall-clock milliseconds since the epoch, the same unit as the `expire_ms` column, so readings
// taken before and after a copy can bound the expiry the host stores.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Scans one page of at most 200 rows with an empty query and returns the row with this id, or JSON
// null when it is absent; a row beyond the first 200 would look absent.
Json row_of(HostProcess& host, const std::string& id) {
  for (const auto& row : host.result("page", {{"query", ""}, {"limit", 200}}))
    if (row["id"] == id) return row;
  return nullptr;
}

// Defaults give a new, unnamed, enabled rule; `update` overwrites keys already present, so a case
// passing `{"enabled", false}` turns the rule off.
Json rule(Json fields) {
  Json made = {{"id", ""}, {"name", ""}, {"enabled", true}};
  made.update(fields);
  return made;
}

// Saves a new rule and answers its id (the last rule of the list).
std::string save(HostProcess& host, const Json& fields) {
  host.result("saveRule", {{"rule", rule(fields)}});
  return host.result("captureRules")["rules"].back()["id"];
}

// Opens the host's database directly and runs one statement, returning the first column of the
// last row the callback saw: -1 when no row comes back (as for an UPDATE), 0 when the value is SQL
// NULL.
std::int64_t column(const std::filesystem::path& dir, const std::string& sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open((dir / "quillmoor.db").c_str(), &raw), SQLITE_OK);
  Owned<sqlite3, sqlite3_close> db(raw);
  // The host may be writing at the same time, so the query waits up to 5 s for the lock instead of
  // failing with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  std::int64_t value = -1;
  sqlite3_exec(raw, sql.c_str(), [](void* out, int, char** values, char**) {
    *static_cast<std::int64_t*>(out) = values[0] != nullptr ? std::stoll(values[0]) : 0;
    return 0;
  }, &value, nullptr);
  return value;
}

struct RuleCase {
  const char* name;
  Json rule;   // fields over a new enabled rule
  Json copy;   // params of `copied`
  // Whether the rule should fire on this copy; this also decides whether its stats count ends at 1
  // or 0.
  bool matched;
  Json row;    // fields the stored row must have (when stored)
  std::optional<std::string> text = std::nullopt;  // the text kept, when a rule rewrote it
};

TEST(HostRules, EveryConditionAndActionOnRealCopies) {
  // Each case is checked alone against a real copy. For example, "ééééé" is 5 characters but 10
  // UTF-8 bytes, so it passing bounds 5–6 shows length counts characters. The labels " Work
  // ,Clients,, work" keep only "Work" and "Clients": empty pieces are dropped and "work" folds
  // into "Work".
  const RuleCase cases[] = {
      // conditions
      {"app: one of the words", {{"sourceContains", "Slack | Mail -draft"}, {"pin", true}},
       {{"text", "app 1"}, {"source", "Thunderbird-MAIL"}}, true, {{"pinned", true}}},
      {"app: a not-word rejects", {{"sourceContains", "Slack | Mail -draft"}, {"pin", true}},
       {{"text", "app 2"}, {"source", "MailDraft"}}, false, {}},
      {"app: another app", {{"sourceContains", "Slack | Mail"}, {"pin", true}},
       {{"text", "app 3"}, {"source", "Firefox"}}, false, {}},
      {"app: an unknown app never matches", {{"sourceContains", "-Slack"}, {"pin", true}}, {{"text", "app 4"}}, false, {}},
      {"text: a word in any case", {{"textContains", "invoice | receipt -draft"}, {"pin", true}},
       {{"text", "Your INVOICE 42"}}, true, {{"pinned", true}}},
      {"text: a not-word rejects", {{"textContains", "invoice | receipt -draft"}, {"pin", true}},
       {{"text", "receipt (Draft)"}}, false, {}},
      {"text: a quoted phrase is one word", {{"textContains", "\"due date\""}, {"pin", true}},
       {{"text", "the due date is Friday"}}, true, {{"pinned", true}}},
      {"text: a phrase's words apart", {{"textContains", "\"due date\""}, {"pin", true}},
       {{"text", "due on that date"}}, false, {}},
      {"type: a link", {{"type", "url"}, {"pin", true}}, {{"text", "https://rules.example/a"}}, true, {{"pinned", true}}},
      {"type: not a link", {{"type", "url"}, {"pin", true}}, {{"text", "rules.example a"}}, false, {}},
      {"type: a file", {{"type", "file"}, {"pin", true}}, {{"text", "/tmp/r.txt"}, {"files", {"/tmp/r.txt"}}}, true,
       {{"pinned", true}}},
      {"length: inside the bounds", {{"minLen", 5}, {"maxLen", 6}, {"pin", true}}, {{"text", "ééééé"}}, true,
       {{"pinned", true}}},
      {"length: too short", {{"minLen", 5}, {"pin", true}}, {{"text", "abcd"}}, false, {}},
      {"length: too long", {{"maxLen", 6}, {"pin", true}}, {{"text", "abcdefg"}}, false, {}},
      {"pattern: matches", {{"pattern", R"(^[A-Z]+-\d+$)"}, {"pin", true}}, {{"text", "ABC-123"}}, true, {{"pinned", true}}},
      {"pattern: case counts", {{"pattern", R"(^[A-Z]+-\d+$)"}, {"pin", true}}, {{"text", "abc-123"}}, false, {}},
      {"pattern: (?i) ignores case", {{"pattern", "(?i)^abc-"}, {"pin", true}}, {{"text", "Abc-9"}}, true,
       {{"pinned", true}}},
      {"pattern: found anywhere", {{"pattern", R"(\d{3})"}, {"pin", true}}, {{"text", "call 555 now"}}, true,
       {{"pinned", true}}},
      {"all conditions must hold", {{"textContains", "call"}, {"type", "url"}, {"pin", true}}, {{"text", "call 556"}},
       false, {}},
      {"no condition: every copy", {{"pin", true}}, {{"text", "anything at all"}}, true, {{"pinned", true}}},
      // actions
      {"skip", {{"textContains", "secret"}, {"skip", true}}, {{"text", "my secret"}}, true, {}},
      {"skip wins over pin", {{"textContains", "secret"}, {"skip", true}, {"pin", true}}, {{"text", "secret 2"}}, true, {}},
      {"burn", {{"burn", true}}, {{"text", "burn me"}}, true, {{"burn", true}, {"pinned", false}}},
      {"labels, trimmed, made when missing", {{"addToLabel", " Work ,Clients,, work"}}, {{"text", "label me"}}, true,
       {{"labels", {"Work", "Clients"}}}},
      {"clean link", {{"stripTrackers", true}}, {{"text", "https://shop.example/p?utm_source=x&id=4"}}, true, {},
       "https://shop.example/p?id=4"},
      {"keep the domain", {{"extract", "domain"}}, {{"text", "see https://www.example.org/path?q=1 today"}}, true, {},
       "www.example.org"},
      {"keep the email address", {{"extract", "email"}}, {{"text", "write to bob.s@mail.example.com soon"}}, true, {},
       "bob.s@mail.example.com"},
      {"keep the number", {{"extract", "number"}}, {{"text", "Total: 1,234.50 EUR"}}, true, {}, "1,234.50"},
      {"nothing to keep leaves the text", {{"extract", "email"}}, {{"text", "no address here"}}, true, {}, "no address here"},
      {"transform", {{"transform", "UPPERCASE"}}, {{"text", "make me loud"}}, true, {}, "MAKE ME LOUD"},
      {"a transform that changes nothing", {{"transform", "lowercase"}}, {{"text", "quiet"}}, true, {}, "quiet"},
      {"a transform that does not apply", {{"transform", "Base64 decode"}}, {{"text", "not base64!"}}, true, {},
       "not base64!"},
      {"a transform never empties a clip", {{"transform", "Trim whitespace"}, {"pin", true}}, {{"text", " \t "}}, true,
       {{"pinned", true}}, " \t "},
      {"transform before keeping a part", {{"transform", "URL decode"}, {"extract", "email"}},
       {{"text", "to%3A%20bob%40mail.example.com"}}, true, {}, "bob@mail.example.com"},
      {"a disabled rule does nothing", {{"enabled", false}, {"pin", true}}, {{"text", "off rule"}}, false, {}},
  };
  TempDir dir;
  // One host serves every case, so each case deletes its clip and its rule before the next case
  // runs.
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The only rule at this moment, so any match or rewrite comes from this case alone.
    const std::string id = save(host, c.rule);
    const Json stats_before = host.result("captureRules")["stats"];
    Json tried = host.result("testRules", {{"text", c.copy["text"]}});
    Json answer = host.result("copied", c.copy);
    // Only a matching rule with skip set drops the copy; "skip wins over pin" is such a case, so
    // no id is answered and no row is checked.
    const bool skipped = c.matched && c.rule.value("skip", false);
    EXPECT_EQ(answer.contains("id"), !skipped) << answer;
    const Json stats = host.result("captureRules")["stats"];
    // Both `testRules` and `copied` have run by now, so a count of exactly 1 shows the dry run
    // added nothing; a rule that never matched may have no stats entry at all.
    EXPECT_EQ(stats.contains(id) ? stats[id]["count"].get<int>() : 0, c.matched ? 1 : 0);
    EXPECT_FALSE(stats_before.contains(id)) << "the tester counts nothing";
    if (!skipped) {
      const std::string clip = answer["id"];
      Json row = row_of(host, clip);
      for (const auto& [key, value] : c.row.items()) EXPECT_EQ(row[key], value) << key;
      if (!c.matched) {
        // Every non-matching case asks for a pin, so an unpinned row shows the rule did not act.
        EXPECT_EQ(row["pinned"], false);
      }
      const std::string kept = host.result("content", {{"id", clip}});
      // Without an expected rewrite the stored text must equal what was copied; trimming " \t "
      // would leave nothing, so the clip keeps " \t ".
      EXPECT_EQ(kept, c.text.value_or(c.copy["text"].get<std::string>()));
      // Keeps the history small, so `row_of`'s 200-row page always reaches the next case's clip.
      host.result("delete", {{"ids", {clip}}});
    }
    // The tester knows no app, and files are not text: otherwise it says what the copy did.
    if (!c.copy.contains("source") && !c.copy.contains("files")) {
      // The tester lists the ids of the rules that matched, here at most the one rule.
      EXPECT_EQ(tried["matched"], c.matched ? Json::array({id}) : Json::array());
      EXPECT_EQ(tried["skip"], skipped);
      // Expects a pin only where the stored row must be pinned; "burn" expects `pinned` false.
      EXPECT_EQ(tried["pin"], c.row.is_object() && c.row.value("pinned", false));
      // Null unless the kept text differs from the copy: lowercasing "quiet" changes nothing and
      // gives null, while UPPERCASE gives "MAKE ME LOUD".
      EXPECT_EQ(tried["rewritten"], c.text && *c.text != c.copy["text"] ? Json(*c.text) : Json(nullptr));
      if (c.row.is_object() && c.row.contains("labels")) {
        EXPECT_EQ(tried["labels"], c.row["labels"]);
      }
      // A transform is reported only when the rule matched and named one.
      EXPECT_EQ(tried["transform"], c.matched && c.rule.contains("transform") ? c.rule["transform"] : Json(nullptr));
    }
    host.result("deleteRule", {{"id", id}});
  }
  // Each case deleted its rule, so none should be left.
  EXPECT_EQ(host.result("captureRules")["rules"], Json::array());
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostRules, RulesRunInOrderUntilOneStops) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Both rules match "order"; the first labels and then stops the run, so the pin rule below it
  // does not run.
  const std::string first = save(host, {{"textContains", "order"}, {"addToLabel", "One"}, {"stopAfterMatch", true}});
  const std::string second = save(host, {{"textContains", "order"}, {"pin", true}});
  Json row = row_of(host, host.result("copied", {{"text", "order 1"}})["id"]);
  EXPECT_EQ(row["labels"], Json::array({"One"}));
  EXPECT_EQ(row["pinned"], false);
  // The tester agrees that only the first rule ran.
  EXPECT_EQ(host.result("testRules", {{"text", "order 1"}})["matched"], Json::array({first}));

  // Moves the pin rule up one place; the second move finds it already at the top and leaves the
  // order as it is.
  host.result("moveRule", {{"id", second}, {"by", -1}});
  host.result("moveRule", {{"id", second}, {"by", -1}});  // already first: stays
  Json rules = host.result("captureRules");
  ASSERT_EQ(rules["rules"].size(), 2u);
  EXPECT_EQ(rules["rules"][0]["id"], second);
  // With the pin rule first and not stopping, both rules now act on the copy.
  row = row_of(host, host.result("copied", {{"text", "order 2"}})["id"]);
  EXPECT_EQ(row["labels"], Json::array({"One"}));
  EXPECT_EQ(row["pinned"], true);
  rules = host.result("captureRules");
  // The label rule matched both copies, the pin rule only the second.
  EXPECT_EQ(rules["stats"][first]["count"], 2);
  EXPECT_EQ(rules["stats"][second]["count"], 1);
  EXPECT_TRUE(rules["stats"][first]["last"].is_string());

  // A rewritten text is what the rules below it see.
  host.result("deleteRule", {{"id", first}});
  host.result("deleteRule", {{"id", second}});
  // Extract turns "Order 42 shipped" into "42". The anchored pattern below matches only that
  // rewritten text, not the original, so `burn` being set proves later rules see the rewrite.
  save(host, {{"extract", "number"}});
  save(host, {{"pattern", R"(^\d+$)"}, {"burn", true}});
  const std::string clip = host.result("copied", {{"text", "Order 42 shipped"}})["id"];
  EXPECT_EQ(host.result("content", {{"id", clip}}), "42");
  EXPECT_EQ(row_of(host, clip)["burn"], true);

  // Switched off, no rule runs; the tester still tries them.
  save(host, {{"skip", true}});
  // The capture switch is off while the skip rule exists.
  host.result("setSetting", {{"key", "captureRulesEnabled"}, {"value", false}});
  EXPECT_EQ(host.result("captureRules")["enabled"], false);
  // The copy still gets an id and keeps its text, so the skip rule did not run.
  EXPECT_EQ(host.result("content", {{"id", host.result("copied", {{"text", "Paused 7"}})["id"]}}), "Paused 7");
  // The tester ignores the switch and still reports the skip.
  EXPECT_EQ(host.result("testRules", {{"text", "Paused 7"}})["skip"], true);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostRules, PicturesFollowSkipAndShrinkRules) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // With no rules, a picture is neither skipped nor compressed.
  EXPECT_EQ(host.result("picturePlan", {{"source", "Gimp"}}), Json({{"skip", false}, {"compress", false}}));
  save(host, {{"type", "image"}, {"compressImage", true}});
  // Skips only pictures from an app whose name contains "Secret", so "Gimp" is still taken but
  // "SecretViewer" is skipped.
  save(host, {{"type", "image"}, {"sourceContains", "Secret"}, {"skip", true}});
  // A text-only skip rule must not touch pictures.
  save(host, {{"type", "text"}, {"skip", true}});
  EXPECT_EQ(host.result("picturePlan", {{"source", "Gimp"}}), Json({{"skip", false}, {"compress", true}}));
  EXPECT_EQ(host.result("picturePlan", {{"source", "SecretViewer"}})["skip"], true);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostRules, PatternsNeverStallACopy) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // A nested quantifier on a long run of 'a' ending in '!'; the text ends in '!', so `$` never
  // follows an 'a' and the pattern cannot match.
  save(host, {{"pattern", "(a+)+$"}, {"pin", true}});
  const std::string text = std::string(100'000, 'a') + "!";
  // A backtracking engine never finishes this; a linear one answers at once. The bound is loose on
  // purpose (shared, loaded machines): the 50 ms goal is measured by bench_rules.
  auto fastest = std::chrono::milliseconds::max();
  // Times the tester, a real copy and the tester again, and keeps the fastest, so one slow call
  // does not fail the bound.
  for (const char* method : {"testRules", "copied", "testRules"}) {
    const auto start = Clock::now();
    Json answer = host.result(method, {{"text", text}});
    fastest = std::min(fastest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    if (std::string_view(method) == "testRules") {
      EXPECT_EQ(answer["matched"], Json::array());
    }
  }
  EXPECT_LT(fastest.count(), 2000);

  // Each pattern must be refused with the fixed prefix and a mention of the construct at fault: a
  // backreference, a lookahead, a lookbehind and an unclosed bracket.
  const std::pair<const char*, const char*> refused[] = {
      {"(a)\\1", "\\1"}, {"foo(?=bar)", "(?="}, {"(?<!x)y", "(?<"}, {"[unclosed", "missing ]"}};
  for (const auto& [pattern, named] : refused) {
    SCOPED_TRACE(pattern);
    const std::string error = host.error("saveRule", {{"rule", rule({{"pattern", pattern}})}});
    EXPECT_TRUE(error.starts_with("This pattern can't be used (")) << error;
    EXPECT_NE(error.find(named), std::string::npos) << error;
  }
  // A 501-character pattern is refused as too long.
  EXPECT_NE(host.error("saveRule", {{"rule", rule({{"pattern", std::string(501, 'x')}})}}).find("too long"),
            std::string::npos);
  // The editor's example compiles.
  host.result("saveRule", {{"rule", rule({{"pattern", R"(^[A-Z]+-\d+$)"}})}});
  // The rule saved at the start plus the one above; none of the refused patterns was stored.
  EXPECT_EQ(host.result("captureRules")["rules"].size(), 2u);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostRules, StartersEditsAndBadRules) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  Json view = host.result("captureRules");
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["rules"], Json::array());
  const Json starters = view["starters"];
  ASSERT_FALSE(starters.empty());
  // Every ready-made rule is one saveRule takes, and each is offered until added once.
  for (const auto& starter : starters) {
    // The second `addStarterRule` is accepted but adds nothing. Each starter therefore yields its
    // added rule plus the copy saved without an id, which is the 2 per starter counted below.
    const std::string name = starter["id"];
    SCOPED_TRACE(name);
    EXPECT_TRUE(starter["category"].is_string() && starter["blurb"].is_string());
    host.result("addStarterRule", {{"id", name}});
    host.result("addStarterRule", {{"id", name}});
    Json added = host.result("captureRules")["rules"].back();
    // The added rule gets its own id and drops the catalogue-only blurb.
    EXPECT_NE(added["id"], name);
    EXPECT_FALSE(added.contains("blurb"));
    // Without an id, `saveRule` stores a new rule instead of replacing the added one.
    added.erase("id");
    host.result("saveRule", {{"rule", added}});
  }
  view = host.result("captureRules");
  EXPECT_EQ(view["starters"], Json::array());
  ASSERT_EQ(view["rules"].size(), 2 * starters.size());
  // Each starter left two consecutive rules, so the tickets starter's added rule sits at index 2 ×
  // its place in the catalogue.
  const auto at = std::ranges::find(starters, Json("starter-tickets"), [](const Json& s) { return s["id"]; }) - starters.begin();
  const Json& tickets = view["rules"][static_cast<std::size_t>(2 * at)];
  // `patternNames` maps a rule id to a name for that rule's pattern.
  EXPECT_EQ(view["patternNames"][tickets["id"].get<std::string>()], "Ticket number");
  EXPECT_FALSE(host.error("addStarterRule", {{"id", "starter-nope"}}).empty());

  // Saving an existing rule replaces it in place; a vanished one is refused.
  Json edited = view["rules"][0];
  // Saving a rule whose id exists replaces it in place; the whole stored rule must come back
  // equal.
  edited["enabled"] = false;
  host.result("saveRule", {{"rule", edited}});
  EXPECT_EQ(host.result("captureRules")["rules"][0], edited);
  edited["id"] = "gone";
  // The exact message is checked for an id that is not in the list.
  EXPECT_EQ(host.error("saveRule", {{"rule", edited}}), "That rule no longer exists.");

  // Each is refused: an unknown type, extract or transform name, a negative length, fractional
  // minutes, a non-boolean pin, a 61-character label, a 101-character name, and a rule that is not
  // an object.
  const Json bad[] = {
      rule({{"type", "sound"}}), rule({{"extract", "phone"}}), rule({{"transform", "Upper case"}}),
      rule({{"minLen", -1}}), rule({{"expireMinutes", 1.5}}), rule({{"pin", "yes"}}),
      rule({{"addToLabel", std::string(61, 'L')}}), rule({{"name", std::string(101, 'n')}}), Json("rule"),
  };
  for (const auto& sent : bad) EXPECT_FALSE(host.error("saveRule", {{"rule", sent}}).empty()) << sent;
  // None of the refused rules was stored.
  EXPECT_EQ(host.result("captureRules")["rules"].size(), 2 * starters.size());
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostRules, AClipsLifetimeEndsByTheTimer) {
  TempDir dir;
  // With the clock held, the host's timers wait for `advanceClock`, so the expired clip cannot
  // vanish before the test checks it.
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_HOST_CLOCK=held"});
  save(host, {{"textContains", "brief"}, {"expireMinutes", 60}});
  const std::int64_t before = now_ms();
  const std::string gone = host.result("copied", {{"text", "brief note"}})["id"];
  const std::string kept = host.result("copied", {{"text", "lasting note"}})["id"];
  // The expiry read straight from the database must fall between the copy's start plus one hour
  // (3,600,000 ms) and now plus one hour.
  const std::int64_t end = column(dir.path(), "SELECT expire_ms FROM clips WHERE id = '" + gone + "'");
  EXPECT_GE(end, before + 3'600'000);
  EXPECT_LE(end, now_ms() + 3'600'000);
  // A clip no rule touched stores 0.
  EXPECT_EQ(column(dir.path(), "SELECT expire_ms FROM clips WHERE id = '" + kept + "'"), 0);

  // As if the hour had passed.
  column(dir.path(), "UPDATE clips SET expire_ms = 1 WHERE id = '" + gone + "'");
  // After the expiry was set to 1 ms since the epoch, long past, advancing the clock a minute runs
  // the timer. Exactly one `clipsChanged` push arrives before its answer, and only the expired
  // clip is gone.
  HostProcess::Reply reply = host.call("advanceClock", {{"ms", 60'000}});
  EXPECT_EQ(push_names(reply.before), std::vector<std::string>{"clipsChanged"});
  EXPECT_EQ(row_of(host, gone), nullptr);
  EXPECT_NE(row_of(host, kept), nullptr);
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
