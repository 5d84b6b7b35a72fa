// The settings sheet's own methods: timed pause, shortcuts, hover reset and the small lists.
#include <sqlite3.h>

#include "host_process.h"

namespace qm::host_test {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The host is asked for a 15 minute pause, so the end time should lie about 900000 ms ahead. A
// minute of slack covers the time between the host's clock reading and ours. The reply must be
// preceded by exactly one pauseChanged push.
TEST(HostDrawerState, PauseForSetsBothKeysAndRefusesNonsense) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  auto paused = host.call("pauseFor", {{"minutes", 15}});
  EXPECT_EQ(push_names(paused.before), std::vector<std::string>{"pauseChanged"});
  Json settings = host.result("settings");
  EXPECT_EQ(settings["capturePaused"], true);
  const auto until = settings["pausedUntilMs"].get<std::int64_t>();
  EXPECT_NEAR(static_cast<double>(until - now_ms()), 15 * 60 * 1000.0, 60 * 1000.0);
  EXPECT_TRUE(settings["pausedUntil"].is_string());

  // The largest 64-bit value is sent as the minutes. The next check expects the end time to land
  // about seven days (604800000 ms) ahead rather than overflowing.
  host.result("pauseFor", {{"minutes", 18446744073709551615ULL}});  // the tray passes any number
  EXPECT_NEAR(static_cast<double>(host.result("settings")["pausedUntilMs"].get<std::int64_t>() - now_ms()),
              7 * 24 * 3600 * 1000.0, 60 * 1000.0);
  // Zero, a negative count, a numeric string, a fraction and null must each come back as an error,
  // not a result.
  for (const Json& minutes : {Json(0), Json(-5), Json("15"), Json(1.5), Json(nullptr)}) {
    SCOPED_TRACE(dump_json(minutes));
    EXPECT_FALSE(host.error("pauseFor", {{"minutes", minutes}}).empty());
  }
  // Lifting the pause by hand drops its end time too.
  host.result("setSetting", {{"key", "capturePaused"}, {"value", false}});
  settings = host.result("settings");
  EXPECT_FALSE(settings.contains("pausedUntilMs"));
  EXPECT_FALSE(settings.contains("pausedUntil"));
  EXPECT_EQ(host.finish().status, 0);
}

