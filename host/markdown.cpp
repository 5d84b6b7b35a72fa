// A line-based Markdown reader. Every construct is found by looking ahead a bounded or precomputed
// distance, so a megabyte of unmatched brackets, backticks or stars stays linear; nesting (quotes, lists)
// is counted, never recursed into, and emphasis is a set of flags, not a tree. HTML is never read as
// markup: it stays span text, but for the <details>/<summary> lines that make a toggle.
#include "markdown.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "clips.h"
#include "params.h"

namespace qm::host_side::markdown {

namespace {

// A table reads at most this many columns, and comes in blocks of at most this many rows.
constexpr std::size_t kMaxColumns = 64;
// Used by table(). The first block's limit includes its header row.
constexpr std::size_t kTableRows = 1000;

// Only these four ASCII characters count as space, in all of the reader's trims and tests.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Any byte at or above 0x80 counts as a word character. Letters in UTF-8 then keep their words
// together under the '_' rules.
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}
// ASCII punctuation: exactly the characters a backslash can escape.
bool is_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && starts_with_ci(text.substr(text.size() - suffix.size()), suffix);
}

bool equals_ci(std::string_view text, std::string_view other) {
  return text.size() == other.size() && starts_with_ci(text, other);
}

// ---- spans

struct Marks {
  bool code = false, bold = false, italic = false, strike = false, highlight = false;
  bool operator==(const Marks&) const = default;
};

struct MarkName {
  bool Marks::*flag;
  const char* name;
};
// Indexes 0 to 3 here are the indexes delimiter() and opened_ use. Code is not in the list because
// delimiters never toggle it.
constexpr MarkName kMarks[] = {{&Marks::bold, "bold"}, {&Marks::italic, "italic"}, {&Marks::strike, "strike"},
                               {&Marks::highlight, "highlight"}};

// Appends spans, joining a run to the one before when both look the same.
class SpanList {
 public:
  // Empty text adds nothing. A span joins the last one only when marks, link and note all match
  // it. The last values are kept as strings, so the views passed in need not outlive the call.
  void add(std::string_view text, const Marks& marks, std::string_view link = {}, std::string_view note = {}) {
    if (text.empty()) return;
    if (!spans_.empty() && marks == last_marks_ && link == last_link_ && note == last_note_) {
      spans_.back()["text"].get_ref<std::string&>().append(text);
      return;
    }
    Json span = {{"text", text}};
    if (marks.code) span["code"] = true;
    if (marks.bold) span["bold"] = true;
    if (marks.italic) span["italic"] = true;
    if (marks.strike) span["strike"] = true;
    if (marks.highlight) span["highlight"] = true;
    if (!link.empty()) span["link"] = link;
    if (!note.empty()) span["note"] = note;
    spans_.push_back(std::move(span));
    last_marks_ = marks;
    last_link_ = link;
    last_note_ = note;
  }
  std::size_t size() const { return spans_.size(); }
  // Leaves the list moved-from, so it is taken once, at the end of a read.
  Json take() { return std::move(spans_); }

 private:
  Json spans_ = Json::array();
  Marks last_marks_;
  std::string last_link_, last_note_;
};

// Marks "no such position". Positions are stored in 32 bits to halve the size of the look-up
// tables.
constexpr std::uint32_t kNone = UINT32_MAX;

// For each position, where the next `c` at or after it is (kNone when none): found in one pass, so a
// thousand opening brackets do not each scan the rest of the text.
std::vector<std::uint32_t> next_of(std::string_view text, char c) {
  // One extra slot at the end lets next[i + 1] be read for the last i. For "a]b]" the table is [1,
  // 1, 3, 3, kNone].
  std::vector<std::uint32_t> next(text.size() + 1, kNone);
  for (std::size_t i = text.size(); i-- > 0;) next[i] = text[i] == c ? static_cast<std::uint32_t>(i) : next[i + 1];
  return next;
}

bool is_web_address(std::string_view text) {
  return starts_with_ci(text, "http://") || starts_with_ci(text, "https://");
}

class InlineReader {
 public:
  // Precomputes three look-ups. For each delimiter character, the last place a closer could stand
  // (after a non-space; for '_' also not before a word character unless another '_'). The start of
  // every backtick run, grouped by exact run length in rising order. And the bracket tables, built
  // only when the text has a '['.
  InlineReader(std::string_view text, bool links) : s_(text), links_(links) {
    for (std::size_t i = 1; i < s_.size(); ++i) {
      const char c = s_[i];
      if ((c == '*' || c == '_' || c == '~' || c == '=') && !is_space(s_[i - 1]) &&
          (c != '_' || i + 1 == s_.size() || s_[i + 1] == '_' || !is_alnum(s_[i + 1])))
        last_closer_[slot(c)] = i;
    }
    for (std::size_t i = 0; i < s_.size();) {
      if (s_[i] != '`') {
        ++i;
        continue;
      }
      std::size_t end = s_.find_first_not_of('`', i);
      if (end == std::string_view::npos) end = s_.size();
      tick_runs_[end - i].push_back(i);
      i = end;
    }
    if (s_.find('[') != std::string_view::npos) {
      next_bracket_ = next_of(s_, ']');
      next_opening_ = next_of(s_, '[');
    }
  }

