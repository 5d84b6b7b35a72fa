// Text recognition against a scripted `tesseract` on PATH (and once the real one), the real host, and the
// background reader of picture text.
#include "tools/ocr.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tools/picture_text.h"
#include "clipboard/pictures.h"
#include "desktop_support.h"
#include "hosted_app.h"

namespace qm::ocr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds every wait on the worker, its asks and its end.
constexpr auto kDeadline = 60s;
// The column header of tesseract's TSV output. The fake prints it by default, which means no words
// were found.
constexpr std::string_view kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// std::system returns 0 when the command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A 4x3 grey PNG.
std::string small_png() {
  // 4 × 3 pixels × 4 bytes is 48 bytes, each 200.
  return *pictures::encode_png(4, 3, std::vector<uint8_t>(4 * 3 * 4, 200));
}

// The fixture's fake tesseract first on PATH; what it prints, how it ends and its log are set per test.
class FakeTesseract {
 public:
  // Puts a link to the fixture script in a temporary folder that comes first on PATH.
  // OMP_THREAD_LIMIT is cleared, so the log reads OMP=unset unless run_tesseract sets it. The
  // other variables tell the script where to log, which TSV to print, which file to wait for and
  // how to behave.
  FakeTesseract() {
    fs::create_directories(bin_.path);
    fs::create_symlink(std::string(QM_TEST_FIXTURES) + "/fake_tesseract.sh", bin_.path + "/tesseract");
    env_.set("PATH", bin_.path + ":/usr/bin:/bin")
        .set("OMP_THREAD_LIMIT", nullptr)
        .set("FAKE_TESSERACT_LOG", log().c_str())
        .set("FAKE_TESSERACT_TSV", (bin_.path + "/out.tsv").c_str())
        .set("FAKE_TESSERACT_GO", go().c_str())
        .set("FAKE_TESSERACT_MODE", "tsv");
    prints(kHeader);
  }
  void prints(std::string_view tsv) { write_file(bin_.path + "/out.tsv", tsv); }
  void mode(const char* mode) { env_.set("FAKE_TESSERACT_MODE", mode); }
  // No tesseract anywhere on PATH.
  void uninstall() { fs::remove(bin_.path + "/tesseract"); env_.set("PATH", bin_.path.c_str()); }
  std::string log() const { return bin_.path + "/log"; }
  std::string go() const { return bin_.path + "/go"; }
  std::string runs() const { return read_file(log()); }
  std::string folder() const { return bin_.path; }

 private:
  test::TempDir bin_;
  test::EnvGuard env_;
};

// Turns each word into an array [text, x, y, w, h] so that a whole result compares with one Json
// literal.
Json lines_json(const std::vector<OcrLine>& lines) {
  Json out = Json::array();
  for (const auto& line : lines) {
    Json words = Json::array();
    for (const auto& w : line.words) words.push_back({w.text, w.x, w.y, w.w, w.h});
    out.push_back({{"text", line.text}, {"words", words}});
  }
  return out;
}

