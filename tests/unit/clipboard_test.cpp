// The parts of the clipboard layer that need no display; tests/desktop/ runs the rest for real.
#include "clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clipboard/clipboard_backends.h"
#include "desktop_support.h"
#include "clipboard/pictures.h"
#include "test_support.h"

namespace qm::clipboard {
namespace {

namespace fs = std::filesystem;

TEST(FileUriList, CanonicalEncodedAndMissingLeftOut) {
  test::TempDir dir;
  fs::create_directory(dir.path + "/sub");
  std::ofstream(dir.path + "/a b%41#.txt") << "x";
  std::ofstream(dir.path + "/sub/c.txt") << "x";
  fs::create_symlink(dir.path + "/sub/c.txt", dir.path + "/link");
  // "sub/../link" goes up a level and through a symlink, yet comes out as the link's target,
  // sub/c.txt; "missing" leaves no line.
  auto list = file_uri_list({dir.path + "/a b%41#.txt", dir.path + "/missing", dir.path + "/sub/../link"});
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(*list, "file://" + dir.path + "/a%20b%2541%23.txt\r\nfile://" + dir.path + "/sub/c.txt");

  // When every path is missing, the call fails with this text instead of returning an empty list;
  // an empty input fails as well.
  auto none = file_uri_list({dir.path + "/missing"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "None of the files could be found");
  EXPECT_FALSE(file_uri_list({}));
}

TEST(GnomeCopiedFiles, CopyThenOneUriPerLine) {
  // The GNOME file target is "copy" on a line of its own, then the URIs with their CR LF
  // separators turned into LF, and no newline at the end.
  EXPECT_EQ(gnome_copied_files("file:///a\r\nfile:///b"), "copy\nfile:///a\nfile:///b");
  EXPECT_EQ(gnome_copied_files("file:///a"), "copy\nfile:///a");
}

// clear_delay takes seconds and clamps them into 5..600: 0 gives 5, 100000 gives 600, and 60
// passes unchanged.
TEST(ClearDelay, ClampedToFiveSecondsAndTenMinutes) {
  EXPECT_EQ(clear_delay(0).count(), 5);
  EXPECT_EQ(clear_delay(60).count(), 60);
  EXPECT_EQ(clear_delay(600).count(), 600);
  EXPECT_EQ(clear_delay(100000).count(), 600);
}

// A paste after a hotkey waits on the log until its target has read the clip.
TEST(ReadLog, WaitEndsOnAReadAfterTheMarkOrANewerWriteElseAtItsDeadline) {
  using Outcome = ReadLog::Outcome;
  // One case of the wait: what happens after the mark, and the outcome wait must report.
  struct Row {
    const char* name;
    void (*after_mark)(ReadLog&, uint64_t write);  // from another thread, while the wait runs
    Outcome expected;
  };
  const Row rows[] = {
      {"read", [](ReadLog& log, uint64_t write) { log.read(write); }, Outcome::read},
      {"newer write", [](ReadLog& log, uint64_t) { log.wrote(); }, Outcome::replaced},
      {"late read of the write before", [](ReadLog& log, uint64_t write) { log.read(write - 1); }, Outcome::deadline},
      {"nobody reads", [](ReadLog&, uint64_t) {}, Outcome::deadline},
  };
  // Each row builds a fresh log with two writes and lets the newer one be read before the mark. A
  // second thread then acts 20 ms after the wait has begun.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReadLog log;
    // This first write exists so that write - 1 names a real earlier write for the "late read"
    // row; a read of that write after the mark must not end the wait.
    log.wrote();
    const uint64_t write = log.wrote();
    log.read(write);  // before the mark, as a clipboard manager reads each new clip: no paste
    const auto mark = log.mark();
    const auto now = std::chrono::steady_clock::now();
    // Rows that expect the deadline get 100 ms so they finish fast; the others get 30 s, so a
    // return before that can only come from the read or the newer write.
    const auto deadline = now + (row.expected == Outcome::deadline ? std::chrono::milliseconds(100) : std::chrono::seconds(30));
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      row.after_mark(log, write);
    });
    // The join comes after the check, so the thread's references to log and row stay valid until
    // it has acted.
    EXPECT_EQ(log.wait(mark, deadline), row.expected);
    other.join();
  }
}