  // `run` gathers plain text under the current marks. It is flushed before any change of marks and
  // before any span with a link or note, so spans stay in text order.
  Json read() {
    std::string run;
    auto flush = [&] {
      out_.add(run, marks_);
      run.clear();
    };
    const std::size_t n = s_.size();
    for (std::size_t i = 0; i < n;) {
      const char c = s_[i];
      // Only punctuation can be escaped: "\*" gives "*", while "\a" stays as both characters.
      if (c == '\\' && i + 1 < n && is_punct(s_[i + 1])) {
        run += s_[i + 1];
        i += 2;
      } else if (c == '`') {
        // A run of k backticks closes only at the next run of exactly k; without one the backticks
        // are plain text. One space is stripped from each end when both ends have one and the
        // inside is not all spaces, so "`` `x` ``" gives "`x`".
        std::size_t k = 0;
        while (i + k < n && s_[i + k] == '`') ++k;
        const auto close = tick_close(i + k, k);
        if (!close) {
          run.append(k, '`');
          i += k;
          continue;
        }
        flush();
        std::string_view inside = s_.substr(i + k, *close - i - k);
        if (inside.size() >= 2 && inside.front() == ' ' && inside.back() == ' ' && !trim(inside).empty())
          inside = inside.substr(1, inside.size() - 2);
        // Code inside emphasis keeps the emphasis and adds the code mark.
        Marks code = marks_;
        code.code = true;
        out_.add(inside, code);
        i = *close + k;
      } else if (c == '[' && i + 1 < n && s_[i + 1] == '[') {
        const auto end = note_link(i, run);
        i = end ? *end : i + 1;
        if (!end) run += c;
      } else if ((c == '[' || (c == '!' && i + 1 < n && s_[i + 1] == '[')) && links_) {
        const auto end = link(i, c == '!', run);
        i = end ? *end : i + 1;
        if (!end) run += c;
      } else if (c == '<') {
        // An angle-bracket address is scanned up to space, '<' or '>'. Only http, https or mailto
        // with a closing '>' becomes a link; anything else keeps the '<' as text and reads on.
        std::size_t j = i + 1;
        while (j < n && !is_space(s_[j]) && s_[j] != '<' && s_[j] != '>') ++j;
        const std::string_view address = s_.substr(i + 1, j - i - 1);
        if (links_ && j < n && s_[j] == '>' && (is_web_address(address) || starts_with_ci(address, "mailto:"))) {
          flush();
          out_.add(address, marks_, address);
          i = j + 1;
        } else {
          run += c;
          ++i;
        }
      } else if ((c == 'h' || c == 'H') && links_ && (i == 0 || !is_alnum(s_[i - 1])) && is_web_address(s_.substr(i))) {
        std::size_t j = i;
        while (j < n && !is_space(s_[j]) && s_[j] != '<') ++j;
        while (j > i && std::string_view(".,;:!?'\")]}*_~").find(s_[j - 1]) != std::string_view::npos) --j;
        flush();
        out_.add(s_.substr(i, j - i), marks_, s_.substr(i, j - i));
        i = j;
      } else if (c == '*' || c == '_' || ((c == '~' || c == '=') && i + 1 < n && s_[i + 1] == c)) {
        std::size_t k = 0;
        while (i + k < n && s_[i + k] == c) ++k;
        // A run that neither opens nor closes goes into the text unchanged, all k characters.
        if (!delimiter(c, i, k, flush)) run.append(s_.substr(i, k));
        i += k;
      } else {
        run += c;
        ++i;
      }
    }
    flush();
    return finish();
  }

 private:
  static int slot(char c) { return c == '*' ? 0 : c == '_' ? 1 : c == '~' ? 2 : 3; }

  // The start of the next run of exactly `k` backticks at or after `from`.
  std::optional<std::size_t> tick_close(std::size_t from, std::size_t k) {
    // A binary search over the sorted starts of runs of that length, so each attempt costs a
    // logarithm and not a scan of the rest.
    auto found = tick_runs_.find(k);
    if (found == tick_runs_.end()) return std::nullopt;
    auto at = std::ranges::lower_bound(found->second, from);
    if (at == found->second.end()) return std::nullopt;
    return *at;
  }

  // Turns marks on or off at a run of `k` delimiters; false when the run is plain text.
  template <typename Flush>
  bool delimiter(char c, std::size_t i, std::size_t k, Flush& flush) {
    // Opening needs a non-space after the run, closing a non-space before it. For '_' the outside
    // neighbour must also not be a word character, so snake_case stays as written.
    const std::size_t n = s_.size();
    bool can_open = i + k < n && !is_space(s_[i + k]);
    bool can_close = i > 0 && !is_space(s_[i - 1]);
    if (c == '_') {  // snake_case stays as written
      can_open = can_open && (i == 0 || !is_alnum(s_[i - 1]));
      can_close = can_close && (i + k >= n || !is_alnum(s_[i + k]));
    }
    if ((c == '~' || c == '=') && k != 2) return false;
    // "~~" is strike and "==" highlight. One '*' or '_' is italic, two are bold, and three or more
    // are bold and italic together.
    std::array<int, 2> wanted{-1, -1};  // indexes into kMarks
    if (c == '~') wanted = {2, -1};
    else if (c == '=') wanted = {3, -1};
    else if (k == 1) wanted = {1, -1};
    else if (k == 2) wanted = {0, -1};
    else wanted = {0, 1};
    auto on = [&](int mark) { return marks_.*kMarks[mark].flag; };
    const bool all_on = on(wanted[0]) && (wanted[1] < 0 || on(wanted[1]));
    const bool all_off = !on(wanted[0]) && (wanted[1] < 0 || !on(wanted[1]));
    // Opening also needs a possible closer after this run. "*a" never opens, because no '*' past
    // position 0 can close.
    const bool closer_ahead = last_closer_[slot(c)] != kNone && last_closer_[slot(c)] > i + k - 1;
    // Closing needs every wanted mark on, and opening needs every one off. "***" with only bold on
    // is neither, so it stays text.
    if (!(all_on && can_close) && !(all_off && can_open && closer_ahead)) return false;
    flush();
    // Kept so that finish() can give the delimiters back as text under the marks that stood before
    // them.
    const Marks before = marks_;
    for (int mark : wanted) {
      if (mark < 0) continue;
      marks_.*kMarks[mark].flag = !all_on;
      if (all_on) opened_[mark].reset();
      else opened_[mark] = Opened{out_.size(), std::string(mark == 1 ? 1 : 2, c), before};
    }
    return true;
  }