TEST(RunTesseract, ReadsTheWordRowsOfTheTsvIntoLines) {
  FakeTesseract fake;
  test::TempDir dir;
  const std::string png = dir.path + "/p.png";
  write_file(png, small_png());
  // Builds one TSV row. The level defaults to 5, the word rows, and box holds left, top, width and
  // height. The confidence is always 96.
  auto row = [](std::string_view line, std::string_view box, std::string_view text, std::string_view level = "5") {
    return std::string(level) + "\t1\t1\t1\t" + std::string(line) + "\t1\t" + std::string(box) + "\t96\t" +
           std::string(text) + "\n";
  };
  const struct {
    const char* name;
    std::string tsv;
    Json want;
  } cases[] = {
      {"header only", std::string(kHeader), Json::array()},
      {"one line", std::string(kHeader) + row("1", "1\t2\t3\t4", "Hello") + row("1", "12.5\t2\tabc\t4", "world"),
       {{{"text", "Hello world"}, {"words", {{"Hello", 1, 2, 3, 4}, {"world", 12.5, 2, 0, 4}}}}}},
      {"interleaved lines", std::string(kHeader) + row("1", "0\t0\t1\t1", "a") + row("2", "0\t0\t1\t1", "b") +
                                row("1", "0\t0\t1\t1", "c"),
       {{{"text", "a"}, {"words", {{"a", 0, 0, 1, 1}}}},
        {{"text", "b"}, {"words", {{"b", 0, 0, 1, 1}}}},
        {{"text", "c"}, {"words", {{"c", 0, 0, 1, 1}}}}}},
      {"skipped rows", std::string(kHeader) + row("1", "0\t0\t1\t1", "block", "4") +
                           row("1", "0\t0\t1\t1", "spaced", " 5") + row("1", "0\t0\t1\t1", " \t\u3000 ") +
                           "5\t1\t1\t1\t1\t1\t0\t0\t1\n",
       Json::array()},
      {"tab in text, invalid UTF-8, no last line end",
       std::string(kHeader) + row("1", "0\t0\t1\t1", " a\tb ") + "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t96\tx\xff",
       {{{"text", "a\tb x\xEF\xBF\xBD"}, {"words", {{"a\tb", 0, 0, 1, 1}, {"x\xEF\xBF\xBD", 0, 0, 1, 1}}}}}},
  };
  // In these cases a width of "abc" reads as 0, while a left of 12.5 stays fractional. The
  // line_num values 1, 2, 1 give three lines, not two. Rows at level 4, a level written " 5", text
  // made only of spaces, and a row with no text column are all dropped. A tab inside the last
  // column belongs to the word, and the ends of the word are trimmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.prints(c.tsv);
    // false leaves the thread limit alone; the log line then reads OMP=unset.
    auto result = run_tesseract(png, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(lines_json(result->lines), c.want);
    // The size comes from the PNG itself, even when no words are found.
    EXPECT_EQ(result->width, 4u);
    EXPECT_EQ(result->height, 3u);
    EXPECT_TRUE(result->faces.empty());
  }
  // Exactly these arguments; one recognition thread only when asked.
  ASSERT_TRUE(run_tesseract(png, true));
  const std::string runs = fake.runs();
  // The first call in this test ran without a limit, and the call with true, the last one, logged
  // OMP=1.
  EXPECT_TRUE(runs.starts_with(png + " stdout tsv OMP=unset\n")) << runs;
  EXPECT_TRUE(runs.ends_with(png + " stdout tsv OMP=1\n")) << runs;
}

