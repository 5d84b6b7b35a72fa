// The background reader of text in pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::picture_text {

void start_picture_text_worker(const app::App& app);
// Wakes the worker: one flag write under its lock. Cheap enough for the host reader.
void wake_picture_text_worker();

}  // namespace qm::picture_text