  // A mark still open at the end had no closer after all: its delimiters go back in as text.
  Json finish() {
    // For each mark still open, removes the mark from every span from its opening on and inserts
    // its delimiters there as literal text. "**a" ends as the plain text "**a".
    Json spans = out_.take();
    std::vector<std::size_t> open;
    for (std::size_t mark = 0; mark < opened_.size(); ++mark)
      if (opened_[mark]) open.push_back(mark);
    // Latest first, so an insertion never moves the place of one still to come.
    std::ranges::sort(open, [&](std::size_t a, std::size_t b) { return opened_[a]->at > opened_[b]->at; });
    for (std::size_t mark : open) {
      const auto& [at, text, before] = *opened_[mark];
      for (std::size_t j = at; j < spans.size(); ++j) spans[j].erase(kMarks[mark].name);
      SpanList literal;
      literal.add(text, before);
      // `at` can equal the span count when nothing followed the opener, so the insertion is
      // clamped to the end.
      spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(std::min(at, spans.size())), literal.take()[0]);
    }
    // Removing marks can leave neighbours that look alike. Only then are they rejoined, by
    // comparing every key but "text".
    const bool changed = !open.empty();
    if (!changed) return spans;
    Json joined = Json::array();
    for (auto& span : spans) {
      if (!joined.empty()) {
        Json last = joined.back(), next = span;
        last.erase("text");
        next.erase("text");
        if (last == next) {
          joined.back()["text"].get_ref<std::string&>() += span["text"].get_ref<const std::string&>();
          continue;
        }
      }
      joined.push_back(std::move(span));
    }
    return joined;
  }

  // [[Title]] or [[Title|words]]: a link to a note. Returns where reading goes on.
  std::optional<std::size_t> note_link(std::size_t i, std::string& run) {
    if (next_bracket_.empty()) return std::nullopt;
    const std::uint32_t close = next_bracket_[i + 2];
    if (close == kNone || close + 1 >= s_.size() || s_[close + 1] != ']') return std::nullopt;
    const std::string_view inside = s_.substr(i + 2, close - i - 2);
    if (next_opening_[i + 2] < close || trim(inside).empty()) return std::nullopt;
    const auto bar = inside.find('|');
    const std::string_view title = trim(inside.substr(0, bar));
    const std::string_view words = bar == std::string_view::npos ? title : trim(inside.substr(bar + 1));
    out_.add(run, marks_);
    run.clear();
    out_.add(words.empty() ? title : words, marks_, {}, title);
    return close + 2;
  }

  // What follows "](" at `close`: the address and where the link ends. The address ends at white space or
  // a bracket and the title at its quote, so no attempt reads past the next one's start; openings that
  // share one closing bracket share its answer.
  std::optional<std::pair<std::string_view, std::size_t>> destination(std::size_t close) {
    // One cached answer, keyed by the closing bracket, so repeated attempts at the same bracket
    // cost nothing.
    if (close == tried_close_) return tried_;
    tried_close_ = close;
    tried_.reset();
    const std::size_t n = s_.size();
    if (close + 1 >= n || s_[close + 1] != '(') return tried_;
    std::size_t at = close + 2;
    while (at < n && s_[at] == ' ') ++at;
    const std::size_t start = at;
    int parens = 0;
    for (; at < n && !is_space(s_[at]) && s_[at] != '[' && s_[at] != ']'; ++at) {
      // Balanced parentheses may stand in the address. More than kMaxDepth open ones, or a missing
      // ')', is not a link.
      if (s_[at] == '(' && ++parens > kMaxDepth) return tried_;
      if (s_[at] == ')' && parens-- == 0) break;
    }
    std::string_view address = s_.substr(start, at - start);
    while (at < n && s_[at] == ' ') ++at;
    // A title in single or double quotes is skipped up to its matching quote, and its words are
    // not kept.
    if (at < n && (s_[at] == '"' || s_[at] == '\'')) {
      const auto quote = s_.find(s_[at], at + 1);
      if (quote == std::string_view::npos) return tried_;
      at = quote + 1;
      while (at < n && s_[at] == ' ') ++at;
    }
    if (at >= n || s_[at] != ')') return tried_;
    // "(<x>)" gives the address "x". An address with a space inside its angle brackets has already
    // stopped at the space, so it fails at the ')' check.
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') address = address.substr(1, address.size() - 2);
    tried_ = std::pair{address, at};
    return tried_;
  }

  // [words](address "title") or ![alt](address): a link keeps its address as data; a picture is its alt.
  std::optional<std::size_t> link(std::size_t i, bool picture, std::string& run) {
    // For a picture, `open` skips the '!' to the '['. The link fails when another '[' comes before
    // the first ']'.
    const std::size_t open = picture ? i + 1 : i;
    const std::uint32_t close = next_bracket_[open + 1];
    if (close == kNone || next_opening_[open + 1] < close) return std::nullopt;
    const auto target = destination(close);
    if (!target) return std::nullopt;
    const auto [address, end] = *target;
    const std::string_view words = s_.substr(open + 1, close - open - 1);
    out_.add(run, marks_);
    run.clear();
    // Link words never hold another link, so this goes one level deep at most.
    for (auto& span : InlineReader(words, false).read()) {
      Marks marks = marks_;
      marks.code = marks.code || span.value("code", false);
      marks.bold = marks.bold || span.value("bold", false);
      marks.italic = marks.italic || span.value("italic", false);
      marks.strike = marks.strike || span.value("strike", false);
      marks.highlight = marks.highlight || span.value("highlight", false);
      out_.add(span["text"].get<std::string>(), marks, picture ? std::string_view() : address);
    }
    // Reading goes on after the ')' that destination() found.
    return end + 1;
  }

  // A view: the text must outlive the reader.
  std::string_view s_;
  bool links_;
  Marks marks_;
  SpanList out_;
  std::array<std::size_t, 4> last_closer_{kNone, kNone, kNone, kNone};
  std::unordered_map<std::size_t, std::vector<std::size_t>> tick_runs_;
  std::vector<std::uint32_t> next_bracket_, next_opening_;
  struct Opened {
    std::size_t at;    // the first span that has the mark
    std::string text;  // the delimiters that opened it
    Marks before;
  };
  std::array<std::optional<Opened>, 4> opened_;
  // Set to kNone so that the first destination() call always computes.
  std::size_t tried_close_ = kNone;
  std::optional<std::pair<std::string_view, std::size_t>> tried_;
};

}  // namespace

