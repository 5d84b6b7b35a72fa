// Each picture is attempted at most once per run (the tried set), whatever the outcome, so a picture the
// host keeps offering can never hold the worker; a failed one is reported with "" so the host stops
// offering it.
#include "tools/picture_text.h"

#include <set>
#include <thread>

#include "link/host.h"
#include "tools/ocr.h"

namespace qm::picture_text {

PictureTextWake PICTURE_TEXT_WAKE;

std::unique_lock<std::mutex> lock_picture_text_wake() { return std::unique_lock(PICTURE_TEXT_WAKE.mutex); }

namespace {

void wait_for_wake() {
  auto lock = lock_picture_text_wake();
  PICTURE_TEXT_WAKE.changed.wait(lock, [] { return PICTURE_TEXT_WAKE.woken; });
  PICTURE_TEXT_WAKE.woken = false;
}

std::optional<std::string> offered_id(const Result<Json>& answer) {
  if (!answer || !answer->is_array() || answer->empty() || !(*answer)[0].is_string()) return std::nullopt;
  return (*answer)[0].get<std::string>();
}

}  // namespace

void picture_text_loop(const app::App& app, ReaderTimes times, AskHost ask) {
  if (!ask) ask = [&app] { return host::host_call(app, "picturesToRead", {{"limit", 1}}); };
  std::set<std::string> tried;
  std::this_thread::sleep_for(times.first_ask);
  while (true) {
    auto id = offered_id(ask());
    if (!id || !tried.insert(*id).second) {
      wait_for_wake();
      continue;
    }
    auto path = ocr::clip_picture_path(app, *id);
    if (!path) continue;
    auto result = ocr::run_tesseract(*path, true);
    std::string text;
    if (result) {
      text = ocr::join_line_texts(result->lines);
    } else if (std::holds_alternative<ocr::Missing>(result.error())) {
      return;
    } else if (auto* failed = std::get_if<ocr::Failed>(&result.error())) {
      log_line("[picture text] ", failed->text);
    }
    auto reported = host::host_call(app, "pictureText", {{"id", *id}, {"text", text}});
    if (!reported) log_line("[picture text] ", reported.error().text);
    std::this_thread::sleep_for(times.between);
  }
}

void start_picture_text_worker(const app::App& app) {
  std::thread([app] { picture_text_loop(app); }).detach();
}

void wake_picture_text_worker() {
  {
    auto lock = lock_picture_text_wake();
    PICTURE_TEXT_WAKE.woken = true;
  }
  PICTURE_TEXT_WAKE.changed.notify_one();
}

}  // namespace qm::picture_text
