// The background reader of text in pictures: asks the host which picture still needs reading, reads
// it with one recognition thread and reports the text, until no picture waits; then rests until woken.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::picture_text {

struct ReaderTimes {
  std::chrono::milliseconds first_ask{20000};
  std::chrono::milliseconds between{150};
};
// Asks the host which picture to read next (`picturesToRead` {"limit": 1}).
using AskHost = std::function<Result<Json>()>;

// Reading rounds run on a strand of the pool, one at a time: a round asks for a picture, reads it
// with one recognition thread and reports the text, until no new picture waits. A wake while one
// runs queues one more round (a newer wake takes the place of one still waiting). The first round
// comes after times.first_ask; `ask` stands in for the host in tests.
void start_picture_text_worker(const app::App& app, ReaderTimes times = {}, AskHost ask = {});
// Queues a round. Never waits: cheap enough for the host reader.
void wake_picture_text_worker(const app::App& app);
// True once tesseract was found missing: no round reads any more.
bool picture_text_ended(const app::App& app);

}  // namespace qm::picture_text