// Joins the text of all spans, dropping marks and links.
std::string spans_text(const Json& spans) {
  std::string text;
  for (const auto& span : spans) text += span["text"].get_ref<const std::string&>();
  return text;
}

namespace {

// ---- blocks

struct Indented {
  // A tab moves to the next multiple of 4: " \t" is 4 columns, "\t\t" is 8.
  int columns = 0;        // tabs to the next multiple of 4
  std::string_view body;  // the line after its indent
};

// The body also loses trailing carriage returns, spaces and tabs, so a line of only spaces has an
// empty body.
Indented indent_of(std::string_view line) {
  Indented out;
  std::size_t i = 0;
  for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) out.columns += line[i] == '\t' ? 4 - out.columns % 4 : 1;
  out.body = line.substr(i);
  while (!out.body.empty() && (out.body.back() == '\r' || out.body.back() == ' ' || out.body.back() == '\t')) out.body.remove_suffix(1);
  return out;
}

struct Fence {
  char mark = 0;
  std::size_t length = 0;
  std::string_view info;
};

// Three or more backticks or tildes. A backtick fence whose info string holds a backtick, like
// "```a`b", is not a fence.
std::optional<Fence> fence_of(std::string_view body) {
  if (body.empty() || (body[0] != '`' && body[0] != '~')) return std::nullopt;
  Fence fence{body[0], 0, {}};
  while (fence.length < body.size() && body[fence.length] == fence.mark) ++fence.length;
  if (fence.length < 3) return std::nullopt;
  fence.info = trim(body.substr(fence.length));
  if (fence.mark == '`' && fence.info.find('`') != std::string_view::npos) return std::nullopt;
  return fence;
}

// Closes with the same mark, at least as long, and nothing else on the trimmed line. "~~~~" closes
// "~~~", but "```x" does not close "```".
bool closes(const Fence& fence, std::string_view line) {
  const std::string_view body = trim(line);
  std::size_t k = 0;
  while (k < body.size() && body[k] == fence.mark) ++k;
  return k >= fence.length && k == body.size();
}

// One to six '#' followed by space, tab or the end. "##" is level 2, while "#x" and "#######" are
// not headings.
int heading_level(std::string_view body) {
  int level = 0;
  while (level < static_cast<int>(body.size()) && body[level] == '#') ++level;
  if (level == 0 || level > 6) return 0;
  return level == static_cast<int>(body.size()) || body[level] == ' ' || body[level] == '\t' ? level : 0;
}

// Three or more of one of '-', '*' or '_', with spaces or tabs between allowed: "- - -" is a rule.
bool is_rule(std::string_view body) {
  if (body.empty() || (body[0] != '-' && body[0] != '*' && body[0] != '_')) return false;
  int count = 0;
  for (char c : body) {
    if (c == body[0]) ++count;
    else if (c != ' ' && c != '\t') return false;
  }
  return count >= 3;
}

struct Item {
  std::string_view marker;  // bullet, number or task
  std::string_view number;
  bool checked = false;
  std::string_view words;
};

