// Nothing acknowledged is lost when the host is killed, and no request line can stop it answering.
#include <sqlite3.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "host_process.h"
#include "store.h"

namespace qm::host_test {
namespace {

TEST(HostReliability, EveryAcknowledgedClipSurvivesAKillInTheMiddleOfABurst) {
  TempDir dir;
  constexpr int kCopies = 3000;
  constexpr int kKillAfter = 400;
  auto text_of = [](int i) { return "burst clip " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 50), 'x'); };
  std::set<std::string> acknowledged;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // The copies go in from another thread, so the host is still busy with them when it is killed.
    std::jthread writer([&] {
      for (int i = 0; i < kCopies; ++i)
        if (!host.try_send(request_line(static_cast<std::uint64_t>(i), "copied", {{"text", text_of(i)}}))) return;
    });
    const auto deadline = Clock::now() + kDeadline;
    while (static_cast<int>(acknowledged.size()) < kKillAfter) {
      auto line = host.read_line(deadline);
      ASSERT_TRUE(line) << "the host stopped answering";
      if (line->contains("id") && (*line)["result"].contains("id"))
        acknowledged.insert(text_of((*line)["id"].get<int>()));
    }
    host.kill_now();
    host.close_input();
  }
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "quillmoor.db").c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    std::string check;
    sqlite3_exec(raw, "PRAGMA integrity_check", [](void* out, int, char** values, char**) {
      *static_cast<std::string*>(out) += values[0] ? values[0] : "";
      return 0;
    }, &check, nullptr);
    EXPECT_EQ(check, "ok");
  }
  HostProcess again(HostProcess::data_dir_args(dir.path()));
  EXPECT_GE(again.result("count").get<int>(), kKillAfter);
  std::size_t found = 0;
  for (const auto& text : acknowledged) {
    Json rows = again.result("page", {{"query", "\"" + text + "\""}, {"limit", 1000}});
    found += std::ranges::any_of(rows, [&](const Json& row) { return row["preview"] == text; });
  }
  EXPECT_EQ(found, acknowledged.size());
  EXPECT_EQ(again.finish().status, 0);
}

constexpr const char* kMethods[] = {
    "page", "count", "use", "useMany", "content", "peek", "compare", "delete", "pin", "setBurn", "replaceClipText",
    "previous", "copied", "ownWrite", "fileThumbnail", "appOrigin", "takeNudge", "picturePlan", "copiedPicture",
    "picturesToRead", "pictureText", "sources", "searches", "saveSearch", "forgetSearch", "rememberSearch", "labels",
    "createLabel", "renameLabel", "deleteLabel", "addToLabel", "removeFromLabel", "setLabelIcon", "setLabelHotkey",
    "setChipOrder", "setHiddenTabs", "stack", "stackCollect", "stackClear", "stackNext", "stackTake", "stackMove",
    "stackRemove", "slots", "slotSave", "slotText", "slotClear", "setSlotKeysActive", "settings", "setSetting",
    "pauseFor", "resetHover", "setQuickActionOrder", "excludedApps", "setExcludedApps", "screenshotFolders",
    "setScreenshotFolders", "headerTips", "showHeaderTip", "dismissHeaderTip", "hotkeys", "setHotkey",
    "setHotkeysActive", "emojiRecents", "useEmoji", "cli", "transforms", "transform", "markdownPreview", "markdownPlain",
};

constexpr const char* kKeys[] = {
    "id", "ids", "text", "query", "limit", "on", "slot", "position", "from", "to", "name", "labelId", "clipId",
    "combo", "action", "minutes", "path", "width", "height", "key", "value", "args", "input", "files", "source",
    "concealed", "order", "visible", "names", "folders", "char", "mode", "taken", "active", "icon", "frequent",
    "title",
};

class Fuzz {
 public:
  explicit Fuzz(std::uint32_t seed) : random_(seed) {}

  Json value(int depth) {
    switch (pick(depth > 3 ? 7 : 10)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return Json(std::int64_t{pick(21)} - 10);
      case 3: return Json(std::numeric_limits<std::uint64_t>::max() - pick(3));
      case 4: return 1.5e308 * (pick(2) == 0 ? 1 : -1);
      case 5: return text();
      case 6: return std::string(pick(3) == 0 ? 200000 : 3, "a\"\\'%*/"[pick(7)]);
      case 7: {
        Json list = Json::array();
        for (int i = pick(4); i > 0; --i) list.push_back(value(depth + 1));
        return list;
      }
      default: return object(depth + 1);
    }
  }

  Json object(int depth) {
    Json members = Json::object();
    for (int i = pick(5); i > 0; --i) members[kKeys[pick(std::size(kKeys))]] = value(depth);
    return members;
  }

  std::string line(std::uint64_t id) {
    const std::string method = kMethods[pick(std::size(kMethods))];
    Json request = {{"id", id}, {"method", method}, {"params", pick(8) == 0 ? value(0) : object(0)}};
    std::string text = dump_json(request);
    switch (pick(6)) {
      case 0: return text.substr(0, pick(static_cast<int>(text.size())));  // cut short
      case 1: text[pick(static_cast<int>(text.size()))] = static_cast<char>(pick(256)); return text;  // one byte off
      default: return text;
    }
  }

  int pick(std::size_t below) { return static_cast<int>(random_() % below); }

