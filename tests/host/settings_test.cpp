// The settings map and the store under it, against the real host.
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "host_process.h"

namespace qm::host_test {
namespace {

// Drives the host's setSetting and settings methods on fresh data folders and checks what is
// stored, returned, pushed and refused. read_file returns a file's exact bytes, so a refused
// database can be compared before and after the host runs. pushes_in keeps only the event lines
// that arrived with a reply. One test writes the database through SQLite directly before any host
// opens it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<Json> pushes_in(const std::vector<Json>& lines) {
  std::vector<Json> pushes;
  // Lines carrying an event key are pushes; every other line is dropped.
  for (const auto& line : lines)
    if (line.contains("event")) pushes.push_back(line);
  return pushes;
}

TEST(HostSettings, StoredValuesComeBackWholeAndNullRemovesThem) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Covers text, numbers, booleans, nested nulls, non-ASCII text and a 3 MiB string (3 << 20 =
  // 3145728 bytes). The last entry is a 64-character key, one shorter than the key refused in the
  // next test.
  const Json values = {
      {"appTheme", "midnight"},
      {"drawerHeightFraction", 0.5},
      {"numberBadges", true},
      {"vaultRule.awsKey", false},
      {"nested", {{"a", {1, 2, {{"b", nullptr}}}}}},
      {"greeting", "Grüße 👋"},
      {"big", std::string(3 << 20, 'x')},  // lines have no length limit
      {std::string(64, 'k'), 1},
  };
  for (const auto& [key, value] : values.items()) {
    auto reply = host.call("setSetting", {{"key", key}, {"value", value}});
    // The reply must be exactly the id and a null result, with no other fields.
    EXPECT_EQ(reply.message, Json({{"id", reply.message["id"]}, {"result", nullptr}})) << key;
  }
  // Setting a key again overwrites it, and a null value removes it.
  host.call("setSetting", {{"key", "appTheme"}, {"value", "ember"}});
  host.call("setSetting", {{"key", "greeting"}, {"value", nullptr}});
  // The answer is the host's defaults overlaid with what was stored.
  Json expected = default_settings();
  expected.update(values);
  expected["appTheme"] = "ember";
  expected.erase("greeting");
  EXPECT_EQ(host.call("settings").message["result"], expected);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostSettings, AnswerCarriesTheHostsDefaultsWhileUnset) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const char* keys[] = {"captureRulesEnabled", "checkUpdates"};
  // Both keys read true before anything is stored.
  for (const char* key : keys) EXPECT_EQ(host.result("settings")[key], true) << key;
  // Stored values win, and removing one brings the default back; the other key is left alone.
  host.result("setSetting", {{"key", "captureRulesEnabled"}, {"value", false}});
  EXPECT_EQ(host.result("settings")["captureRulesEnabled"], false);
  EXPECT_EQ(host.result("settings")["checkUpdates"], true);
  host.result("setSetting", {{"key", "checkUpdates"}, {"value", false}});
  host.result("setSetting", {{"key", "captureRulesEnabled"}, {"value", nullptr}});
  const Json settings = host.result("settings");
  EXPECT_EQ(settings["captureRulesEnabled"], true);
  EXPECT_EQ(settings["checkUpdates"], false);
  EXPECT_EQ(host.finish().status, 0);
}

// One refused request: its raw params and a text its error must contain.
struct RefusalCase {
  const char* name;
  std::string params;  // raw JSON text: some rows cannot be built as a Json value here
  // Part of the error text; for reserved keys, the method that owns the key.
  std::string error_part;
};

TEST(HostSettings, SetSettingRefusesBadKeysValuesAndKeysOwnedByOtherMethods) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // 200000 opening and closing brackets make a value this deep.
  constexpr int kDepth = 200000;
  // Keys owned by another method are refused with that method's name in the error, whatever the
  // value.
  const RefusalCase cases[] = {
      {"params not an object", R"("appTheme")", "object"},
      {"no key", R"({"value":1})", "key"},
      {"key not a text", R"({"key":5,"value":1})", "key"},
      {"empty key", R"({"key":"","value":1})", "key"},
      {"key of 65 characters", R"({"key":")" + std::string(65, 'k') + R"(","value":1})", "key"},
      {"key with a dash", R"({"key":"app-theme","value":1})", "key"},
      {"key with a space", R"({"key":"app theme","value":1})", "key"},
      {"key with a letter outside ASCII", R"({"key":"thème","value":1})", "key"},
      {"no value", R"({"key":"appTheme"})", "value"},
      {"value nested deep enough to exhaust a stack",
       R"({"key":"deep","value":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}", "deep"},
      {"limits", R"({"key":"limits","value":{"maxItems":1}})", "setLimit"},
      {"qaOrder", R"({"key":"qaOrder","value":[]})", "setQuickActionOrder"},
      {"chipOrder", R"({"key":"chipOrder","value":[]})", "setChipOrder"},
      {"hiddenTabs", R"({"key":"hiddenTabs","value":[]})", "setHiddenTabs"},
      {"collectionIcons", R"({"key":"collectionIcons","value":{}})", "setLabelIcon"},
      {"labelHotkeys", R"({"key":"labelHotkeys","value":{}})", "setLabelHotkey"},
      {"pausedUntil", R"({"key":"pausedUntil","value":null})", "pauseFor"},
      {"pausedUntilMs", R"({"key":"pausedUntilMs","value":1})", "pauseFor"},
  };
  std::uint64_t id = 1;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Each request is written by hand with its own id, so malformed params reach the host exactly
    // as written.
    host.send(R"({"id":)" + std::to_string(id) + R"(,"method":"setSetting","params":)" + row.params + "}");
    // Waits for the reply with this id; id++ gives the next request a new one.
    auto reply = host.await_reply(id++);
    ASSERT_TRUE(reply.message["error"].is_string()) << reply.message;
    EXPECT_NE(reply.message["error"].get<std::string>().find(row.error_part), std::string::npos) << reply.message;
    EXPECT_TRUE(reply.before.empty());  // a refused change sends no push
  }
  // Nothing from the refused rows was stored.
  EXPECT_EQ(host.call("settings").message["result"], default_settings());
  Exit exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  // Refusals are answered, not logged.
  EXPECT_EQ(exit.log, "");
}