// Bullets are '-', '*' or '+'. Numbers are one to nine digits followed by '.' or ')', so "12) x"
// has number "12)". A marker must be followed by space, tab or the end, so "-x" is not an item.
std::optional<Item> item_of(std::string_view body) {
  Item item;
  std::size_t after = 0;
  if (!body.empty() && (body[0] == '-' || body[0] == '*' || body[0] == '+')) {
    item.marker = "bullet";
    after = 1;
  } else {
    std::size_t digits = 0;
    while (digits < body.size() && digits < 10 && body[digits] >= '0' && body[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || digits >= body.size() || (body[digits] != '.' && body[digits] != ')')) return std::nullopt;
    item.marker = "number";
    item.number = body.substr(0, digits + 1);
    after = digits + 1;
  }
  if (after < body.size() && body[after] != ' ' && body[after] != '\t') return std::nullopt;
  if (after == body.size() && item.marker == "bullet") return std::nullopt;  // a lone "-" is not an empty item
  item.words = trim(body.substr(after));
  // A bullet becomes a task on "[ ]", "[x]" or "[X]" followed by space or the end. "- [x] done" is
  // a checked task with words "done".
  if (item.marker == "bullet" && item.words.size() >= 3 && item.words[0] == '[' && item.words[2] == ']' &&
      (item.words[1] == ' ' || item.words[1] == 'x' || item.words[1] == 'X') && (item.words.size() == 3 || item.words[3] == ' ')) {
    item.marker = "task";
    item.checked = item.words[1] != ' ';
    item.words = trim(item.words.substr(3));
  }
  return item;
}

// Drops one outer bar at each end (not an escaped last one) and splits on unescaped bars, turning
// "\|" into '|'. "| a | b\|c |" gives ["a", "b|c"]. There is always at least one cell.
std::vector<std::string> cells_of(std::string_view line) {
  std::string_view row = trim(line);
  if (!row.empty() && row.front() == '|') row.remove_prefix(1);
  if (!row.empty() && row.back() == '|' && (row.size() < 2 || row[row.size() - 2] != '\\')) row.remove_suffix(1);
  std::vector<std::string> cells(1);
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') cells.back() += row[++i];
    else if (row[i] == '|') cells.emplace_back();
    else cells.back() += row[i];
  }
  for (auto& cell : cells) cell = std::string(trim(cell));
  return cells;
}

// Only bars, colons, dashes and spaces, with at least one dash, and every cell dashes between
// optional colons. "|:--|--:|" passes. "|-| |" fails because its second cell is empty.
bool is_delimiter_row(std::string_view line) {
  const std::string_view row = trim(line);
  if (row.find('-') == std::string_view::npos || row.find_first_not_of("|:- \t") != std::string_view::npos) return false;
  for (const auto& cell : cells_of(row)) {
    std::string_view dashes = cell;
    if (!dashes.empty() && dashes.front() == ':') dashes.remove_prefix(1);
    if (!dashes.empty() && dashes.back() == ':') dashes.remove_suffix(1);
    if (dashes.empty() || dashes.find_first_not_of('-') != std::string_view::npos) return false;
  }
  return true;
}

// A line holding one picture and nothing else: ![alt](src).
std::optional<std::pair<std::string_view, std::string_view>> picture_of(std::string_view body) {
  // The first ']' must be the one before "](", and the source may hold no ')'. The source is cut
  // at its first space, so '![cat](a.png "Cat")' gives source "a.png".
  if (!body.starts_with("![") || body.back() != ')') return std::nullopt;
  const auto close = body.find("](");
  if (close == std::string_view::npos || body.find(']', 2) != close) return std::nullopt;
  std::string_view src = trim(body.substr(close + 2, body.size() - close - 3));
  if (src.find(')') != std::string_view::npos) return std::nullopt;
  src = src.substr(0, std::min(src.size(), src.find_first_of(" \t")));
  return std::pair{body.substr(2, close - 2), src};
}

bool opens_toggle(std::string_view body) {
  // "<details" then '>' or a space, ending in '>', with no other '<'. "<details open>" opens a
  // toggle; "<details><summary>x" does not.
  return starts_with_ci(body, "<details") && body.back() == '>' &&
         (body.size() == 9 || body[8] == ' ' || body[8] == '>') && body.find('<', 1) == std::string_view::npos;
}

enum class Kind { blank, fence, maths, heading, toc, rule, quote, toggle, toggle_end, table, picture, item, embed, text };

// A line holding only ![[Title]]: the note of that title shown in place (notes only).
std::optional<std::string_view> embed_of(std::string_view body) {
  // At least six characters, so the inside has one character or more; it may hold no bracket.
  // "![[Title|x]]" gives "Title".
  if (!body.starts_with("![[") || !body.ends_with("]]") || body.size() < 6) return std::nullopt;
  const std::string_view inside = body.substr(3, body.size() - 5);
  if (inside.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  const std::string_view title = trim(inside.substr(0, inside.find('|')));
  if (title.empty()) return std::nullopt;
  return title;
}

// Order decides between kinds. An embed beats a picture, a fence and "$$" beat everything below
// them, and a rule beats a bullet, so "* * *" is a rule. A line with a bar is a table only when
// the next line is a delimiter row.
Kind kind_of(const std::vector<std::string_view>& lines, std::size_t i, bool embeds = false) {
  const std::string_view body = indent_of(lines[i]).body;
  if (body.empty()) return Kind::blank;
  if (embeds && embed_of(body)) return Kind::embed;
  if (fence_of(body)) return Kind::fence;
  if (body.starts_with("$$")) return Kind::maths;
  if (heading_level(body) > 0) return Kind::heading;
  if (equals_ci(body, "[toc]")) return Kind::toc;
  if (is_rule(body)) return Kind::rule;
  if (body[0] == '>') return Kind::quote;
  if (opens_toggle(body)) return Kind::toggle;
  if (equals_ci(body, "</details>")) return Kind::toggle_end;
  if (body.find('|') != std::string_view::npos && i + 1 < lines.size() && is_delimiter_row(lines[i + 1])) return Kind::table;
  if (picture_of(body)) return Kind::picture;
  if (item_of(body)) return Kind::item;
  return Kind::text;
}

// Splits on '\n' and drops one '\r' from each line. The empty line after a final line end is
// dropped, and empty text still gives one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // the text's last line end
  return lines;
}

