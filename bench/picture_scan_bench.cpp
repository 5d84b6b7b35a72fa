// Reading the text of one picture as the drawer's scan does: the whole run (tesseract with all its
// threads, then the word table read into lines), median of 10; and the shell's own part alone (the
// picture's size read from its rows, the TSV read into lines, the lines joined), median of 41.
// Usage: picture_scan_bench PICTURE.png [RUNS]  (RUNS whole scans, 10 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/png.h"
#include "tools/ocr.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// tesseract's TSV for the picture, as the shell reads it.
std::string tsv_of(const std::string& path) {
  std::string command = "tesseract '" + path + "' stdout tsv 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char chunk[65536];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc == 3 ? std::atoi(argv[2]) : 10;
  if (argc < 2 || argc > 3 || runs < 1) {
    std::fprintf(stderr, "usage: picture_scan_bench PICTURE.png [RUNS]\n");
    return 2;
  }
  const std::string path = argv[1];
  std::vector<double> whole;
  std::size_t words = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    auto result = qm::ocr::run_tesseract(path, false);
    whole.push_back(ms_since(start));
    if (!result) {
      std::fprintf(stderr, "the scan failed\n");
      return 1;
    }
    words = 0;
    for (const auto& line : result->lines) words += line.words.size();
  }
  const std::string tsv = tsv_of(path);
  std::vector<double> own;
  for (int i = 0; i < 41; ++i) {
    const auto start = Clock::now();
    auto size = qm::pictures::checked_png_size(path);
    auto lines = qm::ocr::read_tsv(tsv);
    auto text = qm::ocr::join_line_texts(lines);
    own.push_back(ms_since(start));
    if (!size || text.empty()) {
      std::fprintf(stderr, "the picture or its table could not be read\n");
      return 1;
    }
  }
  std::printf("scan_picture: %zu words; median of %d %.0f ms (goal 3000), min %.0f, max %.0f\n", words, runs,
              median(whole), *std::ranges::min_element(whole), *std::ranges::max_element(whole));
  std::printf("scan_picture, the shell's own part: median of 41 %.1f ms (goal 50)\n", median(own));
  return 0;
}
