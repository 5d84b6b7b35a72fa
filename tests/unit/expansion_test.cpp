#include "keys/expansion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "clipboard/clipboard.h"
#include "clipboard/paste.h"
#include "link/turns.h"
#include "link/host.h"
#include "desktop_support.h"
#include "hosted_app.h"
#include "test_support.h"

namespace qm::expansion {
namespace {

using Kind = TypedKey::Kind;

TEST(KeysymToChar, TableThenLegacyCharacters) {
  struct Row {
    uint32_t keysym;
    std::optional<char32_t> expected;
  };
  const Row rows[] = {
      {0x20, U' '},         {0x7E, U'~'},         {0x7F, std::nullopt}, {0xA0, 0xA0},
      {0xFF, U'ÿ'},         {0x1000100, 0x100},   {0x110FFFF, 0x10FFFF}, {0x100D800, std::nullopt},
      {0x1110000, std::nullopt},
      {0xFFB0, U'0'},       {0xFFB9, U'9'},       {0xFFAA, U'*'},       {0xFFAB, U'+'},
      {0xFFAD, U'-'},       {0xFFAE, U'.'},       {0xFFAF, U'/'},
      {0xFFAC, std::nullopt},  // KP_Separator
      {0xFFBE, std::nullopt},  // F1
      {0xFF0D, std::nullopt},  // Return
      {0xFF80, std::nullopt},  // KP_Space
      {0xFE50, std::nullopt},  // dead_grave
      // Legacy keysyms outside Latin-1.
      {0x6C1, U'а'},        {0x6F3, U'С'},        {0x1B3, U'ł'},        {0x7E1, U'α'},
      {0x20AC, U'€'},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.keysym);
    EXPECT_EQ(keysym_to_char(row.keysym), row.expected);
  }
}

// Keycodes of a small five-column keyboard: lower, upper, group 2 lower, group 2 upper, level 3.
KeyboardMapping test_mapping() {
  KeyboardMapping m;
  m.lowest = 8;
  m.per_keycode = 5;
  m.keysyms.assign(size_t(100 - 8) * 5, 0);
  auto put = [&](uint8_t code, std::initializer_list<uint32_t> syms) {
    size_t i = size_t(code - 8) * 5;
    for (uint32_t s : syms) m.keysyms[i++] = s;
  };
  put(10, {'1', '!', '1', '"'});
  put(22, {0xFF08});                     // BackSpace
  put(23, {0xFF09, 0xFE20});             // Tab, ISO_Left_Tab
  put(36, {0xFF0D});                     // Return
  put(38, {'a', 'A', 0x6C6, 0x6E6, 0xE4});  // a A ф Ф ä
  put(50, {0xFFE1});                     // Shift_L
  put(54, {'c', 'C', 0x6C3, 0x6E3});     // c C ц Ц
  put(65, {' '});
  put(66, {0xFFE5});                     // Caps_Lock
  put(67, {0xFFBE});                     // F1
  put(90, {0xDF});                       // ß, no upper keysym
  put(91, {0xE9});                       // é, no upper keysym
  put(92, {0xD7});                       // ×, not alphabetic
  put(93, {'q', 'Q'});                   // no group 2 keysyms
  put(94, {0, 0, 'z'});                  // nothing in column 0
  return m;
}

TEST(KeyForPress, ClassesModifiersAndColumns) {
  const KeyboardMapping m = test_mapping();
  const auto ch = [](char32_t c) { return std::optional<TypedKey>(TypedKey{Kind::character, c}); };
  const std::optional<TypedKey> delimiter = TypedKey{Kind::delimiter};
  const std::optional<TypedKey> reset = TypedKey{Kind::reset};
  struct Row {
    const char* name;
    uint8_t keycode;
    uint16_t mask;
    std::optional<TypedKey> expected;
  };
  const Row rows[] = {
      {"a", 38, 0, ch(U'a')},
      {"Shift+a", 38, kShift, ch(U'A')},
      {"Caps+a", 38, kLock, ch(U'A')},
      {"Caps+Shift+a", 38, kLock | kShift, ch(U'a')},
      {"Caps+1", 10, kLock, ch(U'1')},
      {"Caps+Shift+1", 10, kLock | kShift, ch(U'!')},
      {"Control+Return is a word end", 36, kControl, delimiter},
      {"Alt+Tab is a word end", 23, kMod1, delimiter},
      {"Shift+space", 65, kShift, delimiter},
      {"Control+c", 54, kControl, reset},
      {"Super+a", 38, kMod4, reset},
      {"Alt+a", 38, kMod1, reset},
      {"BackSpace", 22, 0, reset},
      {"Shift alone", 50, kShift, std::nullopt},
      {"Caps Lock alone", 66, 0, std::nullopt},
      {"F1", 67, 0, std::nullopt},
      {"Shift+F1", 67, kShift, std::nullopt},
      {"group 2 takes column 2", 38, kGroup2, ch(U'ф')},
      {"group 2 with Shift", 38, kGroup2 | kShift, ch(U'Ф')},
      {"group 2 with Caps", 38, kGroup2 | kLock, ch(U'Ф')},
      {"group 2 without column 2 stays in column 0", 93, kGroup2, ch(U'q')},
      {"Mod5 takes column 4", 38, kMod5, ch(U'ä')},
      {"Mod5 before group 2", 38, kMod5 | kGroup2, ch(U'ä')},
      {"Mod5 upper column empty: upper-case mapping", 38, kMod5 | kShift, ch(U'Ä')},
      {"Shift+ß: first of its upper-case mapping", 90, kShift, ch(U'S')},
      {"Caps+é", 91, kLock, ch(U'É')},
      {"Caps+× is not alphabetic", 92, kLock, ch(U'×')},
      {"Shift+×", 92, kShift, ch(U'×')},
      {"no column-0 keysym", 94, 0, std::nullopt},
      {"no column-0 keysym, Control", 94, kControl, reset},
      {"keycode below the lowest", 5, 0, std::nullopt},
      {"keycode beyond the table", 200, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(key_for_press(m, row.keycode, row.mask), row.expected);
  }
}

TEST(MatchKeyword, SuffixLongestLaterAndFlag) {
  const std::string long48(48, 'k');
  const std::string long49(49, 'l');
  const std::vector<Keyword> list = {
      {"brb", "brb", false}, {"rb", "rb", false},     {"sig", "x;sig", true},  {"dup1", "dup", false},
      {"dup2", "dup", false}, {"k48", long48, false}, {"l49", long49, false},   {"ru", "спс", false},
  };
  struct Row {
    const char* name;
    std::string typed;
    bool delimiter;
    std::optional<std::string> id;
  };
  const Row rows[] = {
      {"whole keyword", "brb", false, "brb"},
      {"no word boundary needed", "hibrb", false, "brb"},
      {"the shorter one inside another word", "herb", false, "rb"},
      {"case-sensitive", "hiBRB", false, std::nullopt},
      {"flag must agree", "brb", true, std::nullopt},
      {"waiting keyword on a word end", "hi x;sig", true, "sig"},
      {"waiting keyword without a word end", "x;sig", false, std::nullopt},
      {"equal text: the later one", "dup", false, "dup2"},
      {"non-Latin keyword", "ок спс", false, "ru"},
      {"not a suffix", "brbx", false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = match_keyword(list, row.typed, row.delimiter);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, row.id);
  }

  // What the engine keeps is at most 48 characters: a 48-character keyword fits, a 49 never does.
  TypedText typed;
  for (int i = 0; i < 60; ++i) typed.push(U'k');
  auto k = match_keyword(list, typed.utf8(), false);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->id, "k48");
  typed.clear();
  for (int i = 0; i < 60; ++i) typed.push(U'l');
  EXPECT_EQ(match_keyword(list, typed.utf8(), false), std::nullopt);
}

TEST(TypedText, KeepsTheLast48Characters) {
  TypedText typed;
  std::string zhs;
  typed.push(U'x');
  for (int i = 0; i < 47; ++i) {
    typed.push(U'ж');
    zhs += "ж";
  }
  EXPECT_EQ(typed.utf8(), "x" + zhs);
  typed.push(U'!');
  EXPECT_EQ(typed.utf8(), zhs + "!");
}

TEST(ReadKeywords, CompleteRecordsOnly) {
  const Json good = Json::parse(R"([{"id":"a","keyword":"brb","waitsForDelimiter":true,"extra":1},
                                    {"id":"b","keyword":"x;sig","waitsForDelimiter":false}])");
  auto read = read_keywords(good);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, (std::vector<Keyword>{{"a", "brb", true}, {"b", "x;sig", false}}));
  for (const char* bad : {R"({"id":"a"})", R"([{"keyword":"x","waitsForDelimiter":true}])",
                          R"([{"id":"a","keyword":"x"}])", R"([{"id":"a","keyword":3,"waitsForDelimiter":true}])",
                          R"([{"id":"a","keyword":"x","waitsForDelimiter":"yes"}])", R"([1])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_keywords(Json::parse(bad)));
  }
}

