/*
 * Tests the clipboard capture path, from decide_copy choosing what a copy is and reading only the
 * parts that choice needs, to the polling fallback, to the parsers that turn uri lists, text types
 * and window classes into paths, text and sources. The last tests send copies through record_copy,
 * report_copy, queue_report and capture_copied_picture to a host started by test::HostedApp, then
 * read the stored clips back. Global flags (wayland_watch_active, pictures::last_own_picture_ms)
 * are set by some tests and put back, so later tests run with them cleared.
 */
#include "clipboard/capture.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "link/host.h"
#include "clipboard/pictures.h"
#include "desktop_support.h"
#include "hosted_app.h"
#include "test_support.h"

namespace qm::capture {
namespace {

namespace fs = std::filesystem;

// Flattens a decision into one comparable string: each file path ends in a comma, and a picture is
// named by its size alone.
std::string describe(const std::optional<CopiedClip>& copy) {
  if (!copy) return "none";
  if (std::holds_alternative<Concealed>(*copy)) return "concealed";
  if (const auto* files = std::get_if<Files>(&*copy)) {
    std::string out = "files:";
    for (const auto& path : files->paths) out += path + ",";
    return out;
  }
  if (const auto* text = std::get_if<Text>(&*copy)) return "text:" + text->text;
  // Only RgbaPicture is left here; std::get throws for any other alternative, which fails the
  // test.
  const auto& picture = std::get<RgbaPicture>(*copy);
  return "picture:" + std::to_string(picture.width) + "x" + std::to_string(picture.height);
}

TEST(DecideCopy, ConcealedThenFilesThenTextThenPictureReadingOnlyWhatIsNeeded) {
  const std::string hint(kPasswordHint);
  struct Row {
    const char* name;
    OfferKinds kinds;
    std::vector<std::string> files;
    std::string text;
    bool picture_reads;
    std::string want;
    std::string reads;  // f(iles) t(ext) p(icture), in order
  } rows[] = {
      {"concealed text is never read", x11_offer_kinds({"UTF8_STRING", hint}), {}, "secret", true, "concealed", ""},
      {"file manager copy", x11_offer_kinds({"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING"}),
       {"/a", "/b"}, "ignored", true, "files:/a,/b,", "f"},
      {"gnome files alone", x11_offer_kinds({"x-special/gnome-copied-files"}), {"/a"}, "", false, "files:/a,", "f"},
      {"web-only uri list goes on to text", x11_offer_kinds({"text/uri-list", "UTF8_STRING"}), {},
       "https://example.org", false, "text:https://example.org", "ft"},
      {"plain text", x11_offer_kinds({"UTF8_STRING", "TARGETS"}), {}, "hello", true, "text:hello", "t"},
      {"picture with its bare link", x11_offer_kinds({"image/png", "UTF8_STRING"}), {}, " https://x.org/a.png\n",
       true, "picture:2x1", "tp"},
      {"picture with link and words", x11_offer_kinds({"image/bmp", "UTF8_STRING"}), {}, "https://x.org/a.png see",
       true, "text:https://x.org/a.png see", "t"},
      {"picture alone", x11_offer_kinds({"image/png"}), {}, "", true, "picture:2x1", "tp"},
      {"unreadable picture alone", x11_offer_kinds({"image/png"}), {}, "", false, "none", "tp"},
      {"unreadable picture falls back to its link", x11_offer_kinds({"image/png", "UTF8_STRING"}), {},
       "https://x.org", false, "text:https://x.org", "tp"},
      {"nothing offered", x11_offer_kinds({}), {}, "", true, "none", "t"},
      {"wayland wants exact png", wayland_offer_kinds({"image/jpeg", "text/plain"}), {}, "https://x.org", true,
       "text:https://x.org", "t"},
      {"wayland ignores gnome files", wayland_offer_kinds({"x-special/gnome-copied-files", "text/plain"}), {"/a"},
       "copy", true, "text:copy", "t"},
  };
  // Each reader appends its letter before returning, so `reads` records which parts of the
  // clipboard were fetched and in what order. The concealed row expects "", so its text is never
  // fetched.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string reads;
    ClipReaders read;
    // The comma operator logs the read first, then yields the row's value.
    read.files = [&] { return reads += 'f', row.files; };
    read.text = [&] { return reads += 't', row.text; };
    read.picture = [&]() -> std::optional<RgbaPicture> {
      reads += 'p';
      // With picture_reads false the picture cannot be read. The rows show decide_copy then keeps
      // the text it read before the picture, or gives none when there is no text.
      if (!row.picture_reads) return std::nullopt;
      return RgbaPicture{std::vector<uint8_t>(8, 1), 2, 1};
    };
    // The rows fix the order concealed, files, text, picture. A uri list without file paths moves
    // on to text, and a text with words beside a picture's link wins without the picture being
    // read. The Wayland kinds take only image/png and ignore the gnome files type.
    EXPECT_EQ(describe(decide_copy(row.kinds, read)), row.want);
    EXPECT_EQ(reads, row.reads);
  }
}

// The polling fallback keeps a copy only when its hint and its text come from one owner.
TEST(PolledCopy, AChangeOfHandsDuringTheLookStoresNothing) {
  // One call per row rather than an array of them: GCC 12 takes an array of optionals for uninitialised.
  const auto check = [](const char* name, PolledLook look, std::string_view want) {
    SCOPED_TRACE(name);
    // The second argument is the text found by the previous look, so a look that finds that same
    // text stores nothing.
    EXPECT_EQ(describe(polled_copy(look, "before")), want);
  };
  check("plain text", {"hello", false, false}, "text:hello");
  check("a password manager's copy", {"secret", true, false}, "concealed");
  check("changed hands: the hint may be another copy's", {"secret", false, true}, "none");
  check("changed hands with the hint", {"secret", true, true}, "none");
  check("the text seen last time", {"before", false, false}, "none");
  check("empty", {"", false, false}, "none");
  check("no text", {std::nullopt, true, false}, "none");
}

// The polling fallback asks wl-paste where no X server can be watched. One that never answers is killed
// at its deadline, the watch goes on with the next, and the watch's stop ends the one running then.
TEST(PolledCopy, AWlPasteThatHangsIsKilledAtItsDeadline) {
  // Writes a script named wl-paste into a temporary folder that is put first on PATH, so the watch
  // runs it instead of the real one.
  test::TempDir dir;
  const fs::path pids = fs::path(dir.path) / "pids";
  const fs::path stand_in = fs::path(dir.path) / "wl-paste";
  {
    std::ofstream script(stand_in);
    // The script appends its pid to `pids` and then execs sleep, so the logged pid is the very
    // process left hanging and later checked under /proc.
    script << "#!/bin/sh\necho $$ >>\"" << pids.string() << "\"\nexec sleep 600\n";
  }
  // Without exec permission the watch could not run the script at all.
  fs::permissions(stand_in, fs::perms::owner_all);
  auto started = [&] {
    std::vector<pid_t> list;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;) list.push_back(pid);
    return list;
  };
  // Ours to reap, so gone from /proc once killed.
  auto alive = [](pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); };
  test::EnvGuard env;
  // With DISPLAY unset and WAYLAND_DISPLAY naming no compositor, start_x11_watch has no X server
  // to watch and takes the wl-paste fallback.
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", "qm-no-compositor");
  // Keeps the usual PATH after the temporary folder so sleep is still found, with a plain default
  // when PATH is unset.
  env.set("PATH", dir.path + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  app::App app = app::App::detached({});
  testing::internal::CaptureStderr();
  start_x11_watch(app);
  // A second logged pid means the first wl-paste was killed at its deadline and the watch went on
  // to start another.
  const bool went_on = test::wait_until(std::chrono::seconds(20), [&] { return started().size() >= 2; });
  // stop_threads returns whether the watch's thread ended before the five-second deadline.
  const bool stopped = app.stop_threads(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  const std::string log = testing::internal::GetCapturedStderr();
  const auto ran = started();
  for (pid_t pid : ran) {
    if (alive(pid)) ::kill(pid, SIGKILL);  // only when the test fails
  }
  EXPECT_TRUE(went_on) << "the first wl-paste still holds the watch";
  EXPECT_TRUE(stopped) << "the watch did not end at its stop";
  ASSERT_FALSE(ran.empty());
  for (pid_t pid : ran) EXPECT_FALSE(alive(pid)) << "wl-paste " << pid << " was left running";
  // The log must hold the deadline message exactly once, though at least two wl-paste ran: ending
  // the one running at the stop adds no line of its own.
  EXPECT_EQ(log, "[clipboard] wl-paste did not answer within 2 s and was stopped\n");
}

TEST(X11UriList, FileLinesPercentDecodedOthersIgnored) {
  struct Row {
    const char* name;
    const char* list;
    std::vector<std::string> paths;
  } rows[] = {
      {"two files, CRLF", "file:///home/u/a%20b.txt\r\nfile:///tmp/c\r\n", {"/home/u/a b.txt", "/tmp/c"}},
      {"gnome form", "copy\nfile:///tmp/x", {"/tmp/x"}},
      {"web addresses only", "https://example.org\n# comment\n", {}},
      {"not UTF-8 once decoded", "file:///tmp/%FF\nfile:///ok", {"/ok"}},
      {"empty", "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(file_paths_from_uri_list(row.list), row.paths);
  }
}

TEST(TextTypes, BothWatchesReadTheSameOffersEachInItsCharset) {
  // offered_text_types keeps only text types, in the order UTF8_STRING, text/plain, STRING, TEXT
  // whatever order they were offered in, and drops TARGETS and images.
  EXPECT_EQ(offered_text_types({"TEXT", "text/plain", "image/png", "STRING", "UTF8_STRING"}),
            (std::vector<std::string>{"UTF8_STRING", "text/plain", "STRING", "TEXT"}));
  EXPECT_EQ(offered_text_types({"TARGETS", "text/plain"}), std::vector<std::string>{"text/plain"});

  struct Row {
    const char* name;
    const char* type;
    std::string bytes;
    std::optional<std::string> text;
  } rows[] = {
      {"utf-8 kept", "UTF8_STRING", "f\xC3\xBCr", "f\xC3\xBCr"},
      {"utf-8 broken: replaced", "text/plain;charset=utf-8", "a\xFF", "a\xEF\xBF\xBD"},
      {"STRING is Latin-1", "STRING", "caf\xE9", "caf\xC3\xA9"},
      {"STRING even when it looks like UTF-8", "STRING", "\xC3\xA9", "\xC3\x83\xC2\xA9"},
      {"bare text/plain in UTF-8", "text/plain", "\xC3\xBC", "\xC3\xBC"},
      {"bare text/plain in Latin-1", "text/plain", "\xFC", "\xC3\xBC"},
      {"TEXT of an unnamed charset", "TEXT", "na\xEFve", "na\xC3\xAFve"},
      {"compound text in its Latin-1 form", "COMPOUND_TEXT", "caf\xE9", "caf\xC3\xA9"},
      {"compound text switching charsets", "COMPOUND_TEXT", "\x1B$)A\xC4\xE3", std::nullopt},
      {"empty", "STRING", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // UTF-8 types repair bad bytes with U+FFFD, and STRING is always read as Latin-1, even when
    // the bytes would be valid UTF-8. A bare text/plain is UTF-8 when valid and Latin-1 otherwise.
    // Compound text is accepted only while it stays in its Latin-1 form; an escape switching
    // charsets gives nullopt.
    EXPECT_EQ(decode_text(row.type, row.bytes), row.text);
  }
}

TEST(SourceWindowText, ClassIsTheSourceInstanceAndClassTheOrigin) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string wm_class;
    std::optional<std::string> source, origin;
  } rows[] = {
      {"instance and class", "editor\0Editor\0"s, "Editor", "editor\nEditor"},
      {"one string", "single\0"s, "single", "single\nsingle"},
      {"empty pieces left out", "\0\0term\0\0Term"s, "Term", "term\nTerm"},
      {"nothing", ""s, std::nullopt, std::nullopt},
      {"only NULs", "\0\0"s, std::nullopt, std::nullopt},
      {"cut to 64 characters", std::string(70, 'x') + "\0"s + std::string(30, 'y') + std::string(40, 'Y'),
       std::string(30, 'y') + std::string(34, 'Y'), std::string(64, 'x') + "\n" + std::string(30, 'y') + std::string(34, 'Y')},
      {"invalid UTF-8 replaced", "a\xff\0B"s, "B", "a\xef\xbf\xbd\nB"},
  };
  // WM_CLASS holds NUL-separated instance and class. The source is the class, or the only piece
  // when there is one, and the origin is both joined by a line feed. Empty pieces are skipped,
  // each piece is cut to 64 characters, and bad bytes become U+FFFD.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto source = source_window_text(row.wm_class);
    ASSERT_EQ(source.has_value(), row.source.has_value());
    // A row with no source has nothing more to compare.
    if (!source) continue;
    EXPECT_EQ(source->source, *row.source);
    EXPECT_EQ(source->origin, *row.origin);
  }
}