// put_clip_on_clipboard checks the picture id before touching disk. An empty id, or one holding a
// slash or a dot, answers "No such picture"; an id that passes but names a missing or non-PNG file
// answers "The picture could not be read".
TEST(PutClip, PictureIdsThatCannotNameAFileAreRefusedUnread) {
  test::EnvGuard env;
  test::TempDir home;
  // HOME points at a temporary directory and XDG_DATA_HOME is unset, so the items directory is
  // made under ~/.local/share/<identifier> there; WAYLAND_DISPLAY is unset as well.
  env.set("HOME", home.path.c_str()).set("XDG_DATA_HOME", nullptr).set("WAYLAND_DISPLAY", nullptr);
  app::Config config;
  config.identifier = "com.quillmoorapp.desktop";
  auto app = app::App::detached(config);
  fs::create_directories(home.path + "/.local/share/com.quillmoorapp.desktop/items");
  // A file with the right name whose bytes are not a PNG, for the "not a picture" row.
  std::ofstream(home.path + "/.local/share/com.quillmoorapp.desktop/items/broken.png") << "not a png";
  struct Row {
    const char* name;
    std::string id;
    const char* expected;
  };
  const Row rows[] = {
      {"empty", "", "No such picture"},
      {"slash", "../items/broken", "No such picture"},
      {"dot", "broken.png", "No such picture"},
      {"not a picture", "broken", "The picture could not be read"},
      {"absent file", "nothing-here", "The picture could not be read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto put = put_clip_on_clipboard(app, "text", row.id, std::vector<std::string>{"/"});
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text, row.expected);
  }
}

// With WAYLAND_DISPLAY unset and a detached App, reads and copies fail with a reason rather than
// acting on an empty clipboard.
TEST(ClipboardCommands, WithoutAnyClipboard) {
  test::EnvGuard env;
  env.set("WAYLAND_DISPLAY", nullptr);
  commands::Context ctx{app::App::detached({}), "picker"};
  // A read that fails is no empty clipboard: the caller hears why.
  auto read = read_clipboard_command(ctx, Json::object());
  // The streamed message is built only when the assertion fails, which is when read holds a value,
  // so dereferencing it there is valid.
  ASSERT_FALSE(read) << "answered " << read->dump();
  EXPECT_EQ(read.error().text, "No clipboard can be reached");
  auto copied = copy_command(ctx, Json{{"text", "x"}, {"files", Json::array()}});
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text, "No clipboard can be reached");
  // Files are resolved before any clipboard is sought: a copy whose only file is missing reports
  // the missing file, not the absent clipboard.
  auto files = copy_command(ctx, Json{{"text", "x"}, {"files", {"/no/such/file"}}});
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text, "None of the files could be found");
}

// --- on a real X display (tests/desktop/paste_x11_test.sh) ----------------------------------------

test::Ran xclip_out(const std::string& target = "UTF8_STRING") {
  // Runs xclip to print the clipboard selection in the given target; status and out carry its exit
  // code and output.
  return test::run_program({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

// Shows the picker on the main thread and reads its visibility there; shown can be captured by
// reference because run_on_main_wait waits for the lambda.
bool shows_picker(const app::App& app) {
  bool shown = false;
  app.run_on_main_wait([&] {
    app.show_window("picker");
    shown = app.window_visible("picker");
  });
  return shown;
}

// The copied text stays served after the picker is hidden; the UTF-8 text with a newline must come
// back byte for byte, and a plain copy lists no secret target.
TEST(ClipboardX11, CopyIsStillServedAfterTheDrawerHides) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    commands::Context ctx{app, "picker"};
    ASSERT_TRUE(shows_picker(app));
    std::string text = "Grüße\nzwei Zeilen";
    ASSERT_TRUE(copy_command(ctx, Json{{"text", text}, {"picture", nullptr}, {"files", Json::array()}}));
    app.run_on_main_wait([&] { app.hide_window("picker"); });
    auto out = xclip_out();
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, text);
    auto targets = xclip_out("TARGETS");
    EXPECT_EQ(targets.out.find(kSecretTarget), std::string::npos) << "a plain copy carries no hint";
  });
}