// The first host sets a 30 minute pause and exits. The database is then edited so the end time
// lies in the past, and a second host is started on the same folder.
TEST(HostDrawerState, APauseThatRanOutEndsAndIsAnnounced) {
  TempDir dir;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    host.result("pauseFor", {{"minutes", 30}});
    EXPECT_EQ(host.finish().status, 0);
  }
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "quillmoor.db").c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    // The end time is written back as the text of a millisecond count one second before now.
    const std::string past = "UPDATE settings SET value = '" + std::to_string(now_ms() - 1000) + "' WHERE key = 'pausedUntilMs'";
    ASSERT_EQ(sqlite3_exec(raw, past.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // No request is sent before this read, so the pauseChanged line has to be a push the host makes
  // by itself at start.
  auto line = host.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, Json({{"event", "pauseChanged"}}));
  Json settings = host.result("settings");
  EXPECT_EQ(settings["capturePaused"], false);
  EXPECT_FALSE(settings.contains("pausedUntilMs"));
  // A copy must be accepted again and get an id once the expired pause has ended.
  EXPECT_TRUE(host.result("copied", {{"text", "kept again"}}).contains("id"));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostDrawerState, ShortcutRecordsChoicesAndReports) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  Json records = host.result("hotkeys");
  // The order matters: records are compared with this table by index.
  const std::pair<const char*, const char*> defaults[] = {
      {"open", "ctrl+alt+v"}, {"undo", "ctrl+alt+z"}, {"stackNext", "ctrl+alt+s"}, {"emoji", "off"}, {"snippets", "off"}};
  // ASSERT rather than EXPECT, so the loop below can never index past the table.
  ASSERT_EQ(records.size(), std::size(defaults));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(defaults[i].first);
    EXPECT_EQ(records[i]["action"], defaults[i].first);
    EXPECT_EQ(records[i]["fallback"], defaults[i].second);
    EXPECT_EQ(records[i]["chosen"], nullptr);
    EXPECT_EQ(records[i]["combo"], nullptr);
    EXPECT_TRUE(records[i]["title"].is_string());
  }
  EXPECT_EQ(records[0]["title"], "Open Clipboard");
  EXPECT_EQ(records[1]["title"], "Restore Previous Clipboard");

  struct Case {
    const char* name;
    Json params;
    std::string error_start;  // empty: accepted
    Json chosen;  // of the action afterwards
  };
  // Rows run in order against one host and share its state. The second row expects emoji to still
  // hold super+e from the first. It also shows that alt+ctrl+v clashes with ctrl+alt+v despite the
  // modifier order.
  const Case cases[] = {
      {"a new combination", {{"action", "emoji"}, {"combo", "super+e"}}, "", "super+e"},
      {"taken by another shortcut", {{"action", "emoji"}, {"combo", "alt+ctrl+v"}}, "taken:Open Clipboard", "super+e"},
      {"its own keys again", {{"action", "open"}, {"combo", "ctrl+alt+v"}}, "", "ctrl+alt+v"},
      {"switched off", {{"action", "undo"}, {"combo", "off"}}, "", "off"},
      {"back to the default", {{"action", "undo"}, {"combo", nullptr}}, "", nullptr},
      {"keys no facility takes", {{"action", "open"}, {"combo", "ctrl+alt+enter"}}, "Use Ctrl", "ctrl+alt+v"},
      {"unknown action", {{"action", "launchRockets"}, {"combo", "ctrl+alt+r"}}, "There is no shortcut", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto reply = host.call("setHotkey", row.params);
    if (row.error_start.empty()) {
      EXPECT_EQ(push_names(reply.before), std::vector<std::string>{"hotkeysChanged"});
    } else {
      ASSERT_TRUE(reply.message["error"].is_string()) << reply.message;
      EXPECT_TRUE(reply.message["error"].get<std::string>().starts_with(row.error_start)) << reply.message;
    }
    for (const auto& record : host.result("hotkeys")) {
      // For the unknown action no record matches, so its chosen value is never checked, only its
      // error.
      if (record["action"] == row.params["action"]) {
        EXPECT_EQ(record["chosen"], row.chosen);
      }
    }
  }
  // The report's indexes follow the default order: 0 open, 1 undo, 2 stackNext, 3 emoji, 4
  // snippets. So undo's problem is read at 1 and emoji's at 3.
  auto report = host.call("setHotkeysActive", {{"active", {{{"action", "open"}, {"combo", "ctrl+alt+v"}, {"problem", nullptr}},
                                                           {{"action", "emoji"}, {"combo", nullptr}, {"problem", "taken"}},
                                                           {{"action", "undo"}, {"combo", nullptr}, {"problem", "unavailable"}}}}});
  EXPECT_EQ(push_names(report.before), std::vector<std::string>{"hotkeysReported"});
  records = host.result("hotkeys");
  EXPECT_EQ(records[0]["combo"], "ctrl+alt+v");
  EXPECT_EQ(records[1]["problem"], "unavailable");
  EXPECT_EQ(records[3]["problem"], "taken");
  // An active value that is not a list must be refused, as must an entry whose problem is not a
  // known word.
  EXPECT_FALSE(host.error("setHotkeysActive", {{"active", "all"}}).empty());
  EXPECT_FALSE(host.error("setHotkeysActive", {{"active", {{{"action", "open"}, {"problem", "melted"}}}}}).empty());
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostDrawerState, SmallListsAndHoverDefaults) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  host.result("setSetting", {{"key", "hoverEffectStyle"}, {"value", "dots"}});
  host.result("setSetting", {{"key", "systemLook"}, {"value", true}});
  EXPECT_EQ(host.result("settings")["hoverEffectStyle"], "dots");
  // With systemLook set, the unset tone reads neutral instead of the accent listed by
  // default_settings.
  EXPECT_EQ(host.result("settings")["hoverEffectTone"], "neutral");  // the system look's default
  auto reset = host.call("resetHover");
  EXPECT_EQ(push_names(reset.before), std::vector<std::string>{"lookChanged"});
  // systemLook is still on here, and the reset style is expected to be plain rather than the grain
  // of default_settings.
  EXPECT_EQ(host.result("settings")["hoverEffectStyle"], "plain");

  // Names are trimmed and the empty one dropped. The lowercase repeat of KeePassXC is dropped,
  // keeping the first spelling.
  host.result("setExcludedApps", {{"names", {" KeePassXC ", "keepassxc", "Bitwarden", ""}}});
  EXPECT_EQ(host.result("excludedApps"), Json({"KeePassXC", "Bitwarden"}));
  // The unknown name and the second burn are dropped. The returned list is what gets stored as
  // qaOrder.
  EXPECT_EQ(host.result("setQuickActionOrder", {{"order", {"burn", "nonsense", "qrCode", "burn"}}}), Json({"burn", "qrCode"}));
  EXPECT_EQ(host.result("settings")["qaOrder"], Json({"burn", "qrCode"}));

  // The reply lists only the folder that does not exist, yet both folders are kept.
  Json missing = host.result("setScreenshotFolders", {{"folders", {dir.path().string(), (dir.path() / "nope").string()}}});
  EXPECT_EQ(missing, Json({{"missing", {(dir.path() / "nope").string()}}}));
  EXPECT_EQ(host.result("screenshotFolders")["folders"].size(), 2u);

  Json tips = host.result("headerTips");
  EXPECT_EQ(tips["dismissed"], Json::array());
  EXPECT_EQ(tips["lastShown"], nullptr);
  EXPECT_EQ(tips["enabled"], true);
  // The shown tip becomes lastShown without being dismissed. Only the dismissed tip enters the
  // list.
  host.result("showHeaderTip", {{"id", "rules"}});
  host.result("dismissHeaderTip", {{"id", "theme"}});
  EXPECT_FALSE(host.error("dismissHeaderTip", {{"id", "nonsense"}}).empty());
  tips = host.result("headerTips");
  EXPECT_EQ(tips["dismissed"], Json({"theme"}));
  EXPECT_EQ(tips["lastShown"], "rules");

  // Recents put the newest first and move a repeat to the front: [😀], [👍,😀], [😀,👍], then the
  // family sequence in front. The family emoji is several code points joined into one entry.
  for (const char* emoji : {"😀", "👍", "😀", "👨‍👩‍👧"}) host.result("useEmoji", {{"char", emoji}});
  EXPECT_EQ(host.result("emojiRecents"), Json({"👨‍👩‍👧", "😀", "👍"}));
  EXPECT_FALSE(host.error("useEmoji", {{"char", ""}}).empty());
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
