// The tray's submenus as entries, built from host answers, and the ids' numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "app/strand.h"
#include "link/host.h"
#include "shell/tray.h"
#include "desktop_support.h"

namespace qm::tray {
namespace {

using Kind = app::MenuEntry::Kind;

// The submenus read the app's translations: an app of their own, English.
app::App detached_app() { return app::App::detached({}); }

std::vector<std::string> texts(const std::vector<app::MenuEntry>& entries) {
  std::vector<std::string> out;
  // Separators show as "---", so whole menus compare as string lists.
  for (const auto& e : entries) out.push_back(e.kind == Kind::separator ? "---" : e.text);
  return out;
}

// Each row pins one boundary: UINT64_MAX is read and one more overflows. A leading space, a minus,
// a doubled plus or trailing letters are rejected.
TEST(TrayNumbers, ReadUnsignedDecimalWithAnOptionalPlus) {
  struct Row {
    const char* text;
    std::optional<uint64_t> value;
  } rows[] = {
      {"+30", 30}, {"15", 15}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-5", std::nullopt}, {"ten", std::nullopt}, {"3x", std::nullopt}, {"++3", std::nullopt}, {" 3", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_menu_number(row.text), row.value);
  }
}

TEST(TrayPreview, FoldsWhiteSpaceAndCountsCharacters) {
  // A run of white space becomes one space, and leading and trailing runs go.
  EXPECT_EQ(one_line_preview("  a\n\tb   c  ", 44), "a b c");
  // The limit counts characters, not bytes: seven characters here are eight bytes.
  EXPECT_EQ(one_line_preview("héllo wörld", 7), "héllo w");
  // The no-break space and the ideographic space fold into the same single space.
  EXPECT_EQ(one_line_preview("ab\u00a0\u3000cd", 3), "ab ");
  EXPECT_EQ(one_line_preview("", 5), "");
  // Labels must be valid UTF-8: a broken byte shows as U+FFFD and takes nothing after it.
  EXPECT_EQ(one_line_preview("\xE0" "abc", 2), "\uFFFD" "a");
}

// The rows pin the rounding: 90 s shows 2m, 30 s and an end already past show 1m, 7230 s shows 2h,
// and 10799.5 s shows 2h 59m.
TEST(TrayPauseMenu, ShowsTheResumeTimeOrThePresets) {
  const double now = 1'000'000'000;
  struct Row {
    const char* name;
    double ahead_s;
    const char* status;
  } rows[] = {
      {"90 s", 90, "Paused · resumes in 2m"},
      {"30 s", 30, "Paused · resumes in 1m"},
      {"already past", -40, "Paused · resumes in 1m"},
      {"2 h 1 m", 7260, "Paused · resumes in 2h 1m"},
      {"2 h and 30 s", 7230, "Paused · resumes in 2h"},
      {"just under 3 h", 10799.5, "Paused · resumes in 2h 59m"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // pausedUntilMs is milliseconds on the same clock as `now`.
    Json settings = {{"capturePaused", true}, {"pausedUntilMs", now + row.ahead_s * 1000}};
    auto entries = pause_entries(detached_app(), settings, now);
    // A timed pause gives a disabled status line, a separator and a resume entry.
    EXPECT_EQ(texts(entries), (std::vector<std::string>{row.status, "---", "Resume Capture"}));
    EXPECT_EQ(entries[0].kind, Kind::disabled);
    EXPECT_EQ(entries[2].id, "pause:resume");
  }
  // With no end time, the status names no resume time.
  EXPECT_EQ(texts(pause_entries(detached_app(), Json{{"capturePaused", true}, {"pausedUntilMs", nullptr}}, now))[0], "Capture paused");

  // Only a boolean true counts as paused. The string "true" gives the preset menu.
  for (const Json& not_paused : {Json::object(), Json{{"capturePaused", "true"}}, Json{{"capturePaused", false}}}) {
    auto entries = pause_entries(detached_app(), not_paused, now);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    // The empty id is the separator, and the presets are minutes: 480 is shown as 8h.
    EXPECT_EQ(ids, (std::vector<std::string>{"pause:on", "", "pause:15", "pause:30", "pause:60", "pause:180", "pause:480"}));
    EXPECT_EQ(entries[6].text, "Pause for 8h");
  }
}

// The submenu's resume time is refreshed just after it changes, and only while a timed pause runs.
TEST(TrayPauseMenu, RefreshesJustAfterTheNextMinuteOfATimedPause) {
  using std::chrono::milliseconds;
  // The delay reaches just past the next change of the shown time. With 90 s left, 60 s left comes
  // in 30,000 ms, plus 250 gives 30,250. With 10,799,500 ms left, 179 whole minutes come in 59,500
  // ms, giving 59,750. With 0.5 ms left, 250.5 comes out as 251.
  const double now = 1'000'000'000;
  struct Row {
    const char* name;
    Json settings;
    std::optional<milliseconds> delay;
  } rows[] = {
      {"90 s left: at 60 s left", {{"capturePaused", true}, {"pausedUntilMs", now + 90'000}}, milliseconds(30'250)},
      {"30 s left: at the end", {{"capturePaused", true}, {"pausedUntilMs", now + 30'000}}, milliseconds(30'250)},
      {"a whole 2 h 1 m left", {{"capturePaused", true}, {"pausedUntilMs", now + 7'260'000}}, milliseconds(60'250)},
      {"just under 3 h", {{"capturePaused", true}, {"pausedUntilMs", now + 10'799'500}}, milliseconds(59'750)},
      {"a fraction of a millisecond", {{"capturePaused", true}, {"pausedUntilMs", now + 0.5}}, milliseconds(251)},
      {"already past", {{"capturePaused", true}, {"pausedUntilMs", now - 40'000}}, std::nullopt},
      {"until resumed", {{"capturePaused", true}, {"pausedUntilMs", nullptr}}, std::nullopt},
      {"not paused, a stale end", {{"capturePaused", false}, {"pausedUntilMs", now + 90'000}}, std::nullopt},
      {"no settings", nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(pause_refresh_delay(row.settings, now), row.delay);
  }
}

// 12 items with text are counted and 9 are listed; the picture without text is neither.
TEST(TrayStackMenu, ListsNineItemsAndCountsThemAll) {
  Json items = Json::array();
  for (int i = 1; i <= 12; ++i) items.push_back({{"text", "clip  " + std::to_string(i)}});
  items.push_back({{"type", "picture"}});  // no text: skipped
  auto entries = stack_entries(detached_app(), Json{{"collecting", true}, {"order", "fifo"}, {"items", items}}, "Ctrl+Alt+N");
  auto shown = texts(entries);
  // 4 entries of header and mode, separator and "Next to paste", 9 items, separator and the clear
  // entry.
  ASSERT_EQ(shown.size(), 4u + 2 + 9 + 2);
  EXPECT_EQ(shown[0], "Collect copies, then paste them one by one with Ctrl+Alt+N");
  EXPECT_EQ(shown[2], "Stop collecting");
  EXPECT_EQ(shown[3], "Order: Queue (oldest first)");
  EXPECT_EQ(shown[5], "Next to paste (Ctrl+Alt+N):");
  // The double space in "clip  1" is folded as in the preview.
  EXPECT_EQ(shown[6], "1. clip 1");
  EXPECT_EQ(shown[14], "9. clip 9");
  EXPECT_EQ(shown.back(), "Clear stack (12)");
  EXPECT_EQ(entries.back().id, "stack:clear");

  // An empty state means not collecting and the newest-first order, with no item section.
  EXPECT_EQ(texts(stack_entries(detached_app(), Json::object(), "its shortcut")),
            (std::vector<std::string>{"Collect copies, then paste them one by one with its shortcut", "---",
                                      "Start collecting", "Order: Stack (newest first)"}));
  // Collecting with no items ends on a prompt instead of a clear entry.
  EXPECT_EQ(texts(stack_entries(detached_app(), Json{{"collecting", true}}, "x")).back(), "Collecting, copy something");

  // No Paste Next key registered: the texts name none.
  auto keyless = texts(stack_entries(detached_app(), Json{{"items", {{{"text", "one"}}}}}, std::nullopt));
  // With no shortcut, the texts point to the drawer and the "Next to paste" heading names no key.
  EXPECT_EQ(keyless, (std::vector<std::string>{"Collect copies, then paste them one by one from the drawer", "---",
                                               "Start collecting", "Order: Stack (newest first)", "---",
                                               "Next to paste:", "1. one", "---", "Clear stack (1)"}));
}

TEST(TraySlotsMenu, NamesTheKeysOfTheMode) {
  // Slots -1 and "3" are left out below; the newline in slot 1's preview folds to a space.
  Json slots = {{"keys", "ctrlShift"},
                {"slots", {{{"slot", 1}, {"preview", "first\nline"}}, {{"slot", 2}, {"preview", ""}}, {{"slot", -1}}, {{"slot", "3"}}}}};
  auto entries = slots_entries(detached_app(), slots);
  EXPECT_EQ(texts(entries), (std::vector<std::string>{
                                "Save: click a slot  (or Ctrl Alt Shift 1–9)   ·   Paste: Ctrl Shift 1–9", "---",
                                "Save clipboard → Slot 1   (paste Ctrl Shift 1)   · first line",
                                "Save clipboard → Slot 2   (paste Ctrl Shift 2)   · empty", "---", "Clear all slots"}));
  EXPECT_EQ(entries[2].id, "slot:1");
  EXPECT_EQ(entries.back().id, "slots:clear");

  auto off = texts(slots_entries(detached_app(), Json{{"keys", "off"}, {"slots", {{{"slot", 4}}}}}));
  EXPECT_EQ(off, (std::vector<std::string>{"Save: click a slot", "---", "Save clipboard → Slot 4   · empty"}));
  // An unknown key mode names the Ctrl Alt paste keys.
  EXPECT_EQ(texts(slots_entries(detached_app(), Json{{"keys", "weird"}}))[0],
            "Save: click a slot  (or Ctrl Alt Shift 1–9)   ·   Paste: Ctrl Alt 1–9");
  // Without a key mode, the heading names no keys.
  EXPECT_EQ(texts(slots_entries(detached_app(), Json::object()))[0], "Save: click a slot");

  // Keys that are not there are not named: none at all on a desktop without global keys, and not the
  // paste key of a slot another app holds.
  const Json two = {{{"slot", 1}}, {{"slot", 2}}};
  // With `unavailable`, no slot line names a paste key.
  EXPECT_EQ(texts(slots_entries(detached_app(), Json{{"keys", "ctrlAlt"}, {"unavailable", true}, {"slots", two}})),
            (std::vector<std::string>{"Save: click a slot", "---", "Save clipboard → Slot 1   · empty",
                                      "Save clipboard → Slot 2   · empty"}));
  // Only slot 2 is in `taken`, so only its line loses the paste key.
  auto held_elsewhere = texts(slots_entries(detached_app(), Json{{"keys", "ctrlAlt"}, {"taken", {2}}, {"slots", two}}));
  EXPECT_EQ(held_elsewhere[2], "Save clipboard → Slot 1   (paste Ctrl Alt 1)   · empty");
  EXPECT_EQ(held_elsewhere[3], "Save clipboard → Slot 2   · empty");
}

// A failed host call (null answer) is no state: no entries, so the submenu keeps what it showed
// instead of claiming "not paused", an empty stack or empty slots.
TEST(TrayMenus, AFailedAnswerGivesNoEntries) {
  // None of these is an object, so all three builders return nothing.
  for (const Json& failed : {Json(nullptr), Json::array(), Json("error")}) {
    SCOPED_TRACE(failed.dump());
    EXPECT_TRUE(pause_entries(detached_app(), failed, 1'000'000'000).empty());
    EXPECT_TRUE(stack_entries(detached_app(), failed, "its shortcut").empty());
    EXPECT_TRUE(slots_entries(detached_app(), failed).empty());
  }
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

// A stand-in host whose answers can overtake each other: a request followed within 0.3 s by another
// is answered after that one. Every answer tells its place in the host's order; a stack answer
// shows it as its one item's text and logs it to $1.
constexpr const char* kOvertakingHost = R"(
log=$1 n=0
answer() {
  local id=${1#*'"id":'} method=${1#*'"method":"'} result='{}'
  id=${id%%,*} method=${method%%'"'*}
  case $method in
    stack) result='{"items":[{"text":"answer '$2'"}]}'; echo "$2" >>"$log" ;;
    slots) result='{"keys":"off","slots":[]}' ;;
  esac
  printf '{"id":%s,"result":%s}\n' "$id" "$result"
}
while IFS= read -r first; do
  n=$((n + 1)); at=$n
  if IFS= read -r -t 0.3 second; then
    n=$((n + 1)); answer "$second" $n; answer "$first" $at
  else
    answer "$first" $at
  fi
done
)";

// Two rebuilds asked for at once: the submenus end with the newest state the host gave, never with
// an answer that was overtaken.
TEST(TrayMenusX11, RebuildsNeverLeaveAnOlderAnswerLast) {
  // Skips unless the named variable is set for a run on a real display.
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  using namespace std::chrono_literals;
  test::TempDir dir;
  const std::string log = dir.path + "/stack";
  auto state = std::make_shared<host::AppState>();
  state->pending = std::make_shared<host::PendingReplies>();
  // After "-c" come $0 and then $1, so the log path reaches the script as $1.
  auto running = host::spawn_host("/bin/bash", {"-c", kOvertakingHost, "stand-in", log}, true);
  ASSERT_TRUE(running) << running.error().text;
  host::attach_host(*state, *running);
  std::atomic<bool> quitting{false};
  // spawn fails so the supervisor cannot start a second host. `quitting` is the flag that lets it
  // stop at the end.
  host::HostHooks hooks{
      .spawn = []() -> Result<host::Spawned> { return fail("one host only"); },
      .on_push = {},
      .quitting = [&quitting] { return quitting.load(); },
      .restarted = [] {},
      .gave_up = [](const std::string&) {},
  };
  // The supervisor runs on its own thread while the test waits on the app loop.
  auto supervisor = std::async(std::launch::async, [&] { host::supervise_host(*state, *running, hooks); });

  test::run_with_app_loop([&](app::App app) {
    app.manage(state);
    TrayMenus menus;
    // Menus are made on the main thread; the manage call after it shares them with the rebuilds.
    ASSERT_TRUE(app.run_on_main_wait([&] { menus = {app::new_menu(), app::new_menu(), app::new_menu()}; }));
    app.manage(std::make_shared<TrayMenus>(menus));
    build_stack_and_slots_menus(app);
    // Two rebuilds in a row make their requests close enough for the host to answer the second
    // before the first.
    build_stack_and_slots_menus(app);
    // Draining the MenuRebuilds strand waits until every rebuild has finished.
    ASSERT_TRUE(app::strand_of<MenuRebuilds>(app).drain(std::chrono::steady_clock::now() + 60s));

    int newest = 0;
    std::ifstream answers(log);
    // The highest logged number is the last stack answer the host gave.
    for (int n; answers >> n;) newest = std::max(newest, n);
    ASSERT_GT(newest, 0) << "the stack was never asked for";
    std::vector<app::MenuEntry> shown;
    ASSERT_TRUE(app.run_on_main_wait([&] { shown = app::menu_entries(menus.stack); }));
    // The newest answer must be the one shown, exactly once.
    EXPECT_EQ(std::ranges::count(texts(shown), "1. answer " + std::to_string(newest)), 1)
        << "the stack submenu shows " << testing::PrintToString(texts(shown));
  });

  // Set before the pipe closes, so the supervisor treats the host's end as quitting.
  quitting = true;
  {
    // The lock keeps other writers off the descriptor while it is closed and marked as -1.
    std::lock_guard lock(state->stdin_mutex);
    if (state->stdin_fd >= 0) ::close(state->stdin_fd);
    state->stdin_fd = -1;
  }
  // Closing the host's input ends its read loop, so the supervisor should return well within the
  // bound.
  EXPECT_EQ(supervisor.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace qm::tray