class BlockReader {
 public:
  // `contents` false: no heading list is gathered for a contents block.
  explicit BlockReader(std::string_view text, bool contents = true, bool embeds = false)
      : lines_(lines_of(text)), contents_(contents), embeds_(embeds) {}

  // Headings after the contents block also end up in it, because its list is filled only once all
  // lines are read.
  Json read() {
    std::size_t i = properties();
    while (i < lines_.size()) i = one(i);
    if (toc_) out_[*toc_]["headings"] = std::move(headings_);
    return std::move(out_);
  }

  // Hands each block over as soon as it is read and keeps none, so memory stays that of one block.
  template <typename Use>
  void each(Use&& use) {
    auto hand_over = [&] {
      for (const auto& block : out_) use(block);
      out_ = Json::array();
    };
    std::size_t i = properties();
    hand_over();
    while (i < lines_.size()) {
      i = one(i);
      hand_over();
    }
  }

 private:
  Json& push(std::string_view kind, std::size_t line) {
    // Remembered so that a run of blank lines gives a single blank block.
    last_blank_ = kind == "blank";
    out_.push_back({{"kind", kind}, {"line", line}});
    return out_.back();
  }

  // Properties: "key: value" lines between two "---" lines at the very start.
  std::size_t properties() {
    if (lines_.empty() || trim(lines_[0]) != "---") return 0;
    Json items = Json::array();
    for (std::size_t i = 1; i < lines_.size(); ++i) {
      const std::string_view line = trim(lines_[i]);
      if (line == "---" || line == "...") {
        push("properties", 0)["items"] = std::move(items);
        return i + 1;
      }
      if (line.empty()) continue;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return 0;
      items.push_back({{"key", trim(line.substr(0, colon))}, {"value", trim(line.substr(colon + 1))}});
    }
    return 0;
  }

  // Reads the block starting at line `i`; returns the line after it.
  std::size_t one(std::size_t i) {
    const Indented line = indent_of(lines_[i]);
    const std::string_view body = line.body;
    // A table cut at kTableRows goes on here as a headerless block, before the line's own kind is
    // looked at.
    if (open_table_ > 0) return table(i, false);  // only set while the next line goes on with it
    const Kind kind = kind_of(lines_, i, embeds_);
    // Any line but an item or a blank at column 0 ends every open list, while indented text leaves
    // them open.
    if (kind != Kind::item && kind != Kind::blank && line.columns == 0) list_.clear();
    switch (kind) {
      case Kind::blank:
        if (!last_blank_) push("blank", i);
        return i + 1;
      case Kind::fence: return code(i, line);
      case Kind::maths: return maths(i, body);
      case Kind::heading: {
        const int level = heading_level(body);
        // Closing hashes go only when a space stands before them. "## Title ##" gives "Title", "##
        // C#" keeps "C#", and "## ###" is an empty heading.
        std::string_view words = trim(body.substr(static_cast<std::size_t>(level)));
        const auto hashes = words.find_last_not_of('#');
        if (hashes == std::string_view::npos) words = {};
        else if (hashes + 1 < words.size() && (words[hashes] == ' ' || words[hashes] == '\t')) words = trim(words.substr(0, hashes));
        heading(i, level, words);
        return i + 1;
      }
      case Kind::toc:
        // A second contents line becomes plain text.
        if (toc_) return paragraph(i);  // one contents list: each would copy every heading
        toc_ = out_.size();
        push("toc", i)["headings"] = Json::array();
        return i + 1;
      case Kind::rule: push("rule", i); return i + 1;
      case Kind::quote: quote(i, body); return i + 1;
      case Kind::toggle: return toggle(i, body);
      case Kind::toggle_end: return i + 1;
      case Kind::table: return table(i, true);
      case Kind::picture: {
        const auto picture = picture_of(body);
        Json& block = push("image", i);
        block["alt"] = picture->first;
        block["src"] = picture->second;
        return i + 1;
      }
      case Kind::item: {
        while (!list_.empty() && list_.back() >= line.columns) list_.pop_back();
        const int depth = static_cast<int>(list_.size());
        if (depth < kMaxDepth) list_.push_back(line.columns);
        item(i, *item_of(body), depth, 0);
        return i + 1;
      }
      case Kind::embed: push("embed", i)["target"] = *embed_of(body); return i + 1;
      case Kind::text: return paragraph(i);
    }
    return i + 1;
  }

  void heading(std::size_t i, int level, std::string_view words) {
    Json& block = push("heading", i);
    block["level"] = level;
    block["spans"] = spans(words);
    // The contents list gets the heading's plain text and its line.
    if (contents_) headings_.push_back({{"level", level}, {"title", spans_text(block["spans"])}, {"line", i}});
  }

  void item(std::size_t i, const Item& item, int depth, int quote) {
    Json& block = push("item", i);
    block["depth"] = depth;
    block["quote"] = quote;
    block["marker"] = item.marker;
    if (!item.number.empty()) block["number"] = item.number;
    if (item.marker == "task") block["checked"] = item.checked;
    block["spans"] = spans(item.words);
  }

  // Each code line loses up to as many leading spaces as the fence was indented. An unclosed fence
  // takes every line to the end of the text.
  std::size_t code(std::size_t i, const Indented& line) {
    const Fence fence = *fence_of(line.body);
    std::string text;
    std::size_t j = i + 1;
    for (; j < lines_.size() && !closes(fence, lines_[j]); ++j) {
      std::string_view code_line = lines_[j];
      for (int strip = 0; strip < line.columns && !code_line.empty() && code_line[0] == ' '; ++strip) code_line.remove_prefix(1);
      if (j > i + 1) text += '\n';
      text += code_line;
    }
    Json& block = push("code", i);
    // The language is the info string up to a space, tab or '{': "cpp {.x}" gives "cpp".
    block["language"] = fence.info.substr(0, std::min(fence.info.size(), fence.info.find_first_of(" \t{")));
    block["text"] = std::move(text);
    block["spans"] = Json::array();
    return std::min(j + 1, lines_.size());
  }