// A key and value to set, and the exact pushes expected; an empty list means no push.
struct PushCase {
  const char* key;
  Json value;
  std::vector<Json> pushes;
};

TEST(HostSettings, SetSettingSendsThePushItsReadersWaitFor) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const Json look = {{"event", "lookChanged"}};
  // Wrong types still push, with a fallback. A non-text language gives an empty one, and any on
  // value other than true gives false. A non-text slot mode gives null. The look keys all push
  // lookChanged. layoutMode, searchSort, drawerHeightFraction and the near-miss key appLanguageX
  // push nothing.
  const PushCase cases[] = {
      {"appLanguage", "de", {{{"event", "languageChanged"}, {"language", "de"}}}},
      {"appLanguage", 5, {{{"event", "languageChanged"}, {"language", ""}}}},
      {"autoExpandEnabled", true, {{{"event", "expansionChanged"}, {"on", true}}}},
      {"autoExpandEnabled", "true", {{{"event", "expansionChanged"}, {"on", false}}}},
      {"quickPalette", true, {{{"event", "quickPaletteChanged"}, {"on", true}}}},
      {"quickPalette", nullptr, {{{"event", "quickPaletteChanged"}, {"on", false}}}},
      {"slotKeys", "ctrlShift", {{{"event", "slotKeysChanged"}, {"mode", "ctrlShift"}}}},
      {"slotKeys", 1, {{{"event", "slotKeysChanged"}, {"mode", nullptr}}}},
      {"capturePaused", true, {{{"event", "pauseChanged"}}}},
      {"hideWhileScreenSharing", true, {{{"event", "screenShareChanged"}, {"on", true}}}},
      {"glassMode", 1, {{{"event", "glassChanged"}, {"on", false}}}},
      {"pasteStackOrder", "fifo", {{{"event", "stackChanged"}}}},
      {"appearance", "dark", {look}},
      {"appTheme", "ember", {look}},
      {"drawerBackgroundEffect", "aurora", {look}},
      {"drawerBackgroundTint", "theme", {look}},
      {"useSystemAccent", true, {look}},
      {"systemLook", false, {look}},
      {"imageFit", "fill", {look}},
      {"hoverEffectStyle", "grain", {look}},
      {"hoverEffectIntensity", "strong", {look}},
      {"hoverEffectTone", "neutral", {look}},
      {"hoverEffectSpeed", "instant", {look}},
      {"hoverAreaSurface", false, {look}},
      {"hoverAreaControl", nullptr, {look}},
      {"hoverAreaMenu", true, {look}},
      {"layoutMode", "rows", {}},
      {"searchSort", "oldest", {}},
      {"drawerHeightFraction", 0.7, {}},
      {"appLanguageX", "de", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.key) + " = " + dump_json(row.value));
    auto set = host.call("setSetting", {{"key", row.key}, {"value", row.value}});
    // setSetting answers null in every case.
    EXPECT_EQ(set.message["result"], nullptr);
    // A second request proves nothing more follows from the first.
    auto after = host.call("settings");
    // Pushes that came before either reply are joined, so a push that lags the setSetting reply
    // still counts.
    auto seen = pushes_in(set.before);
    auto late = pushes_in(after.before);
    seen.insert(seen.end(), late.begin(), late.end());
    EXPECT_EQ(seen, row.pushes);
  }
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostSettings, StoredSettingsSurviveARestart) {
  TempDir dir;
  // Three folder levels that do not exist yet; the host creates them all.
  const auto data = dir.path() / "made" / "on" / "demand";
  {
    HostProcess host(HostProcess::data_dir_args(data));
    host.call("setSetting", {{"key", "appTheme"}, {"value", "ember"}});
    // A key that only looks like the reserved limits key is stored like any other.
    host.call("setSetting", {{"key", "limitsLike"}, {"value", {{"maxItems", 10}}}});
    EXPECT_EQ(host.finish().status, 0);
  }
  // The history is the user's alone, whatever umask the shell was started with.
  namespace fs = std::filesystem;
  // Only the owner's bits may be set: rwx on the folder, rw on the database.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "quillmoor.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A second host on the same folder reads the same values back.
  HostProcess again(HostProcess::data_dir_args(data));
  Json expected = default_settings();
  expected.update(Json{{"appTheme", "ember"}, {"limitsLike", {{"maxItems", 10}}}});
  EXPECT_EQ(again.call("settings").message["result"], expected);
  EXPECT_EQ(again.finish().status, 0);
}

TEST(HostSettings, DatabaseFromANewerVersionIsRefusedAndLeftIntact) {
  TempDir dir;
  const auto file = dir.path() / "quillmoor.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    // A database at user_version 99 holding a table the host did not make.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE precious (x TEXT); INSERT INTO precious VALUES ('precious');"
                           "PRAGMA user_version = 99;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // The file's exact bytes, compared after the host has run.
  const std::string before = read_file(file);
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  Exit exit = host.finish();
  // The host exits with 1, mentions newer in its log, writes no lines, leaves the file byte for
  // byte and creates no write-ahead log.
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(exit.log.find("newer"), std::string::npos) << exit.log;
  EXPECT_TRUE(exit.lines.empty());
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "quillmoor.db-wal"));
}

}  // namespace
}  // namespace qm::host_test
