// Reading a clip's numbers. A number stands on its own: no letter, digit or "." right before it (a
// comma is fine, so "Q1,120" reads), and no letter or digit right after it. It may carry a sign, a
// currency sign, thousands groups ("1,234"), decimals and a "%", "k", "m", "b" or "bn" (the last
// three scale it). Its label is what stands between it and the number before it on the same line.
#include "clip_chart.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "clip_text.h"
#include "clips.h"
#include "notes.h"
#include "params.h"

namespace qm::host_side::clip_chart {

namespace {

constexpr std::int64_t kMaxLabelChars = 40;
constexpr std::int64_t kMaxTitleChars = 60;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Any byte of a multi-byte character counts as part of a word: most are letters.
bool is_word(char c) { return is_digit(c) || is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80; }

constexpr std::string_view kCurrencies[] = {"$", "\u20ac", "\u00a3", "\u00a5", "\u20b9"};

// The length of a currency sign at `at`, 0 when none.
std::size_t currency_at(std::string_view line, std::size_t at) {
  for (auto sign : kCurrencies)
    if (line.substr(at).starts_with(sign)) return sign.size();
  return 0;
}

struct Found {
  std::size_t start = 0, end = 0;
  double value = 0;
};

// The number starting at `at`, if one does.
std::optional<Found> number_at(std::string_view line, std::size_t at) {
  if (at > 0 && (is_word(line[at - 1]) || line[at - 1] == '.')) return std::nullopt;
  std::size_t i = at;
  bool negative = false;
  if (line[i] == '-' || line[i] == '+') negative = line[i++] == '-';
  if (i < line.size()) i += currency_at(line, i);
  if (i >= line.size() || !is_digit(line[i])) return std::nullopt;
  std::string digits;
  while (i < line.size() && is_digit(line[i])) digits += line[i++];
  // Thousands groups: a comma and exactly three digits.
  while (i + 3 < line.size() && line[i] == ',' && is_digit(line[i + 1]) && is_digit(line[i + 2]) && is_digit(line[i + 3]) &&
         (i + 4 >= line.size() || !is_digit(line[i + 4]))) {
    digits.append(line.substr(i + 1, 3));
    i += 4;
  }
  if (i + 1 < line.size() && line[i] == '.' && is_digit(line[i + 1])) {
    digits += line[i++];
    while (i < line.size() && is_digit(line[i])) digits += line[i++];
  }
  double scale = 1;
  std::size_t after = i;
  std::size_t s = (i < line.size() && line[i] == ' ') ? i + 1 : i;
  auto lower = [&](std::size_t k) { return k < line.size() ? static_cast<char>(line[k] | 0x20) : '\0'; };
  if (s < line.size() && line[s] == '%') {
    after = s + 1;
  } else if (lower(s) == 'b' && lower(s + 1) == 'n' && (s + 2 >= line.size() || !is_word(line[s + 2]))) {
    scale = 1e9, after = s + 2;
  } else if ((lower(s) == 'k' || lower(s) == 'm' || lower(s) == 'b') && (s + 1 >= line.size() || !is_word(line[s + 1]))) {
    scale = lower(s) == 'k' ? 1e3 : lower(s) == 'm' ? 1e6 : 1e9;
    after = s + 1;
  }
  if (after < line.size() && is_word(line[after])) return std::nullopt;
  if (after == i && i < line.size() && line[i] == '.' && i + 1 < line.size() && is_digit(line[i + 1])) return std::nullopt;
  double read = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), read);
  const double value = read * scale * (negative ? -1 : 1);
  if (!std::isfinite(value)) return std::nullopt;
  return Found{at, after, value};
}

bool is_edge_mark(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ';' || c == ':' || c == '=' || c == '|' || c == '-' ||
         c == '"' || c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '*' || c == '#' || c == '>';
}

// The words between two numbers, as a label a table cell can hold.
std::string label_of(std::string_view words) {
  while (!words.empty() && is_edge_mark(words.front())) words.remove_prefix(1);
  while (!words.empty() && is_edge_mark(words.back())) words.remove_suffix(1);
  std::string label;
  for (char c : first_chars(words, kMaxLabelChars)) {
    if (c == '|') c = '/';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    label += c;
  }
  return label;
}

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

std::string number_text(double value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
  return std::string(buffer, written.ptr);
}

std::string with_commas(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// The note's text: a chart fence of the points as table rows, and a line when some were left out.
std::string note_text(const Numbers& numbers) {
  std::string text = "```chart\ntype: bar\n";
  if (!numbers.heading.empty()) text += "title: " + numbers.heading + "\n";
  text += "| Label | Value |\n| --- | --- |\n";
  for (std::size_t i = 0; i < numbers.points.size(); ++i) {
    const auto& point = numbers.points[i];
    text += "| " + (point.label.empty() ? std::to_string(i + 1) : point.label) + " | " + number_text(point.value) + " |\n";
  }
  text += "```\n";
  if (numbers.count > numbers.points.size())
    text += "\nThe clip holds " + with_commas(numbers.count) + " numbers; the chart shows the first " +
            std::to_string(numbers.points.size()) + ".\n";
  return text;
}

}  // namespace

Numbers numbers_of(std::string_view text) {
  Numbers numbers;
  bool first = true;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::size_t previous = 0;
    const std::size_t before = numbers.count;
    for (std::size_t i = 0; i < line.size();) {
      const char c = line[i];
      auto found = (is_digit(c) || c == '-' || c == '+' || currency_at(line, i) > 0) ? number_at(line, i) : std::nullopt;
      if (!found) {
        // Never start inside a word: "Q1" holds no number.
        if (is_word(c))
          while (i < line.size() && is_word(line[i])) ++i;
        else
          ++i;
        continue;
      }
      if (numbers.points.size() < kMaxPoints)
        numbers.points.push_back({label_of(line.substr(previous, found->start - previous)), found->value});
      ++numbers.count;
      previous = i = found->end;
    }
    if (first && !one_line(line).empty()) {
      first = false;
      numbers.first_line = std::string(first_chars(one_line(line), kMaxTitleChars));
      if (numbers.count == before) numbers.heading = numbers.first_line;
    }
    if (end == text.size()) break;
  }
  return numbers;
}

Result<Json> handle_chart_from_clip(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto found = clips::find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->kind != ClipKind::text) return nullptr;
  const Numbers numbers = numbers_of((*found)->text);
  if (numbers.points.empty()) return nullptr;
  const std::string title = numbers.heading.empty() ? "Chart: " + numbers.first_line : numbers.heading;
  auto note = notes::make_pending(context, title, note_text(numbers));
  if (!note) return std::unexpected(note.error());
  return Json{{"id", *note}};
}

}  // namespace qm::host_side::clip_chart
