/*
 * Tests the typing module in two layers. Pure checks cover how text is split into typed runs and
 * named keys, how it is cut into pieces, the OwnKeys counting guard and the refusals of
 * type_out_command. On a real X display, a KeyRecorder window reports the text it holds and the
 * keys it saw, and run_with_app_loop supplies a running app for each test. The global
 * typing_in_progress flag is shared by every test in the process, so a test that sets it clears it
 * again, and the display tests wait for it to fall before ending.
 */
#include "clipboard/typing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <fstream>
#include <iterator>
#include <thread>

#include "clipboard/clipboard.h"
#include "desktop_support.h"
#include "clipboard/paste.h"
#include "test_support.h"

namespace qm::typing {
namespace {

// Each helper fills one field of a TypeStep and leaves the other empty, so an expected row reads
// as the sequence type_steps gives: a run of literal text or one named key.
TypeStep run(const char* text) { return {text, {}}; }
TypeStep key(const char* name) { return {{}, name}; }

TEST(TypeSteps, LineEndsBecomeOneReturnEach) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<TypeStep> expected;
  };
  // Each line end counts once, whatever its form, so "a\r\nb\rc\n" gives three Returns, not four.
  // A tab becomes the Tab key, and the text between keys stays one run.
  const Row rows[] = {
      {"CR LF", "a\r\nb", {run("a"), key("Return"), run("b")}},
      {"CR, LF and CR LF mixed", "a\r\nb\rc\n", {run("a"), key("Return"), run("b"), key("Return"), run("c"), key("Return")}},
      {"tab", "\tx", {key("Tab"), run("x")}},
      {"two line feeds", "\n\n", {key("Return"), key("Return")}},
      {"plain", "hello", {run("hello")}},
  };
  for (const auto& row : rows) {
    // Names the failing row in the output, since all rows share one EXPECT.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(type_steps(row.text), row.expected);
  }
}

// The piece size counts characters, not bytes. Forty ASCII letters at 18 give 18, 18 and 4.
// Nineteen "ü" of two bytes each give a first piece of 18 characters (36 bytes) and a second with
// the last one, so no character's bytes are split. Empty text gives no pieces rather than one
// empty piece.
TEST(TextPieces, EighteenCharactersEachWithUtf8KeptWhole) {
  EXPECT_EQ(text_pieces(std::string(40, 'a'), 18),
            (std::vector<std::string>{std::string(18, 'a'), std::string(18, 'a'), "aaaa"}));
  std::string umlauts;
  for (int i = 0; i < 19; ++i) umlauts += "ü";
  auto pieces = text_pieces(umlauts, 18);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 36u);
  EXPECT_EQ(pieces[1], "ü");
  EXPECT_TRUE(text_pieces("", 18).empty());
}

// own_keys_busy stays true while any OwnKeys guard lives, so the inner guard ending must not clear
// the outer one's count.
TEST(OwnKeys, OneJobEndingLeavesTheOtherCounted) {
  ASSERT_FALSE(own_keys_busy());
  {
    OwnKeys first;
    {
      OwnKeys second;
      EXPECT_TRUE(own_keys_busy());
    }
    EXPECT_TRUE(own_keys_busy()) << "the first job still types";
    // The move carries first's count into moved; releasing the moved-from guard must not lower it,
    // so the count only falls when moved leaves the block.
    OwnKeys moved = std::move(first);
    first.release();
    EXPECT_TRUE(own_keys_busy()) << "a moved-from guard holds nothing";
  }
  EXPECT_FALSE(own_keys_busy());
}

