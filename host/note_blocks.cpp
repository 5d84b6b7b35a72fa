// Fences a note gives meaning to, embeds, links and the exported page. Nothing here recurses on what the
// text asks for but embeds, which stop at kMaxEmbedDepth notes and kMaxEmbeds a reading.
#include "note_blocks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "backup_archive.h"
#include "clip_text.h"
#include "diagrams.h"
#include "markdown.h"

namespace qm::host_side::note_blocks {

namespace {

// One reading shows at most this many embedded notes, however they nest.
constexpr int kMaxEmbeds = 50;
// chart_point drops any further items once a chart holds 100 points.
constexpr std::size_t kMaxChartPoints = 100;
// Once a form has 40 fields, later "- " or "* " lines are skipped entirely; they do not become
// intro lines either.
constexpr std::size_t kMaxFormFields = 40;

// Only ASCII space, tab, carriage return and newline count, so other Unicode spaces survive
// trimming.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the caller's buffer, so that text must outlive the result.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Only A–Z are changed; bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits on '\n' only, so a '\r' stays at the end of its line until trimmed. Because the loop runs
// while start <= size, a trailing newline yields a final empty line: "a\nb\n" gives "a", "b" and
// "". Empty text gives one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// "key: value" with a key of letters only; nothing otherwise.
std::optional<std::pair<std::string, std::string_view>> key_value(std::string_view line) {
  // The line is trimmed first and split at its first colon. "Title: Hi" gives ("title", "Hi"),
  // "time: 10:30" keeps "10:30" as the value, and "my key: x" gives nothing because of the space
  // in the key.
  line = trim(line);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view key = line.substr(0, colon);
  if (!std::ranges::all_of(key, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) return std::nullopt;
  return std::pair{lower_ascii(key), trim(line.substr(colon + 1))};
}

// Items are trimmed and empty ones dropped: "a,,b," gives "a" and "b". Setting end to the size on
// the last item lets start pass the size and end the loop.
std::vector<std::string> split_list(std::string_view text, char by) {
  std::vector<std::string> items;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find(by, start);
    if (end == std::string_view::npos) end = text.size();
    const auto item = trim(text.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

// Accepts exactly '#' followed by six lowercase hex digits. "#FFFFFF" or "#fff" is ignored and the
// default colour kept.
bool is_colour(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 7 && text[0] == '#' &&
         std::ranges::all_of(text.substr(1), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One trailing '%' is ignored and the whole remaining text must parse: "42%" gives 42 and "1e3"
// gives 1000. "12 apples", a leading '+', "inf" and "nan" give nothing.
std::optional<double> number_of(std::string_view text) {
  text = trim(text);
  if (text.ends_with('%')) text.remove_suffix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string number_text(double value) {
  char buffer[32];
  // Up to ten significant digits with trailing zeros dropped: 2.50 becomes "2.5" and 120 becomes
  // "120".
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

// ---- code colouring

// Longer code is shown uncoloured: colouring it would cost more than it helps.
constexpr std::size_t kMaxColouredBytes = 100 * 1024;
// add stops recording after 10000 spans, while scanning carries on to the end of the text.
constexpr std::size_t kMaxCodeSpans = 10000;

// One list serves every language. Outside SQL it is matched against the word as written, so "If"
// or "RETURN" is not coloured there.
constexpr std::string_view kKeywords[] = {
    "and", "as", "async", "await", "break", "case", "catch", "class", "const", "continue", "def", "default", "defer",
    "delete", "do", "elif", "else", "end", "enum", "except", "export", "extends", "false", "finally", "fn", "for",
    "from", "func", "function", "go", "if", "impl", "import", "in", "interface", "is", "lambda", "let", "local",
    "match", "mod", "module", "mut", "new", "nil", "none", "not", "null", "of", "or", "package", "pass", "private",
    "protected", "pub", "public", "raise", "return", "select", "self", "static", "struct", "switch", "then", "this",
    "throw", "trait", "true", "try", "type", "use", "var", "void", "where", "while", "with", "yield",
    // SQL
    "by", "create", "from", "group", "insert", "into", "join", "limit", "on", "order", "set", "table", "update",
    "values"};

// Every byte at or above 0x80 counts as a word byte, so a UTF-8 letter never splits a word or a
// number.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// What a language writes comments with, and whether its keys are colour of their own.
struct Syntax {
  bool hash = false, slashes = true, block = true, dashes = false, markup = false, keys = false;
};

Syntax syntax_of(const std::string& language) {
  static constexpr std::string_view kHash[] = {"python", "py", "sh", "bash", "shell", "zsh", "fish", "yaml", "yml",
                                               "toml", "ruby", "rb", "r", "perl", "make", "makefile", "dockerfile",
                                               "conf", "ini", "nix", "elixir", "ex", "powershell", "ps1"};
  Syntax syntax;
  if (std::ranges::find(kHash, language) != std::end(kHash)) {
    syntax.hash = true;
    syntax.slashes = syntax.block = false;
  }
  if (language == "sql" || language == "lua" || language == "haskell" || language == "hs") {
    syntax.dashes = true;
    syntax.slashes = false;
  }
  if (language == "html" || language == "xml" || language == "svg" || language == "markdown" || language == "md") {
    syntax.markup = true;
    syntax.slashes = syntax.block = false;
  }
  syntax.keys = language == "json" || language == "yaml" || language == "yml" || language == "toml" ||
                language == "ini" || language == "jsonc";
  return syntax;
}

// Code spans of a code block: offsets count UTF-16 units, as the page's strings do.
Json code_spans(std::string_view text, const std::string& language) {
  Json spans = Json::array();
  // Text over 100 KiB gets an empty span list, so the page shows it plain.
  if (text.size() > kMaxColouredBytes) return spans;
  // unit[i] is the UTF-16 offset of byte i. A lead byte adds 1, a four-byte lead (≥ 0xF0) adds 2
  // for its surrogate pair, and a continuation byte adds 0. For "é!" (C3 A9 21) unit is 0, 1, 1,
  // 2, so '!' starts at unit 1.
  std::vector<std::uint32_t> unit(text.size() + 1, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool lead = (byte & 0xC0) != 0x80;
    unit[i + 1] = unit[i] + (lead ? (byte >= 0xF0 ? 2 : 1) : 0);
  }
  const Syntax syntax = syntax_of(language);
  const bool sql = language == "sql";
  // Empty ranges are skipped, and both ends are converted to UTF-16 units here.
  auto add = [&](std::size_t start, std::size_t end, const char* tone) {
    if (spans.size() < kMaxCodeSpans && end > start) spans.push_back({{"start", unit[start]}, {"end", unit[end]}, {"tone", tone}});
  };
  auto line_end = [&](std::size_t from) {
    const auto end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
  };
  const std::size_t n = text.size();
  bool line_start = true;
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    const bool first = line_start;
    // line_start stays true only across spaces and tabs after a newline. `first` keeps its value
    // from before this character, so a key must be the line's first word after indentation.
    line_start = c == '\n' || (line_start && (c == ' ' || c == '\t'));
    auto starts = [&](std::string_view word) { return text.substr(i).starts_with(word); };
    if ((syntax.slashes && starts("//")) || (syntax.hash && c == '#') || (syntax.dashes && starts("--"))) {
      // A line comment runs up to the newline but does not include it.
      const std::size_t end = line_end(i);
      add(i, end, "comment");
      i = end;
    } else if ((syntax.block && starts("/*")) || (syntax.markup && starts("<!--"))) {
      const std::string_view close = syntax.markup && starts("<!--") ? "-->" : "*/";
      const auto found = text.find(close, i + 2);
      // An unclosed block comment colours the rest of the text.
      const std::size_t end = found == std::string_view::npos ? n : found + close.size();
      add(i, end, "comment");
      i = end;
    } else if (c == '"' || c == '\'' || (c == '`' && !syntax.markup)) {
      std::size_t j = i + 1;
      while (j < n && text[j] != c && text[j] != '\n') j += text[j] == '\\' && j + 1 < n ? 2 : 1;
      const std::size_t end = std::min(n, j + 1);
      std::size_t after = end;
      while (after < n && (text[after] == ' ' || text[after] == '\t')) ++after;
      // In key languages, a quoted string followed by optional blanks and ':' is a key, as in
      // "name": 1 in JSON.
      add(i, end, syntax.keys && after < n && text[after] == ':' ? "key" : "string");
      i = end;
    } else if (c >= '0' && c <= '9' && (i == 0 || !is_word_char(text[i - 1]))) {
      std::size_t j = i + 1;
      while (j < n && (is_word_char(text[j]) || (text[j] == '.' && j + 1 < n && text[j + 1] >= '0' && text[j + 1] <= '9'))) ++j;
      add(i, j, "number");
      i = j;
    } else if (is_word_char(c)) {
      std::size_t j = i + 1;
      while (j < n && (is_word_char(text[j]) || (syntax.keys && text[j] == '-'))) ++j;
      // SQL words are lowercased so that "SELECT" or "From" matches the list.
      const std::string word = sql ? lower_ascii(text.substr(i, j - i)) : std::string(text.substr(i, j - i));
      std::size_t after = j;
      while (after < n && (text[after] == ' ' || text[after] == '\t')) ++after;
      // A line-leading word followed by ':' or '=' is a key, as in "port = 80" in TOML or "name:"
      // in YAML.
      if (syntax.keys && first && after < n && (text[after] == ':' || text[after] == '=')) add(i, j, "key");
      else if (std::ranges::find(kKeywords, word) != std::end(kKeywords)) add(i, j, "keyword");
      i = j;
    } else {
      // Any other byte (punctuation, spaces) gets no span.
      ++i;
    }
  }
  return spans;
}

// ---- embeds

struct Reading {
  // Both members are references, so the colours and the lookup must outlive the reading. embeds
  // counts expanded embeds across the whole reading, nested ones included.
  const Colors& colors;
  const Lookup& lookup;
  int embeds = 0;
};

// Walks the blocks in place, decorating each code block by language and expanding each embed
// recursively. chain holds the ids of the notes currently being shown, outermost first. Because an
// id is pushed before recursing and popped after, only an ancestor is refused; siblings may embed
// the same note.
void fill(Json& blocks, Reading& reading, std::vector<std::string>& chain, int depth) {
  for (auto& block : blocks) {
    const auto& kind = block["kind"].get_ref<const std::string&>();
    if (kind == "code") {
      // Lowercased so that "Chart" or "MERMAID" still selects its kind.
      const std::string language = lower_ascii(block["language"].get_ref<const std::string&>());
      const auto& text = block["text"].get_ref<const std::string&>();
      if (language == "form") {
        // A form with no fields leaves the block with neither a form nor coloured spans.
        if (auto form = form_of(text)) block["form"] = std::move(*form);
      } else if (language == "button") {
        block["button"] = button_of(text).title;
      } else if (language == "chart") {
        if (auto picture = chart_picture(text, reading.colors)) block["picture"] = std::move(*picture);
      } else if (auto drawn = language == "mermaid" ? diagrams::mermaid_picture(text, reading.colors) : std::nullopt) {
        block["picture"] = std::move(*drawn);  // the diagrams' own reader and layout
      } else {
        block["spans"] = code_spans(text, language);
      }
      continue;
    }
    if (kind != "embed") continue;
    // Every field is reset first, so each embed block carries the same keys whichever check below
    // stops it.
    const std::string target = block["target"].get<std::string>();
    block["title"] = target;
    block["id"] = nullptr;
    block["message"] = nullptr;
    block["blocks"] = Json::array();
    // read starts depth at 1 and each nested level adds 1.
    if (depth > kMaxEmbedDepth) {
      block["message"] = "Embeds show at most three notes deep.";
      continue;
    }
    // Once 50 embeds have been expanded anywhere in this reading, every later embed gets only this
    // message.
    if (reading.embeds >= kMaxEmbeds) {
      block["message"] = "This note embeds more notes than one page shows.";
      continue;
    }
    auto found = reading.lookup(target);
    if (!found) {
      block["message"] = "There is no note with this title.";
      continue;
    }
    // The found note's own title replaces the text the embed was written with.
    block["title"] = found->title;
    block["id"] = found->id;
    // Refuses a note that is already an ancestor, so a note embedding itself, or A → B → A, stops
    // here instead of looping.
    if (std::ranges::find(chain, found->id) != chain.end()) {
      block["message"] = "This note is already shown above, so it is not shown again here.";
      continue;
    }
    // Only embeds that are actually expanded count toward the limit.
    ++reading.embeds;
    Json inner = markdown::blocks(found->content, true);
    chain.push_back(found->id);
    fill(inner, reading, chain, depth + 1);
    chain.pop_back();
    block["blocks"] = std::move(inner);
  }
}

// Collects each span's "note" string in order of first appearance. Duplicates are judged by their
// fold() form, and the first spelling is kept.
void add_targets(const Json& spans, std::vector<std::string>& targets, std::vector<std::string>& seen) {
  for (const auto& span : spans) {
    auto note = span.find("note");
    if (note == span.end() || !note->is_string()) continue;
    std::string folded = fold(note->get_ref<const std::string&>());
    if (std::ranges::find(seen, folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    targets.push_back(note->get<std::string>());
  }
}

// ---- chart

struct Chart {
  // Any type other than "line" draws bars.
  std::string type = "bar";
  std::string title;
  std::vector<std::pair<std::string, double>> points;
};

// Splits at the last space, tab, ':' or '='. "Apples: 12" gives ("Apples", 12), "Q1 = 40%" gives
// ("Q1", 40), and "7" gives an unlabelled 7. "Q1 x" is dropped because "x" is not a number.
void chart_point(Chart& chart, std::string_view item) {
  item = trim(item);
  if (item.empty() || chart.points.size() >= kMaxChartPoints) return;
  auto split = item.find_last_of(" \t:=");
  if (split == std::string_view::npos) {
    if (auto value = number_of(item)) chart.points.emplace_back("", *value);
    return;
  }
  auto value = number_of(item.substr(split + 1));
  if (!value) return;
  std::string_view label = trim(item.substr(0, split));
  while (!label.empty() && (label.back() == ':' || label.back() == '=')) label = trim(label.substr(0, label.size() - 1));
  chart.points.emplace_back(std::string(label), *value);
}

Chart chart_of(std::string_view text) {
  Chart chart;
  for (std::string_view line : lines_of(text)) {
    line = trim(line);
    if (line.empty()) continue;
    // A key line sets the type or title only when its value is not a number, so "Sales: 10" is
    // still a point. Other keys, such as "colour: red", are ignored.
    if (auto pair = key_value(line); pair && !number_of(pair->second)) {
      if (pair->first == "type") chart.type = lower_ascii(pair->second);
      else if (pair->first == "title") chart.title = pair->second;
      continue;
    }
    // For a table row such as "| Jan | 5 |", the first two cells give the label and value. A
    // header row is dropped because its second cell is not a number.
    if (line.front() == '|') {
      auto cells = split_list(line, '|');
      if (cells.size() >= 2)
        if (auto value = number_of(cells[1])) chart.points.emplace_back(cells[0], *value);
      continue;
    }
    // Other lines may list several comma-separated points, as in "a 1, b 2".
    for (const auto& item : split_list(line, ',')) chart_point(chart, item);
  }
  return chart;
}

}  // namespace

// Escaping works byte by byte, so UTF-8 passes through unchanged. Control bytes other than newline
// and tab, '\r' among them, become a space.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters are not allowed in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') out += ' ';
        else out += c;
    }
  }
  return out;
}

Colors colors_of(const Json& params) {
  Colors colors;
  // A missing or non-object "colors" leaves the default colours.
  const Json* given = params.is_object() && params.contains("colors") ? &params["colors"] : nullptr;
  if (given == nullptr || !given->is_object()) return colors;
  colors.dark = given->value("dark", false) == true;
  // "dark": true swaps in the whole dark palette first. The valid per-member overrides below are
  // then applied on top of it, whichever palette was chosen.
  if (colors.dark) colors = Colors{"#58a6ff", "#0d1117", "#e6edf3", "#9198a1", "#3d444d", "#0d1117", true};
  const std::pair<const char*, std::string Colors::*> members[] = {
      {"accent", &Colors::accent},     {"canvas", &Colors::canvas},     {"text", &Colors::text},
      {"secondary", &Colors::secondary}, {"hairline", &Colors::hairline}, {"backdrop", &Colors::backdrop}};
  // A member given with an invalid colour keeps its current value.
  for (const auto& [name, member] : members) {
    auto found = given->find(name);
    if (found != given->end() && is_colour(*found)) colors.*member = found->get<std::string>();
  }
  return colors;
}

// chain is taken by value, so the caller's list is left unchanged. Passing ids such as the note's
// own id stops that note from being embedded inside itself.
Json read(std::string_view content, const Colors& colors, const Lookup& lookup, std::vector<std::string> chain) {
  Json blocks = markdown::blocks(content, true);
  Reading reading{colors, lookup};
  fill(blocks, reading, chain, 1);
  return blocks;
}

// Only top-level blocks are scanned, so links inside expanded embeds are not collected. An embed
// adds its target, a table adds its cells, and any other non-code block adds its spans.
std::vector<std::string> link_targets(const Json& blocks) {
  std::vector<std::string> targets, seen;
  for (const auto& block : blocks) {
    const auto& kind = block["kind"].get_ref<const std::string&>();
    if (kind == "embed") {
      // The target is wrapped as a one-span array so that it passes through the same duplicate
      // check.
      Json span = Json::array({{{"text", ""}, {"note", block["target"]}}});
      add_targets(span, targets, seen);
    } else if (kind == "table") {
      for (const auto& row : block["rows"])
        for (const auto& cell : row) add_targets(cell, targets, seen);
    } else if (block.contains("spans") && kind != "code") {
      add_targets(block["spans"], targets, seen);
    }
  }
  return targets;
}

// title: / intro: lines, "- Label*: kind (option, option)" fields; any other line is intro.
std::optional<Json> form_of(std::string_view text) {
  static constexpr std::string_view kKinds[] = {"text", "long", "email", "number", "date", "choice",
                                                "multi", "checkbox", "rating", "url", "phone"};
  Json form{{"title", ""}, {"intro", Json::array()}, {"fields", Json::array()}};
  for (std::string_view line : lines_of(text)) {
    line = trim(line);
    if (line.empty()) continue;
    // A field line such as "- Size*: choice (S, M, L)" becomes a required "choice" field with
    // three options. "- Name" without a colon becomes an optional text field.
    if (line.starts_with("- ") || line.starts_with("* ")) {
      if (form["fields"].size() >= kMaxFormFields) continue;
      std::string_view body = trim(line.substr(2));
      const auto colon = body.find(':');
      std::string_view label = trim(body.substr(0, colon));
      std::string_view kind_text = colon == std::string_view::npos ? std::string_view("text") : trim(body.substr(colon + 1));
      bool required = false;
      if (label.ends_with('*')) {
        required = true;
        label = trim(label.substr(0, label.size() - 1));
      }
      // A line that is only "- *" or has an empty label adds no field.
      if (label.empty()) continue;
      Json options = Json::array();
      if (auto open = kind_text.find('('); open != std::string_view::npos) {
        const auto close = kind_text.rfind(')');
        // A missing or misplaced ')' takes everything after '(' as options.
        const auto inside = kind_text.substr(open + 1, close == std::string_view::npos || close < open ? std::string_view::npos : close - open - 1);
        for (auto& option : split_list(inside, ',')) options.push_back(std::move(option));
        kind_text = trim(kind_text.substr(0, open));
      }
      std::string kind = lower_ascii(kind_text);
      // An unknown kind becomes "text" instead of rejecting the field.
      if (std::ranges::find(kKinds, kind) == std::end(kKinds)) kind = "text";
      form["fields"].push_back({{"label", label}, {"kind", kind}, {"options", options}, {"required", required}});
      continue;
    }
    // Key lines other than title and intro, such as "note: x", fall through and become intro lines
    // whole.
    if (auto pair = key_value(line)) {
      if (pair->first == "title") {
        form["title"] = pair->second;
        continue;
      }
      if (pair->first == "intro") {
        form["intro"].push_back(pair->second);
        continue;
      }
    }
    form["intro"].push_back(line);
  }
  // Text with no fields is not a form.
  if (form["fields"].empty()) return std::nullopt;
  return form;
}

// Lines are read in order, so a later key overrides an earlier one. Unknown keys are ignored, and
// an empty title keeps the previous one.
Button button_of(std::string_view text) {
  Button button;
  for (std::string_view line : lines_of(text)) {
    auto pair = key_value(line);
    if (!pair) continue;
    if (pair->first == "title" && !pair->second.empty()) button.title = pair->second;
    else if (pair->first == "action") {
      const std::string action = lower_ascii(pair->second);
      // The action is matched in any case, and "cleardone" is stored as "clearDone". Any other
      // action leaves the previous value.
      if (action == "append" || action == "insert" || action == "cleardone")
        button.action = action == "cleardone" ? "clearDone" : action;
    } else if (pair->first == "text") {
      // "\n" in the text is a line end, so one line can add several.
      std::string out;
      // Only a backslash followed by 'n' becomes a newline; every other backslash is kept as
      // written.
      for (std::size_t i = 0; i < pair->second.size(); ++i) {
        if (pair->second[i] == '\\' && i + 1 < pair->second.size() && pair->second[i + 1] == 'n') {
          out += '\n';
          ++i;
        } else {
          out += pair->second[i];
        }
      }
      button.text = std::move(out);
    }
  }
  return button;
}

std::optional<std::string> chart_picture(std::string_view text, const Colors& colors) {
  const Chart chart = chart_of(text);
  if (chart.points.empty()) return std::nullopt;
  constexpr double kWidth = 640, kHeight = 320, kLeft = 48, kRight = 16, kBottom = 40;
  const double top = chart.title.empty() ? 20 : 48;
  // high and low start at 0, so the scale always includes zero and bars grow from a zero line.
  double high = 0, low = 0;
  for (const auto& [label, value] : chart.points) {
    high = std::max(high, value);
    low = std::min(low, value);
  }
  // high equals low only when every value is 0; widening the range by 1 avoids dividing by zero in
  // y_of.
  if (high == low) high = low + 1;
  const double plot_h = kHeight - top - kBottom, plot_w = kWidth - kLeft - kRight;
  auto y_of = [&](double value) { return top + (high - value) / (high - low) * plot_h; };
  // For example, take values 10 and -5 with no title. Then top is 20, plot_h is 260 and high - low
  // is 15. The zero line sits at 20 + 10/15 × 260 ≈ 193.3, and 10 maps to y 20.
  const double zero = y_of(0);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"320\" viewBox=\"0 0 640 320\" "
                    "font-family=\"sans-serif\">";
  svg += "<rect width=\"640\" height=\"320\" rx=\"10\" fill=\"" + colors.canvas + "\"/>";
  if (!chart.title.empty())
    svg += "<text x=\"320\" y=\"30\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"600\" fill=\"" + colors.text +
           "\">" + escape_xml(chart.title) + "</text>";
  svg += "<line x1=\"" + number_text(kLeft) + "\" x2=\"" + number_text(kWidth - kRight) + "\" y1=\"" + number_text(zero) +
         "\" y2=\"" + number_text(zero) + "\" stroke=\"" + colors.hairline + "\"/>";
  // Each point gets an equal slot of the 576-wide plot. With 4 points the slot is 144, the first
  // middle is 120 and the bar width is 86.4.
  const double step = plot_w / static_cast<double>(chart.points.size());
  std::string line_points;
  for (std::size_t i = 0; i < chart.points.size(); ++i) {
    const auto& [label, value] = chart.points[i];
    const double middle = kLeft + step * (static_cast<double>(i) + 0.5);
    const double y = y_of(value);
    if (chart.type == "line") {
      line_points += (line_points.empty() ? "" : " ") + number_text(middle) + "," + number_text(y);
      svg += "<circle cx=\"" + number_text(middle) + "\" cy=\"" + number_text(y) + "\" r=\"4\" fill=\"" + colors.accent + "\"/>";
    } else {
      const double width = std::max(2.0, step * 0.6);
      // A bar runs from the higher of its top and the zero line, with a height of at least 1 so
      // that a zero value still shows.
      svg += "<rect x=\"" + number_text(middle - width / 2) + "\" y=\"" + number_text(std::min(y, zero)) + "\" width=\"" +
             number_text(width) + "\" height=\"" + number_text(std::max(1.0, std::abs(zero - y))) + "\" rx=\"3\" fill=\"" +
             colors.accent + "\"/>";
    }
    // The value label sits 6 above whichever is higher, the bar top or the zero line.
    svg += "<text x=\"" + number_text(middle) + "\" y=\"" + number_text(std::min(y, zero) - 6) +
           "\" text-anchor=\"middle\" font-size=\"12\" fill=\"" + colors.text + "\">" + number_text(value) + "</text>";
    svg += "<text x=\"" + number_text(middle) + "\" y=\"" + number_text(kHeight - 16) +
           "\" text-anchor=\"middle\" font-size=\"12\" fill=\"" + colors.secondary + "\">" +
           escape_xml(std::string(first_chars(label, 24))) + "</text>";
  }
  if (!line_points.empty())
    svg += "<polyline points=\"" + line_points + "\" fill=\"none\" stroke-width=\"2\" stroke=\"" + colors.accent + "\"/>";
  svg += "</svg>";
  // The SVG is returned as a base64 data URL, which the page's img-src data: rule in html_page
  // allows.
  return "data:image/svg+xml;base64," + backup::to_base64(svg);
}

namespace {

void html_spans(std::string& out, const Json& spans) {
  for (const auto& span : spans) {
    std::string text = escape_xml(span["text"].get_ref<const std::string&>());
    if (span.value("code", false)) text = "<code>" + text + "</code>";
    if (span.value("bold", false)) text = "<strong>" + text + "</strong>";
    if (span.value("italic", false)) text = "<em>" + text + "</em>";
    if (span.value("strike", false)) text = "<s>" + text + "</s>";
    if (span.value("highlight", false)) text = "<mark>" + text + "</mark>";
    if (auto link = span.find("link"); link != span.end() && link->is_string()) {
      const auto& address = link->get_ref<const std::string&>();
      const std::string lowered = lower_ascii(address.substr(0, 8));
      if (lowered.starts_with("http://") || lowered.starts_with("https://"))
        text = "<a href=\"" + escape_xml(address) + "\">" + text + "</a>";
    }
    out += text;
  }
}

void html_blocks(std::string& out, const Json& blocks) {
  for (const auto& block : blocks) {
    const auto& kind = block["kind"].get_ref<const std::string&>();
    if (kind == "heading") {
      // The level is clamped into 1–6 so that the tag is always a valid h1–h6.
      const std::string tag = "h" + std::to_string(std::clamp(block["level"].get<int>(), 1, 6));
      out += "<" + tag + ">";
      html_spans(out, block["spans"]);
      out += "</" + tag + ">\n";
    } else if (kind == "text" || kind == "toggle") {
      out += "<p>";
      html_spans(out, block["spans"]);
      out += "</p>\n";
    } else if (kind == "item") {
      // List items are indented 22px per depth level, with a ballot box, the item's number, or a
      // bullet in front.
      out += "<p style=\"margin-left:" + std::to_string(22 * block["depth"].get<int>()) + "px\">";
      if (block["marker"] == "task") out += block.value("checked", false) ? "\u2611 " : "\u2610 ";
      else if (block["marker"] == "number") out += escape_xml(block.value("number", "1.")) + " ";
      else out += "\u2022 ";
      html_spans(out, block["spans"]);
      out += "</p>\n";
    } else if (kind == "quote") {
      out += "<blockquote>";
      if (block.contains("callout")) out += "<strong>" + escape_xml(block["callout"].get<std::string>()) + "</strong> ";
      html_spans(out, block["spans"]);
      out += "</blockquote>\n";
    } else if (kind == "code") {
      // A code block that got a picture (a chart or a mermaid diagram) is shown as an image;
      // otherwise its raw text is shown without colouring.
      if (auto picture = block.find("picture"); picture != block.end())
        out += "<p><img alt=\"Chart\" src=\"" + escape_xml(picture->get<std::string>()) + "\"></p>\n";
      else
        out += "<pre><code>" + escape_xml(block["text"].get_ref<const std::string&>()) + "</code></pre>\n";
    } else if (kind == "maths") {
      out += "<pre>" + escape_xml(block["text"].get_ref<const std::string&>()) + "</pre>\n";
    } else if (kind == "rule") {
      out += "<hr>\n";
    } else if (kind == "image") {
      out += "<p>[" + escape_xml(block["alt"].get_ref<const std::string&>()) + "]</p>\n";
    } else if (kind == "table") {
      out += "<table>\n";
      bool first = true;
      // Only the table's first row uses th cells.
      for (const auto& row : block["rows"]) {
        out += "<tr>";
        for (const auto& cell : row) {
          out += first ? "<th>" : "<td>";
          html_spans(out, cell);
          out += first ? "</th>" : "</td>";
        }
        out += "</tr>\n";
        first = false;
      }
      out += "</table>\n";
    } else if (kind == "properties") {
      out += "<dl>";
      for (const auto& item : block["items"])
        out += "<dt>" + escape_xml(item["key"].get<std::string>()) + "</dt><dd>" + escape_xml(item["value"].get<std::string>()) + "</dd>";
      out += "</dl>\n";
    } else if (kind == "embed") {
      out += "<blockquote><strong>" + escape_xml(block.value("title", "")) + "</strong>\n";
      if (block.contains("blocks")) html_blocks(out, block["blocks"]);
      out += "</blockquote>\n";
    }
  }
}

}  // namespace

std::string html_page(std::string_view title, const Json& blocks) {
  // The Content-Security-Policy allows only data: images and inline styles, so the exported page
  // loads nothing else. The escaped title is used both in <title> and as the h1.
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\">\n"
      "<title>" + escape_xml(title) + "</title>\n"
      "<style>body{font:16px/1.5 sans-serif;max-width:46em;margin:2em auto;padding:0 1em}"
      "pre{background:#f4f4f4;padding:.6em;overflow:auto}blockquote{border-left:3px solid #ccc;margin-left:0;padding-left:1em}"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .5em}</style>\n"
      "</head><body>\n<h1>" + escape_xml(title) + "</h1>\n";
  html_blocks(out, blocks);
  out += "</body></html>\n";
  return out;
}

}  // namespace qm::host_side::note_blocks