 private:
  std::string text() {
    const std::string_view parts[] = {"../", "label:", "ctrl+alt+", "type:url ", "\"", "NEAR(", "日本", "😀", "-", "x",
                                      "%s", "\\u0000", "incoming/", "1", " "};
    std::string out;
    for (int i = pick(6); i > 0; --i) out += parts[pick(std::size(parts))];
    return out;
  }

  std::mt19937 random_;
};

TEST(HostReliability, RandomAndMalformedRequestsAlwaysGetAnAnswer) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  host.result("copied", {{"text", "a clip to aim at"}});
  Fuzz fuzz(20261214);
  constexpr int kRounds = 40;
  constexpr int kLinesPerRound = 50;
  std::uint64_t id = 1'000'000;  // apart from the ids `call` uses
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> lines;
    for (int i = 0; i < kLinesPerRound; ++i) lines.push_back(fuzz.line(id++));
    const std::uint64_t barrier_id = id++;
    // Sent from another thread: answers to big texts can fill the pipe back while requests still go in.
    std::jthread sender([&] {
      for (const auto& line : lines) host.try_send(line);
      host.try_send(request_line(barrier_id, "count"));
    });
    // An answer after the batch shows the host is still reading and answering.
    auto barrier = host.await_reply(barrier_id);
    sender.join();
    ASSERT_TRUE(barrier.message.contains("result")) << "round " << round;
    for (const auto& line : barrier.before)
      if (line.contains("id")) {
        EXPECT_NE(line.contains("result"), line.contains("error")) << line;
      }
  }
  Exit exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.log.find("exception"), std::string::npos) << exit.log.substr(0, 2000);
}

// A page can peek at or compare any clip: a deeply nested JSON text must not stall or crash the host,
// and the answers stay small whatever the nesting. Past the caps a comparison reads the texts as written.
TEST(HostReliability, DeeplyNestedJsonIsPeekedAndComparedWithinBounds) {
  auto nested = [](std::size_t bytes, std::string_view open, std::string_view inner, std::string_view close) {
    const std::size_t levels = bytes / (open.size() + close.size());
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return std::pair{text, levels + (inner.empty() ? 0 : 1)};
  };
  struct Case {
    const char* name;
    std::pair<std::string, std::size_t> text_and_depth;
  };
  const Case cases[] = {
      {"20 KB of lists", nested(20 * 1024, "[", "", "]")},
      {"120 KB of lists", nested(120 * 1024, "[", "", "]")},
      {"20 KB of objects", nested(20 * 1024, R"({"a":)", "{}", "}")},
      {"120 KB of objects", nested(120 * 1024, R"({"a":)", "{}", "}")},
      {"200,000 characters, 100,000 deep", nested(200'000, "[", "", "]")},
  };
  constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string plain = host.result("copied", {{"text", R"({"a": [1, 2]})"}})["id"];
  for (const auto& [name, text_and_depth] : cases) {
    SCOPED_TRACE(name);
    const auto& [text, depth] = text_and_depth;
    const Json copied = host.result("copied", {{"text", text}});
    ASSERT_TRUE(copied.contains("id")) << copied;
    const std::string id = copied["id"];

    const Json peek = host.result("peek", {{"id", id}});
    ASSERT_TRUE(peek.is_object()) << "no peek answer";
    EXPECT_LE(dump_json(peek).size(), kMaxAnswerBytes);
    EXPECT_EQ(peek["pretty"], nullptr);
    std::map<std::string, std::string> facts;
    for (const auto& fact : peek["facts"]) facts[fact["label"]] = fact["value"];
    EXPECT_EQ(facts["Type"], "JSON");
    EXPECT_EQ(facts["JSON"], "Valid");
    EXPECT_EQ(facts["Top level"], text.front() == '{' ? "Object" : "List");
    EXPECT_EQ(facts["Depth"], std::to_string(depth));

    EXPECT_EQ(host.result("compare", {{"ids", {id, plain}}}),
              Json({{"lines", {{{"kind", "removed"}, {"text", text}}, {{"kind", "added"}, {"text", R"({"a": [1, 2]})"}}}},
                    {"json", false}}));
    EXPECT_EQ(host.result("compare", {{"ids", {id, id}}}),
              Json({{"lines", {{{"kind", "same"}, {"text", text}}}}, {"json", false}}));
    for (const char* title : {"Format JSON", "Minify JSON"})
      EXPECT_EQ(host.result("transform", {{"id", id}, {"title", title}}), nullptr) << title;
    EXPECT_EQ(host.result("count"), 2) << "the host no longer answers";
    host.result("delete", {{"ids", {id}}});
  }
  EXPECT_EQ(host.result("peek", {{"id", plain}})["pretty"], "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(host.finish().status, 0);
}

// The worker's connection is its own: a store used from another thread stops the host at once, with a
// line that says why, rather than racing on its statement cache and open transaction.
TEST(HostReliability, AStoreUsedFromAThreadThatDoesNotOwnItAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  auto use_elsewhere = [&] {
    auto store = host_side::Store::open(dir.path() / "quillmoor.db");
    if (!store) std::abort();
    std::thread([&] { (void)store->exec("SELECT 1"); }).join();
  };
  EXPECT_DEATH(use_elsewhere(), "used from a thread that does not own");
  auto store = host_side::Store::open(dir.path() / "quillmoor.db");
  ASSERT_TRUE(store);
  std::thread([&] {
    store->take_over();
    EXPECT_TRUE(store->exec("SELECT 1"));
  }).join();
}

}  // namespace
}  // namespace qm::host_test
