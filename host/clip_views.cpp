// Peek facts and comparison. A comparison of more than 2,000 lines on either side answers `lines` null
// (too long): the line diff is quadratic. Peek sends at most kPeekChars of a clip's text and says so
// with `cut`: WebKit lays a text out on the page's only thread in time that grows with its length (five
// million characters held the drawer some 18 s here), and the whole clip stays one `use` away.
#include "clip_views.h"

#include <algorithm>
#include <ctime>

#include "clip_text.h"
#include "base/words.h"
#include "clips.h"
#include "params.h"

namespace qm::host_side::clip_views {

namespace {

constexpr std::int64_t kPeekChars = 100'000;
constexpr std::size_t kMaxCompareLines = 2000;
// JSON is indented only up to this nesting and size; deeper or bigger documents are shown as written.
constexpr std::int64_t kMaxJsonDepth = 500;
constexpr std::int64_t kMaxPrettyBytes = 4 * 1024 * 1024;

constexpr std::string_view kTracking[] = {"fbclid", "gclid", "dclid", "msclkid", "mc_eid", "mc_cid", "igshid",
                                          "yclid",  "_hsenc", "_hsmi", "ref_src", "si"};

std::string type_title(std::string_view type) {
  if (type == "long") return en("Long text");
  if (type == "url") return en("Link");
  if (type == "image") return en("Image");
  if (type == "json") return en("JSON");
  if (type == "file") return en("File");
  return en("Text");
}

std::string local_time(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%A %d %B %Y\n%H:%M", &parts);
  return text;
}

std::int64_t words_in(std::string_view text) {
  std::int64_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

Json link_parts(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return nullptr;
  std::string_view rest = url.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  std::string host(rest.substr(0, path_start));
  std::string_view tail = path_start == std::string_view::npos ? "" : rest.substr(path_start);
  tail = tail.substr(0, tail.find('#'));
  auto query_start = tail.find('?');
  std::string path(tail.substr(0, query_start));
  Json params = Json::array();
  if (query_start != std::string_view::npos) {
    std::string_view query = tail.substr(query_start + 1);
    while (!query.empty()) {
      auto amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      auto eq = pair.find('=');
      std::string key(pair.substr(0, eq));
      std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      const std::string lower = fold(key);
      const bool tracking = lower.starts_with("utm_") || std::ranges::find(kTracking, lower) != std::end(kTracking);
      if (!key.empty()) params.push_back({{"key", key}, {"value", value}, {"tracking", tracking}});
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return {{"host", host}, {"path", path.empty() ? "/" : path}, {"secure", url.starts_with("https://")}, {"params", params}};
}

// What one pass over a JSON text finds, before the recursive dump sees it: any page can peek at any clip,
// and a few KB of brackets would otherwise take seconds and hundreds of MB to indent, or the whole stack.
struct JsonShape {
  std::int64_t depth = 0;         // deepest nesting of brackets
  std::int64_t pretty_bytes = 0;  // the indented form's size, but for numbers written another way
  char top = 0;                   // the first bracket
};

JsonShape shape_of(std::string_view text) {
  JsonShape shape;
  std::int64_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      ++shape.pretty_bytes;  // dumping never makes a string longer than it was written
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case ' ': case '\n': case '\t': case '\r': break;
      case '"': in_string = true; ++shape.pretty_bytes; break;
      case '[': case '{':
        if (shape.top == 0) shape.top = c;
        shape.depth = std::max(shape.depth, ++depth);
        shape.pretty_bytes += 2 + 2 * depth;  // the bracket, a line end and the next line's indent
        break;
      case ',': shape.pretty_bytes += 2 + 2 * depth; break;
      case ']': case '}': shape.pretty_bytes += 2 + 2 * --depth; break;
      case ':': shape.pretty_bytes += 2; break;
      default: ++shape.pretty_bytes;
    }
  }
  return shape;
}

template <typename Document>
std::optional<std::string> dumped(std::string_view text, const JsonShape& shape, int indent) {
  if (std::ssize(text) > kMaxPrettyBytes || shape.depth > kMaxJsonDepth ||
      (indent >= 0 && shape.pretty_bytes > kMaxPrettyBytes))
    return std::nullopt;
  Document data = Document::parse(text, nullptr, false);
  if (data.is_discarded()) return std::nullopt;
  std::string out = data.dump(indent, ' ', false, Document::error_handler_t::replace);
  if (std::ssize(out) > kMaxPrettyBytes) return std::nullopt;
  return out;
}

// The indented form, keys sorted, when it stays within bounds and the text parses.
std::optional<std::string> pretty_json(std::string_view text, const JsonShape& shape) {
  return dumped<Json>(text, shape, 2);
}

// Line diff by longest common subsequence.
Json diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::uint16_t>> common(n + 1, std::vector<std::uint16_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  Json lines = Json::array();
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      lines.push_back({{"kind", "same"}, {"text", a[i]}});
      ++i, ++j;
    } else if (j < m && (i == n || common[i][j + 1] > common[i + 1][j])) {  // removals first, as diffs read
      lines.push_back({{"kind", "added"}, {"text", b[j++]}});
    } else {
      lines.push_back({{"kind", "removed"}, {"text", a[i++]}});
    }
  }
  return lines;
}

}  // namespace