// A secret copy offers kSecretTarget with the value "secret" beside the text; the clear must come
// no sooner than 5 s and within 15 s.
TEST(ClipboardX11, SecretCarriesTheHintAndIsClearedOnlyWhileStillThere) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    commands::Context ctx{app, "picker"};
    auto args = Json{{"text", "hunter2"}, {"seconds", 0}, {"paste", false}, {"direct", false}};
    // Taken before the copy, so the time measured at the clear is never less than the real delay.
    const auto copied = std::chrono::steady_clock::now();
    ASSERT_TRUE(copy_secret_command(ctx, args));
    EXPECT_EQ(xclip_out().out, "hunter2");
    EXPECT_NE(xclip_out("TARGETS").out.find(kSecretTarget), std::string::npos);
    EXPECT_EQ(xclip_out(kSecretTarget).out, "secret");
    // 0 s means 5 s: wait for the clear.
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(15), [] { return xclip_out().out.empty(); }))
        << "the secret was not cleared";
    EXPECT_GE(std::chrono::steady_clock::now() - copied, std::chrono::seconds(5)) << "cleared before its time";

    // A clear job whose text was replaced leaves the new content alone.
    ASSERT_TRUE(set_clipboard_text(app, "newer copy"));
    // clear_clipboard_if_still compares the current text with the given one: on a mismatch it
    // returns false and leaves the clipboard alone; on a match it returns true and clears it,
    // after which xclip exits non-zero.
    EXPECT_FALSE(clear_clipboard_if_still(app, "hunter2"));
    EXPECT_EQ(xclip_out().out, "newer copy");
    EXPECT_TRUE(clear_clipboard_if_still(app, "newer copy"));
    EXPECT_NE(xclip_out().status, 0) << "nothing left to read";
  });
}

// Only a read of the text by another process is logged: our own read and a query of the type list
// leave the count alone, while xclip's read counts.
TEST(ClipboardX11, OnlyTextReadByAnotherProgramCountsAsRead) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::run_with_app_loop([](app::App app) {
    ASSERT_TRUE(set_clipboard_text(app, "asked for"));
    const auto mark = read_log(app).mark();
    auto ours = read_clipboard_text(app);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->text, "asked for");
    EXPECT_NE(xclip_out("TARGETS").out.find("UTF8_STRING"), std::string::npos);
    EXPECT_EQ(read_log(app).mark().reads, mark.reads) << "our own read and a type list are no paste";
    EXPECT_EQ(xclip_out().out, "asked for");
    // With the deadline already reached, wait can answer read only because the read is already in
    // the log.
    EXPECT_EQ(read_log(app).wait(mark, std::chrono::steady_clock::now()), ReadLog::Outcome::read);
  });
}

// A 7 by 5 picture with a different alpha in each pixel is saved as pic-1.png, copied by its id,
// fetched as image/png and decoded back to the same RGBA bytes.
TEST(ClipboardX11, PictureComesBackIntactAsPng) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::EnvGuard env;
  test::TempDir home;
  env.set("HOME", home.path.c_str()).set("XDG_DATA_HOME", nullptr);
  std::string items = home.path + "/.local/share/com.quillmoorapp.desktop/items";
  fs::create_directories(items);
  RgbaPicture picture;
  picture.width = 7;
  picture.height = 5;
  // Every channel stays within a byte for all 35 pixels: at i = 34 the pixel is 238, 221, 102,
  // 180.
  for (uint32_t i = 0; i < 7 * 5; ++i) {
    picture.rgba.insert(picture.rgba.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), uint8_t(i * 5 + 10)});
  }
  auto png = pictures::encode_png(picture.width, picture.height, picture.rgba);
  ASSERT_TRUE(png);
  std::ofstream(items + "/pic-1.png", std::ios::binary) << *png;
  test::run_with_app_loop([&](app::App app) {
    commands::Context ctx{app, "picker"};
    ASSERT_TRUE(copy_command(ctx, Json{{"text", "ignored"}, {"picture", "pic-1"}}));
    auto out = xclip_out("image/png");
    ASSERT_EQ(out.status, 0);
    auto back = pictures::decode_png_bytes(out.out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(back->height, 5u);
    EXPECT_EQ(back->rgba, picture.rgba);
    // With a picture copied, the text read answers "" rather than the "ignored" text passed with
    // it.
    EXPECT_EQ(read_clipboard_command(ctx, Json::object()), Json("")) << "a picture is no text";
  });
}

// The file "gone" is dropped, so the URI list and the GNOME target each hold the one encoded URI;
// after that, text set by xclip must become readable.
TEST(ClipboardX11, FilesAndTextFromOtherProgramsRead) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  test::TempDir dir;
  std::ofstream(dir.path + "/one two.txt") << "x";
  test::run_with_app_loop([&](app::App app) {
    commands::Context ctx{app, "picker"};
    ASSERT_TRUE(copy_command(ctx, Json{{"text", "t"}, {"files", {dir.path + "/one two.txt", dir.path + "/gone"}}}));
    std::string uri = "file://" + dir.path + "/one%20two.txt";
    EXPECT_EQ(xclip_out("text/uri-list").out, uri);
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files").out, "copy\n" + uri);

    ASSERT_EQ(test::run_program({"xclip", "-selection", "clipboard", "-i"}, std::string("from xclip")).status, 0);
    // Polled for up to 5 s; the first read that returns xclip's text passes.
    EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] {
      auto read = read_clipboard_command(ctx, Json::object());
      return read && *read == "from xclip";
    }));
  });
}