TEST(RunTesseract, FailuresSayWhatHappened) {
  FakeTesseract fake;
  test::TempDir dir;
  const std::string png = dir.path + "/p.png";
  write_file(png, small_png());
  write_file(dir.path + "/text.png", "just words");
  // A body whose data no longer matches its checksum.
  ASSERT_TRUE(run("convert -size 300x200 plasma:fractal " + dir.path + "/noisy.png"));
  std::string noisy = read_file(dir.path + "/noisy.png");
  noisy[noisy.size() / 2] = static_cast<char>(noisy[noisy.size() / 2] ^ 0x5A);
  write_file(dir.path + "/corrupt.png", noisy);

  auto failed = [](std::string text) -> OcrError { return Failed{std::move(text)}; };
  const struct {
    const char* name;
    const char* mode;
    std::string path;
    OcrError want;
  } cases[] = {
      {"exit 1", "exit1", png, failed("tesseract exited with exit status: 1")},
      {"killed", "kill", png, failed("tesseract exited with signal: 9 (SIGKILL)")},
      {"not a PNG", "tsv", dir.path + "/text.png", Unreadable{}},
      {"corrupt body", "tsv", dir.path + "/corrupt.png", Unreadable{}},
      {"no file", "tsv", dir.path + "/gone.png", Unreadable{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.mode(c.mode);
    auto result = run_tesseract(c.path, false);
    ASSERT_FALSE(result);
    // The error kinds are compared by variant index, and the message only for Failed.
    EXPECT_EQ(result.error().index(), c.want.index());
    if (auto* text = std::get_if<Failed>(&result.error())) {
      EXPECT_EQ(text->text, std::get<Failed>(c.want).text);
    }
  }
  // Unreadable pictures never started the program.
  EXPECT_EQ(std::ranges::count(fake.runs(), '\n'), 2) << fake.runs();
  fake.uninstall();
  // With nothing on PATH the error kind is Missing, not Failed.
  auto missing = run_tesseract(png, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<Missing>(missing.error()));
}

// The whole picture would need more memory than the decoder allows; its rows are read one at a time.
TEST(RunTesseract, ReadsADual4kScreenshot) {
  FakeTesseract fake;
  test::TempDir dir;
  const std::string png = dir.path + "/wide.png";
  ASSERT_TRUE(run("convert -size 7680x2160 gradient:white-navy " + png));
  // decode_png_rgba refuses this size, so run_tesseract has to get the size on its own.
  EXPECT_FALSE(pictures::decode_png_rgba(png));
  auto result = run_tesseract(png, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->width, 7680u);
  EXPECT_EQ(result->height, 2160u);
}

// A stored picture clip, through the shell's own hand-over; its id.
std::string store_picture(const test::HostedApp& hosted, const std::string& png) {
  auto picture = pictures::decode_png_rgba(png);
  EXPECT_TRUE(picture);
  if (!picture) return "";
  pictures::last_own_picture_ms = 0;
  pictures::capture_copied_picture(hosted.app(), *picture, Json::object());
  // The id is taken from the first row the host's page call returns; an empty string means nothing
  // was stored.
  Json page = hosted.call("page", {{"query", ""}, {"limit", 1}});
  return page.is_array() && !page.empty() ? page[0].value("id", "") : "";
}

TEST(ScanPicture, AnswersTheScanOrTheFailureAndReportsTheText) {
  FakeTesseract fake;
  test::HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  test::TempDir dir;
  write_file(dir.path + "/p.png", small_png());
  const std::string id = store_picture(hosted, dir.path + "/p.png");
  ASSERT_FALSE(id.empty());

  // Empty ids, dots, path separators and non-ASCII ids are refused outright. A well-formed id that
  // is not stored answers "unreadable" instead.
  for (const char* bad : {"", "a.b", "../x", "\xC3\xA9", "x/y"}) {
    SCOPED_TRACE(bad);
    auto scan = scan_picture(hosted.app(), bad);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().text, "No such picture");
  }
  EXPECT_EQ(*scan_picture(hosted.app(), "no-such-clip"), Json({{"failure", "unreadable"}}));

  // Nothing found is still a read picture: the host stores "".
  EXPECT_EQ(*scan_picture(hosted.app(), id),
            Json({{"lines", Json::array()}, {"faces", Json::array()}, {"width", 4}, {"height", 3}}));
  EXPECT_EQ(hosted.call("peek", {{"id", id}}).value("pictureText", Json()), "");

  fake.mode("exit1");
  // stderr is captured to check the one log line the failure writes.
  testing::internal::CaptureStderr();
  EXPECT_EQ(*scan_picture(hosted.app(), id), Json({{"failure", "failed"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ocr] tesseract exited with exit status: 1\n");
  fake.uninstall();
  EXPECT_EQ(*scan_picture(hosted.app(), id), Json({{"failure", "missing"}}));
}

TEST(ScanPicture, RealTesseractReadsARenderedInvoice) {
  test::HostedApp hosted;
  ASSERT_TRUE(hosted.started());
  test::TempDir dir;
  const std::string png = dir.path + "/invoice.png";
  // Renders the text with ImageMagick in a 640×120 picture, so the real tesseract has known text
  // and bounds to read.
  ASSERT_TRUE(run("convert -size 640x120 xc:white -font DejaVu-Sans -pointsize 40 -fill black -annotate +30+75 "
                  "'Invoice 4521 paid' " + png));
  const std::string id = store_picture(hosted, png);
  ASSERT_FALSE(id.empty());
  auto scan = scan_picture(hosted.app(), id);
  ASSERT_TRUE(scan) << scan.error().text;
  ASSERT_EQ((*scan)["lines"].size(), 1u) << scan->dump();
  const Json& line = (*scan)["lines"][0];
  EXPECT_EQ(line["text"], "Invoice 4521 paid");
  // Each word must start at or after the right edge of the one before and lie inside the 640×120
  // picture.
  float right_of_last = 0;
  for (const auto& word : line["words"]) {
    const float x = word["x"], y = word["y"], w = word["w"], h = word["h"];
    EXPECT_GE(x, right_of_last) << word.dump();
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_LE(x + w, 640);
    EXPECT_GE(y, 0);
    EXPECT_LE(y + h, 120);
    right_of_last = x + w;
  }
  // The search for "invoice" finds the clip only through the picture text stored by the scan.
  Json found = hosted.call("page", {{"query", "invoice"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);
}

// The reader with the real host behind a script of answers: each ask takes the next one (none: ask the
// host itself); an ask with nothing scripted is an overrun, i.e. the reader did not wait to be woken.
class Reader {
 public:
  // The worker's callback holds the shared Link, never the Reader. A callback that comes after the
  // Reader is gone finds a null pointer and answers with an empty array.
  explicit Reader(const test::HostedApp& hosted) : hosted_(hosted) { link_->reader = this; }
  ~Reader() {
    // A round that comes later finds nobody to ask.
    std::lock_guard lock(link_->mutex);
    link_->reader = nullptr;
  }

  // An answer of nullopt sends that ask to the host. wake is false when the answer is queued
  // before the worker has started.
  void script(std::optional<Json> answer, bool wake = true) {
    {
      std::lock_guard lock(mutex_);
      script_.push_back(std::move(answer));
    }
    if (wake) picture_text::wake_picture_text_worker(hosted_.app());
  }
  void start() {
    started_ = true;
    // The callback takes the link's lock for the whole ask, so the destructor cannot clear the
    // pointer while an ask is in progress.
    picture_text::start_picture_text_worker(hosted_.app(), {0ms, 0ms}, [link = link_]() -> Result<Json> {
      std::lock_guard lock(link->mutex);
      return link->reader ? link->reader->ask() : Json::array();
    });
  }
  // Waits on the condition variable until asks_ reaches times, for at most kDeadline.
  bool asked(int times) { return wait([&] { return asks_ >= times; }); }
  bool ended() {
    return test::wait_until(kDeadline, [&] { return picture_text::picture_text_ended(hosted_.app()); });
  }
  int overruns() {
    std::lock_guard lock(mutex_);
    return overruns_;
  }
  bool ended_now() { return picture_text::picture_text_ended(hosted_.app()); }
  // Ends the reader the one way it ends: a picture with tesseract gone.
  void stop(FakeTesseract& fake, const std::string& any_png) {
    if (!started_ || ended_now()) return;
    fake.uninstall();
    write_file(fake.go(), "");
    fs::copy_file(any_png, *pictures::items_dir(hosted_.app()) + "/stop.png");
    script(Json({"stop"}));
    EXPECT_TRUE(ended());
  }

 private:
  // Counts the ask and notifies before it looks at the script, so waiters see overruns too. The
  // lock is released before the host call, so script() is not blocked while the host answers.
  Result<Json> ask() {
    std::unique_lock lock(mutex_);
    ++asks_;
    changed_.notify_all();
    if (script_.empty()) {
      ++overruns_;
      return Json::array();
    }
    auto next = std::move(script_.front());
    script_.pop_front();
    lock.unlock();
    if (next) return *next;
    return host::host_call(hosted_.app(), "picturesToRead", {{"limit", 1}});
  }
  template <class Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, done);
  }

  const test::HostedApp& hosted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<Json>> script_;
  int asks_ = 0;
  int overruns_ = 0;
  bool started_ = false;
  struct Link {
    std::mutex mutex;
    Reader* reader = nullptr;
  };
  // Shared with the worker's callback, which may outlive this object.
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

// A stored picture and the reader over the real host, not started yet.
class PictureTextLoop : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hosted.started());
    write_file(png, small_png());
    id = store_picture(hosted, png);
    ASSERT_FALSE(id.empty());
    // The worker has not started yet, so there is no one to wake.
    reader.script(std::nullopt, false);  // the first ask goes to the host
  }
  // Runs for every test, including those where the worker has already ended.
  void TearDown() override { reader.stop(fake, png); }

  FakeTesseract fake;
  test::HostedApp hosted;
  test::TempDir dir;
  const std::string png = dir.path + "/p.png";
  std::string id;
  // Declared after hosted, so it is built once the host exists and destroyed before it.
  Reader reader{hosted};
};

TEST_F(PictureTextLoop, ReadsAnOfferedPictureOnceAndWaitsOnEmptyAnswers) {
  fake.prints(std::string(kHeader) + "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t96\tReceipt\n");
  reader.start();
  ASSERT_TRUE(reader.asked(2));  // the host's offer, then nothing left: waits
  EXPECT_EQ(hosted.call("peek", {{"id", id}}).value("pictureText", Json()), "Receipt");
  // The same id again, and answers that name nothing: each makes it wait for the next wake.
  int asks = 2;
  // An id already read, an empty array, null and an array holding a number: each ends in a wait,
  // and each scripted answer's wake brings exactly one ask.
  for (Json answer : {Json({id}), Json::array(), Json(nullptr), Json({1})}) {
    SCOPED_TRACE(answer.dump());
    reader.script(answer);
    ASSERT_TRUE(reader.asked(++asks));
  }
  picture_text::wake_picture_text_worker(hosted.app());
  ASSERT_TRUE(reader.asked(++asks));
  // One run on the clip's own picture, with one thread: the id offered again was never read twice.
  EXPECT_EQ(fake.runs(), *ocr::clip_picture_path(hosted.app(), id) + " stdout tsv OMP=1\n");
  EXPECT_EQ(reader.overruns(), 2);  // right after the report, and the bare wake
}

TEST_F(PictureTextLoop, AWakeWhileReadingMakesItAskAgainAtOnce) {
  // In hold mode the fake marks that it started and then waits for the go file, so the wake below
  // arrives while a read is in progress.
  fake.mode("hold");
  reader.start();
  const auto started = fake.go() + ".started";
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!fs::exists(started) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(started));
  // Sent after the fake has started, so the worker is in the middle of a read and has to remember
  // the wake.
  picture_text::wake_picture_text_worker(hosted.app());  // as the push `picturesAdded` does
  write_file(fake.go(), "");
  // After the report: an empty answer, then at once another ask for the wake that came meanwhile.
  ASSERT_TRUE(reader.asked(3));
  // With only the first scripted answer, both asks after the report find nothing queued and count
  // as overruns.
  EXPECT_EQ(reader.overruns(), 2);
}

TEST_F(PictureTextLoop, WithoutTesseractItEndsAndReportsNothing) {
  // Tesseract is removed before the start, so the first picture read ends the worker.
  fake.uninstall();
  reader.start();
  ASSERT_TRUE(reader.ended());
  EXPECT_FALSE(hosted.call("peek", {{"id", id}}).contains("pictureText"));
}

}  // namespace
}  // namespace qm::ocr