TEST(CopiedParams, ConcealedCarriesNothingElseFilesAndTextCarryTheSource) {
  const CopySource from{"Editor", "editor\nEditor"};
  struct Row {
    const char* name;
    CopiedClip copy;
    std::optional<CopySource> source;
    Json want;
  } rows[] = {
      {"concealed with a known window", Concealed{}, from, {{"text", ""}, {"concealed", true}}},
      {"two files", Files{{"/a b", "/c"}}, from,
       {{"text", "/a b\n/c"}, {"files", {"/a b", "/c"}}, {"source", "Editor"}, {"origin", "editor\nEditor"}}},
      {"text without a source", Text{"hi"}, std::nullopt, {{"text", "hi"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A concealed copy's params hold only an empty text and the flag, even when its window is
    // known. Files are also listed in the text, one path per line, and without a source neither
    // source nor origin is written.
    EXPECT_EQ(copied_params(row.copy, row.source), row.want);
  }
}

using test::HostedApp;

TEST(RecordCopy, TextAndFilesReachTheHostConcealedAndDroppedCopiesDoNot) {
  HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  const CopySource from{"Editor", "editor\nEditor"};
  // Of the five copies only the text and the files should be stored: a concealed copy and a
  // nullopt copy are dropped, and report_copy stores nothing while wayland_watch_active is set.
  record_copy(hosted.app(), Concealed{}, from);
  record_copy(hosted.app(), std::nullopt, from);
  record_copy(hosted.app(), Text{"first words"}, from);
  record_copy(hosted.app(), Files{{"/tmp/one.txt", "/tmp/two.txt"}}, std::nullopt);
  wayland_watch_active = true;
  report_copy(hosted.app(), Text{"seen by the Wayland watch instead"}, from);
  // Cleared again so later tests see the X11 path report copies.
  wayland_watch_active = false;

  auto clips = hosted.clips();
  ASSERT_EQ(clips.size(), 2u) << dump_json(clips);
  const Json* text = nullptr;
  const Json* files = nullptr;
  // Picks the two clips apart by type; anything not typed file is taken for the text.
  for (const auto& clip : clips) (clip.value("type", "") == "file" ? files : text) = &clip;
  ASSERT_TRUE(text && files) << dump_json(clips);
  EXPECT_EQ(text->value("preview", ""), "first words");
  EXPECT_EQ(text->value("source", ""), "Editor");
  EXPECT_EQ(files->value("files", Json::array()), Json({"/tmp/one.txt", "/tmp/two.txt"}));
  // A copy recorded without a source still has the field, set to an empty string; the default "?"
  // would show it missing.
  EXPECT_EQ(files->value("source", "?"), "");
}

TEST(CaptureCopiedPicture, HandsThePictureOverAndLeavesNothingInIncoming) {
  HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  // Zero means no picture of the app's own went to the clipboard lately, so this capture is not
  // taken for one coming back.
  pictures::last_own_picture_ms = 0;
  RgbaPicture picture{std::vector<uint8_t>(size_t{30} * 20 * 4, 200), 30, 20};
  pictures::capture_copied_picture(hosted.app(), picture, {{"source", "Viewer"}, {"origin", "viewer\nViewer"}});

  auto clips = hosted.clips();
  ASSERT_EQ(clips.size(), 1u) << dump_json(clips);
  EXPECT_EQ(clips[0].value("preview", ""), "[Image] 30x20");
  EXPECT_EQ(clips[0].value("source", ""), "Viewer");
  // The clip's picture is kept as items/<id>.png under the host's data folder and must decode back
  // to the very RGBA bytes captured.
  const std::string item = hosted.data() + "/items/" + clips[0].value("id", "") + ".png";
  auto stored = pictures::decode_png_rgba(item);
  ASSERT_TRUE(stored) << item;
  EXPECT_EQ(stored->rgba, picture.rgba);
  struct stat info {};
  ASSERT_EQ(::stat(item.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "picture clips are the user's eyes only";
  // The hand-over passes through incoming, which must be 0700 and left empty once the clip is
  // stored.
  ASSERT_EQ(::stat((hosted.data() + "/incoming").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(hosted.data() + "/incoming"));

  // Our own picture coming back from the clipboard is not stored again.
  pictures::last_own_picture_ms = desktop::now_ms();
  RgbaPicture own{std::vector<uint8_t>(size_t{30} * 20 * 4, 90), 30, 20};
  // Stamped with the current time, a picture with different pixels is still skipped as the app's
  // own; the stamp is cleared afterwards so later tests capture normally.
  pictures::capture_copied_picture(hosted.app(), own, Json::object());
  pictures::last_own_picture_ms = 0;
  EXPECT_EQ(hosted.clips().size(), 1u);
}

// A picture takes longer to hand over than a text: the text copied after it must still come second.
TEST(QueueReport, APictureThenATextReachTheHostInThatOrder) {
  HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  pictures::last_own_picture_ms = 0;
  // A 1200x900 RGBA picture, 4 bytes per pixel, filled with varying bytes rather than one colour.
  std::vector<uint8_t> noise(size_t{1200} * 900 * 4);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const CopySource from{"Viewer", "viewer\nViewer"};
  // queue_report returns before the host has the clip; both reports wait in one queue and must be
  // handed over in the order queued.
  queue_report(hosted.app(), RgbaPicture{std::move(noise), 1200, 900}, from);
  queue_report(hosted.app(), Text{"copied after the picture"}, from);

  // Read at the first moment the text is there: the picture must be there already.
  auto has = [](const std::vector<Json>& clips, std::string_view type) {
    return std::ranges::any_of(clips, [type](const Json& clip) { return clip.value("type", "") == type; });
  };
  std::vector<Json> clips;
  // Re-reads the host's clips until a text is among them, giving up after 30 s.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !has(clips, "text") && std::chrono::steady_clock::now() < deadline;) {
    clips = hosted.clips();
  }
  ASSERT_TRUE(has(clips, "text")) << dump_json(clips);
  EXPECT_TRUE(has(clips, "image")) << "the text reached the host before the picture: " << dump_json(clips);
}

}  // namespace
}  // namespace qm::capture