// A password manager's copy, served by another program (the mark beside the text, as capture sees
// it) and by our own secret copy: a page reading the clipboard gets "", while plain text still reads.
TEST(ClipboardX11, ConcealedCopyReadsAsEmpty) {
  // The test sends copier.py JSON lines on its stdin and reads its output file for "done". Its
  // copy carries a password manager's hint, so read_clipboard_text reports it as secret and the
  // command answers "".
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  const char* fixtures = std::getenv("QM_FIXTURES");
  ASSERT_NE(fixtures, nullptr) << "QM_FIXTURES names tests/fixtures";
  test::TempDir dir;
  const std::string said = dir.path + "/copier-out";
  // exec replaces the shell, so the pipe from popen leads straight to Python's stdin.
  const std::string run = "GDK_BACKEND=x11 exec /usr/bin/python3 " + std::string(fixtures) + "/copier.py >" + said;
  // Close-on-exec: a web process started meanwhile must not keep the copier's stdin open.
  FILE* copier = ::popen(run.c_str(), "we");
  ASSERT_NE(copier, nullptr);
  auto done = [&] {
    std::ifstream in(said);
    return std::string(std::istreambuf_iterator<char>(in), {}).find("done") != std::string::npos;
  };
  // One JSON line: the text under UTF8_STRING with the password manager hint beside it; the
  // adjacent literal adds the newline.
  std::fputs(R"({"offer":{"UTF8_STRING":"hunter2-manager","x-kde-passwordManagerHint":"secret"}})" "\n", copier);
  std::fflush(copier);
  test::run_with_app_loop([&](app::App app) {
    commands::Context ctx{app, "picker"};
    ASSERT_TRUE(test::wait_until(std::chrono::seconds(30), done)) << "the copier never offered its copy";
    auto held = read_clipboard_text(app);
    ASSERT_TRUE(held) << held.error().text;
    ASSERT_TRUE(held->secret && held->text == "hunter2-manager") << "the copy is not the manager's";
    EXPECT_EQ(read_clipboard_command(ctx, Json::object()), Json(""));

    // Our own secret copy also reads as "", and a plain copy after it reads normally again.
    ASSERT_TRUE(copy_secret_command(ctx, Json{{"text", "vaulted"}, {"seconds", 60}, {"paste", false}, {"direct", false}}));
    EXPECT_EQ(read_clipboard_command(ctx, Json::object()), Json(""));
    ASSERT_TRUE(copy_command(ctx, Json{{"text", "plain again"}}));
    EXPECT_EQ(read_clipboard_command(ctx, Json::object()), Json("plain again"));
  });
  ::pclose(copier);
}

// A GTK 3 application's text, with LF and with CR LF line ends, reads as the application held it:
// GTK's own text request would take text/plain;charset=utf-8 and turn every CR LF into LF. What the
// clipboard held is put back after a paste with this read.
TEST(ClipboardX11, TextOfAGtkApplicationReadsAsItHeldIt) {
  // Each text, with LF, CR LF, or mixed ends and a lone CR, must come back unchanged from both
  // read_clipboard_text and read_clipboard_contents.
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  const char* fixtures = std::getenv("QM_FIXTURES");
  ASSERT_NE(fixtures, nullptr) << "QM_FIXTURES names tests/fixtures";
  test::TempDir dir;
  const std::string said = dir.path + "/copier-out";
  const std::string run = "GDK_BACKEND=x11 exec /usr/bin/python3 " + std::string(fixtures) + "/copier.py >" + said;
  FILE* copier = ::popen(run.c_str(), "we");
  ASSERT_NE(copier, nullptr);
  // Builds a check for at least `times` "done" marks in the copier's output; said is captured by
  // reference and times by value, so each check keeps its own count.
  auto said_done = [&](size_t times) {
    return [&said, times] {
      std::ifstream in(said);
      const std::string out(std::istreambuf_iterator<char>(in), {});
      size_t count = 0;
      for (size_t at = out.find("done"); at != std::string::npos; at = out.find("done", at + 1)) ++count;
      return count >= times;
    };
  };
  test::run_with_app_loop([&](app::App app) {
    size_t told = 0;
    for (const std::string text : {"one\ntwo\nthree", "one\r\ntwo\r\nthree", "mixed\r\nends\nand a lone\rCR\n"}) {
      SCOPED_TRACE(text);
      std::fputs((Json{{"set_text", text}}.dump() + "\n").c_str(), copier);
      std::fflush(copier);
      // ++told makes the k-th text wait for the k-th "done", since the output file keeps every
      // earlier one.
      ASSERT_TRUE(test::wait_until(std::chrono::seconds(30), said_done(++told))) << "the copier did not copy";
      auto held = read_clipboard_text(app);
      ASSERT_TRUE(held) << held.error().text;
      EXPECT_EQ(held->text, text);
      auto whole = read_clipboard_contents(app);
      ASSERT_TRUE(whole) << whole.error().text;
      EXPECT_EQ(whole->text, text);
    }
  });
  ::pclose(copier);
}