  // $$ ... $$ on one line, or from a line starting "$$" to one ending "$$".
  std::size_t maths(std::size_t i, std::string_view body) {
    std::string text;
    std::string_view first = body.substr(2);
    std::size_t j = i;
    if (first.size() >= 2 && first.ends_with("$$")) {
      text = trim(first.substr(0, first.size() - 2));
    } else {
      text = trim(first);
      for (j = i + 1; j < lines_.size(); ++j) {
        std::string_view part = trim(lines_[j]);
        const bool last = part.ends_with("$$");
        if (last) part = trim(part.substr(0, part.size() - 2));
        if (!part.empty()) text += (text.empty() ? "" : "\n") + std::string(part);
        if (last) break;
      }
    }
    push("maths", i)["text"] = std::move(text);
    return std::min(j + 1, lines_.size());
  }

  // One quote line: its depth is the number of '>' before the words. A "[!kind]" first line is a callout,
  // "+" or "-" after it makes it foldable, open or closed.
  void quote(std::size_t i, std::string_view body) {
    int depth = 0;
    std::size_t at = 0;
    while (at < body.size() && body[at] == '>') {
      ++depth;
      ++at;
      while (at < body.size() && (body[at] == ' ' || body[at] == '\t') && at + 1 < body.size() && body[at + 1] == '>') ++at;
      if (at < body.size() && body[at] == ' ') ++at;
    }
    depth = std::min(depth, kMaxDepth);
    const Indented inner = indent_of(body.substr(at));
    // A list item inside a quote becomes an item block carrying the quote depth. Its own depth is
    // half its inner indent, capped. A rule such as "- - -" stays a quote.
    if (auto item = item_of(inner.body); item && !is_rule(inner.body)) {
      this->item(i, *item, std::min(inner.columns / 2, kMaxDepth), depth);
      return;
    }
    std::string_view words = inner.body;
    Json& block = push("quote", i);
    block["depth"] = depth;
    if (words.starts_with("[!")) {
      const auto close = words.find(']');
      // "[!note]+ Title" gives callout "note", fold "open" and words "Title". "[!]" has an empty
      // kind and stays plain words.
      if (close != std::string_view::npos && close > 2) {
        block["callout"] = words.substr(2, close - 2);
        words.remove_prefix(close + 1);
        if (!words.empty() && (words[0] == '+' || words[0] == '-')) {
          block["fold"] = words[0] == '+' ? "open" : "closed";
          words.remove_prefix(1);
        }
        words = trim(words);
      }
    }
    block["spans"] = spans(words);
  }

  // <details> with an optional <summary>Title</summary> on the next line: a toggle; the lines up to
  // </details> read as usual.
  std::size_t toggle(std::size_t i, std::string_view body) {
    std::string_view title;
    std::size_t next = i + 1;
    if (next < lines_.size()) {
      const std::string_view summary = trim(lines_[next]);
      // 19 is the length of both tags together, so the title is what stands between them. Without
      // a summary line the toggle has no title and the next line is read as usual.
      if (starts_with_ci(summary, "<summary>") && ends_with_ci(summary, "</summary>") && summary.size() >= 19) {
        title = summary.substr(9, summary.size() - 19);
        ++next;
      }
    }
    Json& block = push("toggle", i);
    // Open when " open" appears anywhere on the opening line.
    block["open"] = body.find(" open") != std::string_view::npos;
    block["spans"] = spans(trim(title));
    return next;
  }

  // A table's rows up to a blank line or a line without a bar. A long table comes as several blocks of
  // at most kTableRows rows (the first with the header), so no one block grows with the text.
  std::size_t table(std::size_t i, bool header) {
    // Columns come from the header, capped at 64, and every row is padded with empty cells or cut
    // to that count. Each row keeps its spans, its raw cell texts and its source line.
    const std::size_t columns = header ? std::min(cells_of(lines_[i]).size(), kMaxColumns) : open_table_;
    Json rows = Json::array(), cells = Json::array(), lines = Json::array();
    std::size_t j = i;
    auto row = [&](std::size_t at) {
      auto texts = cells_of(lines_[at]);
      texts.resize(columns);
      Json spans_row = Json::array();
      for (const auto& text : texts) spans_row.push_back(spans(text));
      rows.push_back(std::move(spans_row));
      cells.push_back(std::move(texts));
      lines.push_back(at);
    };
    if (header) {
      row(i);
      // Skips the delimiter row under the header.
      j = i + 2;
    }
    for (; j < lines_.size() && rows.size() < kTableRows && continues_table(j); ++j) row(j);
    // With 2500 body rows the blocks hold 1000 rows (header and 999), then 1000, then 501.
    // open_table_ holds the column count while lines remain.
    open_table_ = j < lines_.size() && continues_table(j) ? columns : 0;
    Json& block = push("table", i);
    block["rows"] = std::move(rows);
    block["cells"] = std::move(cells);
    block["lines"] = std::move(lines);
    return j;
  }

  bool continues_table(std::size_t i) const {
    return !trim(lines_[i]).empty() && lines_[i].find('|') != std::string_view::npos;
  }