// Stderr goes to a file while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(std::string path) : path_(std::move(path)), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const {
    std::stringstream out;
    out << std::ifstream(path_).rdbuf();
    return out.str();
  }

 private:
  std::string path_;
  int saved_;
};

size_t count_of(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Without a display every start of the listener says so once: the lines count the starts that ran.
TEST(ExpansionSwitches, APushHandedInWhileTheStartUpReadTheSettingsWins) {
  struct Row {
    const char* name;
    std::vector<bool> pushes_during_read;
    size_t starts;
  };
  const Row rows[] = {
      {"no push: the start-up's switch counts", {}, 1},
      {"switched off meanwhile: stays off", {false}, 0},
      {"off and on again meanwhile: one start, the push's", {false, true}, 1},
  };
  test::EnvGuard env;
  env.set("DISPLAY", nullptr);
  test::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StderrToFile err(dir.path + "/stderr");
    std::promise<void> ended;
    {
      struct Ended {
        std::promise<void>* promise;
        ~Ended() { promise->set_value(); }
      };
      app::App app = app::App::detached({});
      app.manage(std::make_shared<Ended>(&ended));
      const uint64_t before = expansion_pushes_so_far(app);
      for (bool on : row.pushes_during_read) on_expansion_changed(app, on);
      start_expansion_listening(app, true, before);
    }
    // The application ends once its last job has run.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(count_of(err.text(), "[expansion] cannot listen for keywords: no X display"), row.starts);
  }
}

