// The background reader of text in pictures: asks the host which picture still needs reading, reads
// it with one recognition thread and reports the text, until no picture waits; then sleeps until woken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::picture_text {

// The wake-up cell shared by the worker and the host reader thread.
struct PictureTextWake {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
};
extern PictureTextWake PICTURE_TEXT_WAKE;
std::unique_lock<std::mutex> lock_picture_text_wake();

struct ReaderTimes {
  std::chrono::milliseconds first_ask{20000};
  std::chrono::milliseconds between{150};
};
// Asks the host which picture to read next (`picturesToRead` {"limit": 1}).
using AskHost = std::function<Result<Json>()>;

// The worker's body; returns only when tesseract is not installed.
void picture_text_loop(const app::App& app, ReaderTimes times = {}, AskHost ask = {});

void start_picture_text_worker(const app::App& app);
// Wakes the worker: one flag write under its lock. Cheap enough for the host reader.
void wake_picture_text_worker();

}  // namespace qm::picture_text
