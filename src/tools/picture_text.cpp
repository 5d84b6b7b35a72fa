// Each picture is attempted at most once per run (the tried set), whatever the outcome, so a picture the
// host keeps offering can never hold the reader; a failed one is reported with "" so the host stops
// offering it.
#include "tools/picture_text.h"

#include <mutex>
#include <set>
#include <thread>

#include "app/strand.h"
#include "link/host.h"
#include "tools/ocr.h"

namespace qm::picture_text {

namespace {

// Rounds take turns; a wake while one waits adds nothing, since a round reads until none is left.
struct ReadingRounds {
  static constexpr std::string_view name = "picture-text";
  static constexpr auto keep = app::Strand::Keep::latest;
};

// The reader of one app. Its fields change only on the strand, but a wake and a test look at them.
struct Reader {
  std::mutex mutex;
  ReaderTimes times;
  AskHost ask;
  std::set<std::string> tried;  // on the strand only
  bool started = false;
  bool ended = false;
};

std::optional<std::string> offered_id(const Result<Json>& answer) {
  if (!answer || !answer->is_array() || answer->empty() || !(*answer)[0].is_string()) return std::nullopt;
  return (*answer)[0].get<std::string>();
}

void read_round(const app::App& app, Reader& reader) {
  AskHost ask;
  ReaderTimes times;
  {
    std::lock_guard lock(reader.mutex);
    if (reader.ended) return;
    ask = reader.ask;
    times = reader.times;
  }
  if (!ask) ask = [&app] { return host::host_call(app, "picturesToRead", {{"limit", 1}}); };
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(times.between);
    auto id = offered_id(ask());
    if (!id || !reader.tried.insert(*id).second) return;
    auto path = ocr::clip_picture_path(app, *id);
    if (!path) continue;
    auto result = ocr::run_tesseract(*path, true);
    std::string text;
    if (result) {
      text = ocr::join_line_texts(result->lines);
    } else if (std::holds_alternative<ocr::Missing>(result.error())) {
      std::lock_guard lock(reader.mutex);
      reader.ended = true;
      return;
    } else if (auto* failed = std::get_if<ocr::Failed>(&result.error())) {
      log_line("[picture text] ", failed->text);
    }
    auto reported = host::host_call(app, "pictureText", {{"id", *id}, {"text", text}});
    if (!reported) log_line("[picture text] ", reported.error().text);
  }
}

}  // namespace

void start_picture_text_worker(const app::App& app, ReaderTimes times, AskHost ask) {
  auto reader = app.state_or_make<Reader>();
  {
    std::lock_guard lock(reader->mutex);
    reader->times = times;
    reader->ask = std::move(ask);
    reader->started = true;
  }
  app.spawn_after(times.first_ask, [app] { wake_picture_text_worker(app); });
}

void wake_picture_text_worker(const app::App& app) {
  auto reader = app.state<Reader>();
  if (!reader) return;
  {
    std::lock_guard lock(reader->mutex);
    if (!reader->started || reader->ended) return;
  }
  app::strand_of<ReadingRounds>(app).post(app, [app, reader] { read_round(app, *reader); });
}

bool picture_text_ended(const app::App& app) {
  auto reader = app.state<Reader>();
  if (!reader) return false;
  std::lock_guard lock(reader->mutex);
  return reader->ended;
}

}  // namespace qm::picture_text