// The keyword list belongs to its App: another one (a second App::detached in a test) starts empty.
TEST(KeywordList, EachAppHasItsOwn) {
  test::HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  hosted.call("saveSnippet", Json{{"name", "sig"}, {"keyword", "x;sig"}, {"group", ""}, {"body", "Signed, Q"}});
  load_keywords(hosted.app());
  auto hears = [](const app::App& app) {
    return match_keyword(app, "hi x;sig", false).has_value() || match_keyword(app, "hi x;sig", true).has_value();
  };
  EXPECT_TRUE(hears(hosted.app())) << "the App that loaded the keywords does not match them";
  app::App other = app::App::detached({});
  EXPECT_FALSE(hears(other)) << "a second App matched the first one's keywords";
}

// The engine's wait for the actions' turn ends at its thread's stop: quitting does not wait out the
// 10 s a busy strand is given.
TEST(ExpandMatch, TheStopEndsTheWaitForABusyTurn) {
  app::App app = app::App::detached({});
  std::promise<void> open;
  actions::run_in_turn(app, [opened = open.get_future().share()] { opened.wait_for(std::chrono::seconds(30)); });
  std::stop_source stop;
  auto expanded = std::async(std::launch::async,
                             [&] { expand_match(app, "id", 0, [] { return false; }, stop.get_token()); });
  stop.request_stop();
  EXPECT_EQ(expanded.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the stop did not end the wait";
  open.set_value();
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

// A page asking for a larger erase than the longest keyword and its word end gets 49 BackSpaces.
TEST(ExpansionX11, PasteExpansionErasesAtMost49) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  test::run_with_app_loop([&](app::App app) {
    auto keys = paste::KeySender::open();
    ASSERT_TRUE(keys) << keys.error().text;
    const std::string typed(60, 'a');
    ASSERT_TRUE(keys->enter_text(typed));
    ASSERT_TRUE(recorder.saw("text " + typed));

    commands::Context ctx{app, "picker"};
    ASSERT_EQ(paste_expansion_command(ctx, Json{{"text", "!"}, {"erase", 1000}}), Json(nullptr));
    EXPECT_TRUE(recorder.saw("text " + std::string(60 - 49, 'a') + "!"));
    EXPECT_EQ(std::ranges::count(recorder.presses(), "BackSpace"), 49);
  });
}

std::string clipboard_text() { return test::run_program({"xclip", "-selection", "clipboard", "-o"}).out; }

// A paste queued before an expansion (a stack paste pressed just before the keyword's last key) has
// put its clip on the clipboard by the time the expansion takes its turn: that clip, not the one
// before it, is what goes back afterwards.
TEST(ExpansionX11, ThePutBackIsTheClipboardAsItWasWhenTheExpansionTookItsTurn) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::EnvGuard env;
  env.set("XDG_DATA_HOME", (dir.path + "/data").c_str());
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  test::run_with_app_loop([&](app::App app) {
    ASSERT_TRUE(host::start_host(app, *app.data_dir(), "1.0.2"));
    auto saved = host::host_call(app, "saveSnippet",
                                 Json{{"name", "sig"}, {"keyword", "sig"}, {"group", ""}, {"body", "Signed, Q"}});
    ASSERT_TRUE(saved && saved->contains("id")) << (saved ? dump_json(*saved) : saved.error().text);
    const std::string id = (*saved)["id"].is_string() ? (*saved)["id"].get<std::string>() : dump_json((*saved)["id"]);
    ASSERT_TRUE(clipboard::set_clipboard_text(app, "before the paste"));

    // The actions are busy, and a paste waits its turn before the expansion.
    auto gate = std::make_shared<std::promise<void>>();
    actions::run_in_turn(app, [opened = gate->get_future().share()] { opened.wait_for(std::chrono::seconds(30)); });
    actions::run_in_turn(app, [app] { ASSERT_TRUE(clipboard::set_clipboard_text(app, "the pasted clip")); });
    auto expanded = std::async(std::launch::async, [&] { expand_match(app, id, 0, [] { return false; }); });
    // Let a reading made too early happen before the actions go on.
    (void)expanded.wait_for(std::chrono::seconds(1));
    gate->set_value();
    ASSERT_EQ(expanded.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(recorder.saw("text Signed, Q"));
    const bool put_back = test::wait_until(std::chrono::seconds(30), [] {
      const std::string now = clipboard_text();
      return !now.empty() && now != "Signed, Q";
    });
    EXPECT_TRUE(put_back) << "the clipboard was not put back";
    EXPECT_EQ(clipboard_text(), "the pasted clip");
  });
}

}  // namespace
}  // namespace qm::expansion
