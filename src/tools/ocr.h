// Text in pictures: runs the `tesseract` program on a clip's stored PNG and reads its TSV word table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"

namespace qm::ocr {

// A box in picture pixels.
struct Area {
  float x = 0, y = 0, w = 0, h = 0;
};

struct OcrWord {
  std::string text;
  float x = 0, y = 0, w = 0, h = 0;
};

struct OcrLine {
  std::string text;  // the words joined by one space
  std::vector<OcrWord> words;
};

struct OcrResult {
  std::vector<OcrLine> lines;
  std::vector<Area> faces;  // always empty: no faces are looked for
  uint32_t width = 0, height = 0;
};

struct Unreadable {};
struct Missing {};
struct Failed {
  std::string text;
};
using OcrError = std::variant<Unreadable, Missing, Failed>;

// "exit status: 1", "signal: 9 (SIGKILL)", ... for a wait status.
std::string wait_status_text(int status);

// Lines of tesseract's TSV output, grouped by page, block, paragraph and line.
std::vector<OcrLine> read_tsv(std::string_view output);

// `limit_threads` gives tesseract one recognition thread (the background reader).
std::expected<OcrResult, OcrError> run_tesseract(const std::string& path, bool limit_threads);

// <items folder>/<id>.png for an id of ASCII letters, digits and '-' (any length), else "No such picture".
Result<std::string> clip_picture_path(const app::App& app, std::string_view id);

// The lines' texts joined by "\n".
std::string join_line_texts(const std::vector<OcrLine>& lines);

// The answer of `scan_picture`: the scan, or {"failure": ...}; reports the text to the host first.
Json scan_picture_job(const app::App& app, const std::string& id, const std::string& path);
// The command: rejects a bad id with "No such picture", else answers scan_picture_job. Blocking.
Result<Json> scan_picture(const app::App& app, std::string_view id);

}  // namespace qm::ocr