  // Lines of text up to a blank line or another block, read as one paragraph; a "===" or "---" line
  // right under them makes them a heading instead.
  std::size_t paragraph(std::size_t i) {
    std::string words(trim(lines_[i]));
    std::size_t j = i + 1;
    for (; j < lines_.size(); ++j) {
      const std::string_view next = trim(lines_[j]);
      const bool equals = !next.empty() && next.find_first_not_of('=') == std::string_view::npos;
      const bool dashes = next.size() >= 2 && next.find_first_not_of('-') == std::string_view::npos;
      if (equals || dashes) {
        heading(i, equals ? 1 : 2, words);
        return j + 1;
      }
      // Any line that starts another kind of block ends the paragraph.
      if (kind_of(lines_, j, embeds_) != Kind::text) break;
      words += ' ';
      words += next;
    }
    push("text", i)["spans"] = spans(words);
    return j;
  }

  std::vector<std::string_view> lines_;
  bool contents_;
  bool embeds_;
  Json out_ = Json::array();
  Json headings_ = Json::array();
  std::optional<std::size_t> toc_;
  std::size_t open_table_ = 0;  // the columns of a table cut at kTableRows that goes on
  bool last_blank_ = false;
  std::vector<int> list_;  // the indents of the list items still open
};

}  // namespace

// Inline spans with links read.
Json spans(std::string_view text) { return InlineReader(text, true).read(); }

// Blocks with a contents list gathered.
Json blocks(std::string_view text, bool embeds) { return BlockReader(text, true, embeds).read(); }

std::string plain(std::string_view text) {
  std::string out;
  auto line = [&](std::string_view words) {
    if (!out.empty()) out += '\n';
    out += words;
  };
  // Streams the blocks with no contents list. Blanks and rules give empty lines, items are
  // indented two spaces per depth with a box, number or bullet, and table cells are joined by
  // tabs. Contents and embed blocks give nothing.
  BlockReader(text, false).each([&](const Json& block) {
    const std::string& kind = block["kind"].get_ref<const std::string&>();
    if (kind == "heading" || kind == "text" || kind == "toggle") {
      line(spans_text(block["spans"]));
    } else if (kind == "quote") {
      std::string words = spans_text(block["spans"]);
      // A callout with no words shows its kind instead.
      line(words.empty() && block.contains("callout") ? block["callout"].get<std::string>() : words);
    } else if (kind == "item") {
      std::string marker(2 * static_cast<std::size_t>(block["depth"].get<int>()), ' ');
      if (block["marker"] == "task") marker += block["checked"] == true ? "\u2611 " : "\u2610 ";
      else if (block["marker"] == "number") marker += block["number"].get<std::string>() + " ";
      else marker += "\u2022 ";
      line(marker + spans_text(block["spans"]));
    } else if (kind == "code" || kind == "maths") {
      line(block["text"].get_ref<const std::string&>());
    } else if (kind == "image") {
      if (!block["alt"].get_ref<const std::string&>().empty()) line(block["alt"].get_ref<const std::string&>());
    } else if (kind == "table") {
      for (const auto& row : block["rows"]) {
        std::string cells;
        for (const auto& cell : row) cells += (cells.empty() ? "" : "\t") + spans_text(cell);
        line(cells);
      }
    } else if (kind == "properties") {
      for (const auto& item : block["items"]) line(item["key"].get<std::string>() + ": " + item["value"].get<std::string>());
    } else if (kind == "blank" || kind == "rule") {
      line("");
    }
  });
  return out;
}

std::string_view preview_part(std::string_view text, bool& cut) {
  std::size_t end = 0;
  // Takes whole lines, up to kPreviewLines of them, and stops before the first line whose end
  // would pass kPreviewBytes.
  for (std::size_t lines = 0; end < text.size() && lines < kPreviewLines; ++lines) {
    const auto next = text.find('\n', end);
    if (next == std::string_view::npos) {
      end = text.size();
      break;
    }
    if (next + 1 > kPreviewBytes) break;
    end = next + 1;
  }
  if (end == 0 && !text.empty()) {  // one long first line: cut it, but never inside a character
    end = std::min(text.size(), kPreviewBytes);
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  // The last line has no line end, so it can carry `end` past the cap. It is cut there, stepping
  // back off UTF-8 continuation bytes.
  if (end > kPreviewBytes) {  // a last line without a line end, past the cap
    end = kPreviewBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  // True when any of the text was left out.
  cut = end < text.size();
  return text.substr(0, end);
}

namespace {

// The text of a text clip; nothing for other clips and unknown ids.
Result<std::optional<std::string>> clip_text(Context& context, const Json& params) {
  // A store error fails the call. A missing clip or a non-text clip gives no text.
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto found = clips::find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->kind != ClipKind::text) return std::nullopt;
  return std::move((*found)->text);
}

}  // namespace

Result<Json> handle_markdown_preview(Context& context, const Json& params) {
  auto text = clip_text(context, params);
  if (!text) return std::unexpected(text.error());
  // Not a text clip: the answer is null, not an error.
  if (!*text) return nullptr;
  bool cut = false;
  const std::string_view part = preview_part(**text, cut);
  // Only the preview part is read into blocks, so a long clip costs no more than its preview.
  return Json{{"blocks", blocks(part)}, {"truncated", cut}};
}

Result<Json> handle_markdown_plain(Context& context, const Json& params) {
  auto text = clip_text(context, params);
  if (!text) return std::unexpected(text.error());
  if (!*text) return nullptr;
  // Unlike the preview, the whole text is read, block by block.
  return plain(**text);
}

}  // namespace qm::host_side::markdown