std::optional<std::string> json_in_order(std::string_view text, int indent) {
  return dumped<nlohmann::ordered_json>(text, shape_of(text), indent);
}

Result<Json> handle_peek(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  std::optional<Json> view;
  auto read = context.store.each(
      "SELECT kind, text, type, source, copied_ms, copy_count, picture_read, width, height FROM clips WHERE id = ?",
      {std::string_view(*id)}, [&](const Row& row) {
        const auto kind = static_cast<ClipKind>(row.integer(0));
        const std::string text = row.text(1);
        const std::string type = row.text(2);
        Json facts = Json::array();
        auto fact = [&](std::string_view label, const std::string& value) {
          facts.push_back({{"label", label}, {"value", value}});
        };
        if (!row.text(3).empty()) fact(en("From"), row.text(3));
        fact(en("Type"), type_title(type));
        fact(en("Copied"), local_time(row.integer(4)));
        if (row.integer(5) > 1) fact(en("Times copied"), std::to_string(row.integer(5)));
        Json out = {{"text", kind == ClipKind::picture ? "" : std::string(first_chars(text, kPeekChars))},
                    {"link", nullptr},
                    {"pretty", nullptr}};
        const std::int64_t chars = count_chars(text);
        if (kind != ClipKind::picture && chars > kPeekChars) out["cut"] = {{"shown", kPeekChars}, {"total", chars}};
        if (kind == ClipKind::picture) {
          fact(en("Size"), std::to_string(row.integer(7)) + " \u00D7 " + std::to_string(row.integer(8)));
          if (row.integer(6) != 0) out["pictureText"] = text;
        } else {
          fact(en("Characters"), std::to_string(chars));
          fact(en("Words"), std::to_string(words_in(text)));
          fact(en("Lines"), std::to_string(std::ranges::count(text, '\n') + 1));
        }
        if (type == "url") {
          out["link"] = link_parts(text);
          if (out["link"].is_object()) {
            fact(en("Site"), out["link"]["host"].get<std::string>());
            fact(en("Secure"), out["link"]["secure"] == true ? en("Yes") : en("No"));
            fact(en("Parameters"), std::to_string(out["link"]["params"].size()));
          }
        } else if (type == "json") {
          // Past the caps validity is checked without building the document: `accept` keeps no tree,
          // only a bit per open bracket.
          const JsonShape shape = shape_of(text);
          auto pretty = pretty_json(text, shape);
          if (pretty || Json::accept(text)) {
            // An indented form past the limit is not sent: the text, cut and marked, is shown instead.
            if (pretty && count_chars(*pretty) <= kPeekChars) out["pretty"] = std::move(*pretty);
            fact(en("JSON"), en("Valid"));
            fact(en("Top level"), shape.top == '{' ? en("Object") : en("List"));
            fact(en("Depth"), std::to_string(shape.depth));
          }
        }
        out["facts"] = std::move(facts);
        view = std::move(out);
      });
  if (!read) return std::unexpected(read.error());
  if (!view) return nullptr;
  return std::move(*view);
}

Result<Json> handle_compare(Context& context, const Json& params) {
  auto ids = params::texts(params, "ids", 2);
  if (!ids) return std::unexpected(ids.error());
  if (ids->size() != 2 || !is_clip_id((*ids)[0]) || !is_clip_id((*ids)[1])) return fail("Compare needs the ids of two clips.");
  std::vector<clips::Found> both;
  for (const auto& id : *ids) {
    auto found = clips::find(context.store, id);
    if (!found) return std::unexpected(found.error());
    if (!*found || (*found)->kind == ClipKind::picture) return nullptr;
    both.push_back(std::move(**found));
  }
  std::string left = std::move(both[0].text), right = std::move(both[1].text);
  // JSON past the caps is compared as written.
  bool as_json = both[0].type == "json" && both[1].type == "json";
  if (as_json) {
    auto pretty_left = pretty_json(left, shape_of(left)), pretty_right = pretty_json(right, shape_of(right));
    as_json = pretty_left && pretty_right;
    if (as_json) {
      left = std::move(*pretty_left);
      right = std::move(*pretty_right);
    }
  }
  auto a = lines_of(left), b = lines_of(right);
  Json lines = a.size() > kMaxCompareLines || b.size() > kMaxCompareLines ? Json(nullptr) : diff(a, b);
  return Json{{"lines", std::move(lines)}, {"json", as_json}};
}

}  // namespace qm::host_side::clip_views