// Empty text is checked before the session kind, so it returns null even under Wayland. Text on
// Wayland is refused with a message and leaves the flag down. On X11, a raised flag gives "Already
// typing".
TEST(TypeOutCommand, RefusalsBeforeAnyTyping) {
  test::EnvGuard env;
  commands::Context ctx{app::App::detached({}), "picker"};
  env.set("XDG_SESSION_TYPE", "wayland");
  EXPECT_EQ(type_out_command(ctx, Json{{"text", ""}}), Json(nullptr)) << "empty text starts nothing, even on Wayland";
  auto refused = type_out_command(ctx, Json{{"text", "a"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Wayland takes no typing from apps");
  EXPECT_FALSE(typing_in_progress.load());

  env.set("XDG_SESSION_TYPE", "x11");
  typing_in_progress = true;  // a job of another command is running
  auto busy = type_out_command(ctx, Json{{"text", "a"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "Already typing");
  // Lowered again so later tests in this process start idle.
  typing_in_progress = false;
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

std::string clipboard_targets() {
  // Lists the formats the clipboard offers; used to check that the password-manager mark came
  // back.
  return test::run_program({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}).out;
}
std::string clipboard_text() { return test::run_program({"xclip", "-selection", "clipboard", "-o"}).out; }

TEST(TypingX11, TypeOutTypesLinesAndOneJobAtATime) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  test::run_with_app_loop([&](app::App app) {
    commands::Context ctx{app, "picker"};
    // The command answers null once the job has started, while typing goes on, so the call right
    // after is refused as busy.
    ASSERT_EQ(type_out_command(ctx, Json{{"text", "a\r\nb"}}), Json(nullptr));
    auto second = type_out_command(ctx, Json{{"text", "c"}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "Already typing");
    // The window reports the CR LF as one newline (escaped here), and the presses show one Return
    // between the letters.
    EXPECT_TRUE(recorder.saw("text a\\nb"));
    EXPECT_EQ(recorder.presses(), (std::vector<std::string>{"a", "Return", "b"}));
    // The job lowers the flag itself when done; after that no OwnKeys guard may remain.
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(5), [] { return !typing_in_progress.load(); }));
    EXPECT_FALSE(own_keys_busy());
    ASSERT_EQ(type_out_command(ctx, Json{{"text", "c"}}), Json(nullptr)) << "a new job starts after the first";
    EXPECT_TRUE(recorder.saw("text a\\nbc"));
  });
}

// Typed text is UTF-8 whatever the session's locale: with only C (none set), letters beyond ASCII
// must still arrive, also at a window that reads its keys late (letters with no key of their own
// are lent a spare key, which must still be theirs when the window reads them).
TEST(TypingX11, TypeOutTypesLettersBeyondAsciiInTheCLocale) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  // Forces the C locale for the whole process; the typed text must still arrive as UTF-8.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path, false, true);
  ASSERT_TRUE(recorder.saw("ready"));
  test::run_with_app_loop([&](app::App app) {
    commands::Context ctx{app, "picker"};
    ASSERT_EQ(type_out_command(ctx, Json{{"text", "Grüße, Привет, 日本."}}), Json(nullptr));
    // On failure, prints the last "text " line the window reported, with its five-character prefix
    // dropped.
    EXPECT_TRUE(recorder.saw("text Grüße, Привет, 日本.")) << "the window holds: " << [&] {
      std::string last;
      for (const auto& line : recorder.lines()) {
        if (line.starts_with("text ")) last = line.substr(5);
      }
      return last;
    }();
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(10), [] { return !typing_in_progress.load(); }));
  });
}

// The clipboard goes back a moment after the paste; a second expansion before then puts back the
// user's text, not the first expansion.
TEST(TypingX11, ExpansionPastePutsThePreviousTextBackWithItsMark) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  // Polls the clipboard through xclip every 20 ms, for up to 10 seconds.
  auto clipboard_becomes = [](const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clipboard_text() != text) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  test::run_with_app_loop([&](app::App app) {
    auto keys = paste::KeySender::open();
    ASSERT_TRUE(keys) << keys.error().text;
    // Types the trigger ";k" directly, so that the paste with a count of 2 can replace those two
    // characters, leaving "hi expanded".
    ASSERT_TRUE(keys->enter_text("hi ;k"));
    ASSERT_TRUE(recorder.saw("text hi ;k"));

    ASSERT_TRUE(clipboard::set_clipboard_text(app, "old clip"));
    paste_text(app, "expanded", 2);
    EXPECT_TRUE(recorder.saw("text hi expanded"));
    // A second paste before the first one's restore; the clipboard must end at "old clip", not
    // "expanded".
    paste_text(app, " again", 0);
    EXPECT_TRUE(recorder.saw("text hi expanded again"));
    EXPECT_TRUE(clipboard_becomes("old clip")) << clipboard_text();
    EXPECT_FALSE(own_keys_busy());

    // A secret text must come back with its password-manager target, not as plain text.
    ASSERT_TRUE(clipboard::set_clipboard_secret_text(app, "pw"));
    paste_text(app, "!", 0);
    EXPECT_TRUE(recorder.saw("text hi expanded again!"));
    EXPECT_TRUE(clipboard_becomes("pw")) << clipboard_text();
    EXPECT_NE(clipboard_targets().find("x-kde-passwordManagerHint"), std::string::npos)
        << "a password-manager text goes back only with its mark";
  });
}

// What another program left on the clipboard goes back as it was, whatever its kind: a picture byte
// for byte, a file list with the same URIs.
TEST(TypingX11, ExpansionPastePutsAPictureOrAFileListBack) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  test::KeyRecorder recorder(dir.path);
  ASSERT_TRUE(recorder.saw("ready"));
  std::ifstream file(std::string(QM_TEST_FIXTURES) + "/palette-trns.png", std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(png.empty());
  // Two file URIs with percent-escaped names, separated by CR LF as a URI list expects.
  const std::string uris = "file://" + dir.path + "/a%20b.txt\r\nfile://" + dir.path + "/c%23.txt";
  struct Row {
    const char* name;
    const char* target;
    std::string bytes;
    const char* typed;
  } rows[] = {
      {"picture", "image/png", png, "one"},
      {"file list", "text/uri-list", uris, "two"},
  };
  auto read = [](const char* target) {
    return test::run_program({"xclip", "-selection", "clipboard", "-o", "-t", target}).out;
  };
  test::run_with_app_loop([&](app::App app) {
    std::string typed;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // xclip reads the bytes from stdin and offers them under that one target.
      ASSERT_EQ(test::run_program({"xclip", "-selection", "clipboard", "-t", row.target, "-i"}, row.bytes).status, 0);
      // Waits until the clipboard really serves those bytes before pasting over them.
      ASSERT_TRUE(test::wait_until(std::chrono::seconds(10), [&] { return read(row.target) == row.bytes; }));
      paste_text(app, row.typed, 0);
      // The window keeps all text typed so far, so the expected text grows: "one", then "onetwo".
      typed += row.typed;
      EXPECT_TRUE(recorder.saw("text " + typed));
      const bool back = test::wait_until(std::chrono::seconds(10), [&] { return read(row.target) == row.bytes; });
      EXPECT_TRUE(back) << row.target << " now holds " << read(row.target).size()
                        << " bytes; the text: " << clipboard_text();
      // A restored file list is also offered in the GNOME copied-files form: a "copy" line, then
      // the same URIs separated by LF.
      if (std::string(row.target) == "text/uri-list") {
        EXPECT_EQ(read("x-special/gnome-copied-files"),
                  "copy\nfile://" + dir.path + "/a%20b.txt\nfile://" + dir.path + "/c%23.txt");
      }
    }
  });
}

}  // namespace
}  // namespace qm::typing
