// A finding is a run of whole words of one line. Each word is tried alone and with up to five words
// after it, joined by single spaces as the reader printed them; the shortest run from a start that
// the clip store's sensitive-text rules (or the e-mail shape) mark is the finding, unless the same run
// without its first word is marked too (then the later start finds it, so labels such as "Card:" stay
// readable). Every word of a finding becomes its own box: a card number read as four words is four
// boxes, and the spaces between them stay as they were. Phone numbers are found in the whole line
// (by the smart actions' rules, so dates, links and amounts stay readable) and cover every word they
// touch, however many words OCR made of one.
#include "redaction.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "clip_marks.h"
#include "params.h"
#include "smart_actions.h"

namespace qm::host_side::redaction {

namespace {

// The longest run one finding may take: a card number printed in five groups.
constexpr std::size_t kMostWords = 6;
// The largest picture side a box may name.
constexpr double kLargestSide = 1e6;

struct Word {
  std::string text;
  double x, y, w, h;
};

bool is_mail_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._%+-").contains(c);
}

// name@host.tld inside a word, punctuation around it allowed.
bool has_mail_address(std::string_view word) {
  const std::size_t at = word.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (!is_mail_char(word[at - 1])) return false;
  std::size_t end = at + 1;
  while (end < word.size() && is_mail_char(word[end])) ++end;
  std::string_view host = word.substr(at + 1, end - at - 1);
  while (!host.empty() && (host.back() == '.' || host.back() == '-')) host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  return dot != std::string_view::npos && dot > 0 && host.size() - dot - 1 >= 2;
}

std::string_view reason_of(std::string_view run, bool one_word) {
  if (one_word && has_mail_address(run)) return "email";
  return "sensitive";
}

bool is_marked(std::string_view run, bool one_word) {
  return (one_word && has_mail_address(run)) || clip_marks::looks_sensitive(run);
}

std::string joined(const std::vector<Word>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += (i > from ? " " : "") + words[i].text;
  return out;
}

std::optional<double> number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double n = value.get<double>();
  if (!std::isfinite(n) || std::abs(n) > kLargestSide) return std::nullopt;
  return n;
}

std::optional<Word> word_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto text = value.find("text");
  if (text == value.end() || !text->is_string()) return std::nullopt;
  auto x = number(value.value("x", Json())), y = number(value.value("y", Json())),
       w = number(value.value("w", Json())), h = number(value.value("h", Json()));
  if (!x || !y || !w || !h) return std::nullopt;
  return Word{text->get<std::string>(), *x, *y, *w, *h};
}

Json box(const Word& word, std::string_view reason) {
  return Json{{"x", word.x}, {"y", word.y}, {"w", word.w}, {"h", word.h}, {"reason", reason}};
}

void cover_line(const std::vector<Word>& words, Json& out) {
  std::vector<std::string_view> reasons(words.size());
  for (std::size_t from = 0; from < words.size(); ++from) {
    for (std::size_t to = from + 1; to <= std::min(words.size(), from + kMostWords); ++to) {
      const std::string run = joined(words, from, to);
      if (!is_marked(run, to - from == 1)) continue;
      const bool later_start_finds_it = to - from > 1 && is_marked(joined(words, from + 1, to), to - from == 2);
      if (!later_start_finds_it) {
        for (std::size_t i = from; i < to; ++i)
          if (reasons[i].empty()) reasons[i] = reason_of(run, to - from == 1);
      }
      break;
    }
  }
  std::vector<std::size_t> starts;
  const std::string line = joined(words, 0, words.size());
  for (std::size_t i = 0, at = 0; i < words.size(); at += words[i].text.size() + 1, ++i) starts.push_back(at);
  for (const auto& [start, end] : smart_actions::phone_spans(line)) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const bool touches = starts[i] < end && start < starts[i] + words[i].text.size();
      if (touches && reasons[i].empty()) reasons[i] = "phone";
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!reasons[i].empty()) out.push_back(box(words[i], reasons[i]));
}

}  // namespace

Json areas_of(const Json& lines, const Json& faces) {
  Json out = Json::array();
  for (const auto& line : lines.is_array() ? lines : Json::array()) {
    if (!line.is_object() || !line.contains("words") || !line["words"].is_array()) continue;
    std::vector<Word> words;
    for (const auto& value : line["words"]) {
      // A word without a usable box can be neither covered nor part of a finding.
      if (auto word = word_of(value)) words.push_back(std::move(*word));
    }
    cover_line(words, out);
  }
  for (const auto& face : faces.is_array() ? faces : Json::array()) {
    if (!face.is_object()) continue;
    auto x = number(face.value("x", Json())), y = number(face.value("y", Json())),
         w = number(face.value("w", Json())), h = number(face.value("h", Json()));
    if (x && y && w && h) out.push_back(box(Word{"", *x, *y, *w, *h}, "face"));
  }
  return out;
}

Result<Json> handle_redaction_areas(Context&, const Json& params) {
  if (auto ok = params::need_object(params); !ok) return std::unexpected(ok.error());
  auto lines = params.find("lines");
  if (lines == params.end() || !lines->is_array()) return fail("\"lines\" must be a list.");
  auto faces = params.find("faces");
  return areas_of(*lines, faces != params.end() ? *faces : Json::array());
}

}  // namespace qm::host_side::redaction