// --- under sway headless (tests/desktop/clipboard_wayland_test.sh) --------------------------------

test::Ran wl_paste(std::vector<std::string> options = {}) {
  // wl-paste -n prints without an added newline; the options are appended after it.
  std::vector<std::string> argv = {"wl-paste", "-n"};
  argv.insert(argv.end(), options.begin(), options.end());
  return test::run_program(argv);
}

// Under sway, data-control serves our text and file list and reads text set by wl-copy. wl-paste
// -l lists the offered types, which must not include the secret target for a plain copy.
TEST(ClipboardWayland, DataControlServesWhatWeSetAndReadsWhatOthersSet) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  commands::Context ctx{app::App::detached({}), "picker"};
  ASSERT_TRUE(wl::available(ctx.app)) << "sway offers data-control";
  ASSERT_TRUE(copy_command(ctx, Json{{"text", "über Wayland"}}));
  EXPECT_EQ(wl_paste().out, "über Wayland");
  EXPECT_EQ(wl_paste({"-l"}).out.find(kSecretTarget), std::string::npos);

  test::TempDir dir;
  ASSERT_TRUE(copy_command(ctx, Json{{"text", ""}, {"files", {dir.path}}}));
  EXPECT_EQ(wl_paste({"-t", "text/uri-list"}).out, "file://" + dir.path);

  ASSERT_EQ(test::run_program({"wl-copy", "from wl-copy"}).status, 0);
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(5), [&] {
    auto read = read_clipboard_command(ctx, Json::object());
    return read && *read == "from wl-copy";
  }));
}

// The Wayland form of the X11 check: a type listing with -l and our own read leave the count
// alone, while wl-paste's read of the text counts.
TEST(ClipboardWayland, OnlyTextReadByAnotherProgramCountsAsRead) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  auto app = app::App::detached({});
  ASSERT_TRUE(set_clipboard_text(app, "asked for"));
  const auto mark = read_log(app).mark();
  auto ours = read_clipboard_text(app);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->text, "asked for");
  EXPECT_NE(wl_paste({"-l"}).out.find("text/plain"), std::string::npos);
  EXPECT_EQ(read_log(app).mark().reads, mark.reads) << "our own read and a type list are no paste";
  EXPECT_EQ(wl_paste().out, "asked for");
  EXPECT_EQ(read_log(app).wait(mark, std::chrono::steady_clock::now()), ReadLog::Outcome::read);
}

// clear_delay would lift 1 s to 5 s, and the 15 s wait covers that. The copy lists the secret
// target, our own read marks it secret, and wl-paste fails once it is cleared.
TEST(ClipboardWayland, SecretIsMarkedAndClearedAfterItsTime) {
  QM_NEEDS_DISPLAY("QM_TEST_WAYLAND");
  commands::Context ctx{app::App::detached({}), "picker"};
  ASSERT_TRUE(copy_secret_command(ctx, Json{{"text", "pw"}, {"seconds", 1}, {"paste", false}, {"direct", false}}));
  EXPECT_EQ(wl_paste().out, "pw");
  EXPECT_NE(wl_paste({"-l"}).out.find(kSecretTarget), std::string::npos);
  auto held = read_clipboard_text(ctx.app);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->secret);
  EXPECT_TRUE(test::wait_until(std::chrono::seconds(15), [] { return wl_paste().status != 0; }))
      << "the secret was not cleared";
}

}  // namespace
}  // namespace qm::clipboard
