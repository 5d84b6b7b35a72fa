// Targets are built only in the forms the shell's `open_url` takes, never from the text as it stands:
// "tel:" with the digits (and a leading "+"), "mailto:" with the bare address, a link with its scheme
// lower-cased ("www." gets "https://"), an address as an OpenStreetMap search with the address
// percent-encoded. A finding whose target would not fit keeps a null target (Copy still works).
// Where findings overlap, the first kind in this order wins: link, e-mail, date, address, phone, so a
// date or the digits of a link are never also a phone number.
#include "smart_actions.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "clip_text.h"
#include "params.h"

namespace qm::host_side::smart_actions {

namespace {

constexpr std::int64_t kMaxTextChars = 1024 * 1024;
constexpr std::string_view kMapSearch = "https://www.openstreetmap.org/search?query=";

struct Finding {
  std::size_t start = 0, end = 0;
  Json item;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool printable_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (is_alnum(static_cast<char>(c)) || std::string_view("-_.!~*'()").contains(static_cast<char>(c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Json item(std::string_view kind, std::string_view value, std::optional<std::string> target) {
  Json out{{"kind", kind}, {"value", value}, {"target", nullptr}};
  if (target) out["target"] = *target;
  return out;
}

// Every match of `pattern` with its capture groups; `keep` builds the item or refuses the match.
template <class Keep>
void each_match(const RE2& pattern, std::string_view text, std::vector<Finding>& out, Keep keep) {
  const int groups = pattern.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups) + 1);
  std::size_t at = 0;
  while (at <= text.size() &&
         pattern.Match(text, at, text.size(), RE2::UNANCHORED, found.data(), static_cast<int>(found.size()))) {
    const std::size_t start = static_cast<std::size_t>(found[0].data() - text.data());
    const std::size_t end = start + found[0].size();
    std::vector<std::string_view> parts;
    for (const auto& part : found) parts.emplace_back(part.data() ? std::string_view(part.data(), part.size()) : "");
    if (auto kept = keep(start, end, parts)) out.push_back(std::move(*kept));
    at = end > start ? end : start + 1;
  }
}

void find_links(std::string_view text, std::vector<Finding>& out) {
  static const RE2 pattern(R"((?i)\b(?:https?://|www\.)[^\s<>"'`]+)");
  each_match(pattern, text, out, [&](std::size_t start, std::size_t end, const auto&) -> std::optional<Finding> {
    while (end > start && std::string_view(".,;:!?)]}").contains(text[end - 1])) --end;
    const std::string_view value = text.substr(start, end - start);
    const std::size_t scheme_end = value.find("://");
    std::string target;
    if (scheme_end == std::string_view::npos) {
      target = "https://" + std::string(value);
    } else {
      for (char c : value.substr(0, scheme_end)) target += lower(c);
      target += value.substr(scheme_end);
    }
    if (target.ends_with("://")) return std::nullopt;
    return Finding{start, end, item("link", value, printable_ascii(target) ? std::optional(target) : std::nullopt)};
  });
}

void find_emails(std::string_view text, std::vector<Finding>& out) {
  static const RE2 pattern(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)");
  each_match(pattern, text, out, [&](std::size_t start, std::size_t end, const auto& parts) -> std::optional<Finding> {
    while (text[start] == '.') ++start;
    const std::string_view value = text.substr(start, end - start);
    if (value.starts_with('@')) return std::nullopt;
    (void)parts;
    return Finding{start, end, item("email", value, "mailto:" + std::string(value))};
  });
}

int month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string folded;
  for (char c : name.substr(0, 3)) folded += lower(c);
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == folded) return static_cast<int>(i) + 1;
  return 0;
}

bool real_day(int year, int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day < 29 || leap;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// hour and minute texts (either empty: no time) and "am"/"pm" (any case, may be empty).
std::optional<Finding> date_finding(std::string_view text, std::size_t start, std::size_t end, int year, int month,
                                    int day, std::string_view hour, std::string_view minute, std::string_view half) {
  if (!real_day(year, month, day)) return std::nullopt;
  std::string iso = std::to_string(year) + "-" + two(month) + "-" + two(day);
  const bool timed = !hour.empty();
  if (timed) {
    int h = number(hour);
    const int m = number(minute);
    if (!half.empty()) {
      if (h < 1 || h > 12) return std::nullopt;
      h = (h % 12) + (lower(half[0]) == 'p' ? 12 : 0);
    }
    if (h > 23 || m > 59) return std::nullopt;
    iso += "T" + two(h) + ":" + two(m);
  }
  Json found = item("date", text.substr(start, end - start), std::nullopt);
  found["iso"] = iso;
  found["timed"] = timed;
  return Finding{start, end, std::move(found)};
}

void find_dates(std::string_view text, std::vector<Finding>& out) {
  static constexpr std::string_view kMonth =
      "(january|february|march|april|may|june|july|august|september|october|november|december|"
      "jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)\\.?";
  static constexpr std::string_view kTime = "(?:(?:,? at|,)? (\\d{1,2}):(\\d{2})(?: ?([ap]m))?\\b)?";
  static const RE2 iso(R"(\b(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{1,2}):(\d{2})(?::\d{2})?)?\b)");
  static const RE2 day_first("(?i)\\b(\\d{1,2})(?:st|nd|rd|th)? " + std::string(kMonth) + ",? (\\d{4})\\b" +
                             std::string(kTime));
  static const RE2 month_first("(?i)\\b" + std::string(kMonth) + " (\\d{1,2})(?:st|nd|rd|th)?,? (\\d{4})\\b" +
                               std::string(kTime));
  each_match(iso, text, out, [&](std::size_t start, std::size_t end, const auto& p) {
    return date_finding(text, start, end, number(p[1]), number(p[2]), number(p[3]), p[4], p[5], "");
  });
  each_match(day_first, text, out, [&](std::size_t start, std::size_t end, const auto& p) {
    return date_finding(text, start, end, number(p[3]), month_number(p[2]), number(p[1]), p[4], p[5], p[6]);
  });
  each_match(month_first, text, out, [&](std::size_t start, std::size_t end, const auto& p) {
    return date_finding(text, start, end, number(p[3]), month_number(p[1]), number(p[2]), p[4], p[5], p[6]);
  });
}

void find_addresses(std::string_view text, std::vector<Finding>& out) {
  // A house number, one to four name words, a street word; then an optional direction, town and
  // state with its postal code: "1600 Pennsylvania Avenue NW, Washington, DC 20500".
  static const RE2 pattern(
      R"(\b\d{1,6}(?: (?:[A-Z][A-Za-z'-]*|\d+(?:st|nd|rd|th))){1,4} )"
      R"((?:Street|St|Avenue|Ave|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Way|Court|Ct|Place|Pl|Square|Sq|)"
      R"(Terrace|Parkway|Pkwy|Highway|Hwy)\b\.?(?: [NSEW]{1,2}\b)?)"
      R"((?:, [A-Z][A-Za-z.'-]*(?: [A-Z][A-Za-z.'-]*){0,3})?(?:,? [A-Z]{2} \d{5}(?:-\d{4})?\b|, [A-Z]{2}\b)?)");
  each_match(pattern, text, out, [&](std::size_t start, std::size_t end, const auto&) -> std::optional<Finding> {
    const std::string_view value = text.substr(start, end - start);
    return Finding{start, end, item("address", value, std::string(kMapSearch) + encode_component(value))};
  });
}

// A currency sign before or after a number, or a "%" after it, makes it an amount.
bool beside_currency(std::string_view text, std::size_t start, std::size_t end) {
  static constexpr std::array<std::string_view, 6> kSigns = {"$", "\u20AC", "\u00A3", "\u00A5", "\u20B9", "%"};
  std::string_view before = text.substr(0, start), after = text.substr(end);
  while (before.ends_with(' ')) before.remove_suffix(1);
  while (after.starts_with(' ')) after.remove_prefix(1);
  return std::ranges::any_of(kSigns, [&](std::string_view sign) {
    return (sign != "%" && before.ends_with(sign)) || after.starts_with(sign);
  });
}

void find_phones(std::string_view text, std::vector<Finding>& out) {
  // Numbers a screenshot shows more often than phones: dates, IP addresses, ranges of years, and
  // groups of four digits apart by spaces (how card and account numbers print).
  static const RE2 other_shape(
      R"(\d{4}[-./]\d{1,2}[-./]\d{1,2}|\d{1,2}[-./]\d{1,2}[-./]\d{2,4}|\d{1,3}(?:\.\d{1,3}){3}|(?:19|20)\d\d-(?:19|20)\d\d|)"
      R"(\d{4}(?: \d{4})+)");
  // After a country code a group may be one digit ("+33 1 23 45 67 89"); without one, groups start at two.
  static const RE2 pattern(
      R"((?:\+\d{1,3}[ .-]?(?:\(\d{1,4}\)[ .-]?)?\d{1,5}|(?:\(\d{1,4}\)[ .-]?)?\d{2,5})(?:[ .-]\d{1,5}){0,6})");
  each_match(pattern, text, out, [&](std::size_t start, std::size_t end, const auto&) -> std::optional<Finding> {
    // "#" marks an order or ticket number.
    if (start > 0 && (is_alnum(text[start - 1]) || std::string_view("+-./(#").contains(text[start - 1])))
      return std::nullopt;
    if (end < text.size() && (is_alnum(text[end]) || std::string_view("-/").contains(text[end]))) return std::nullopt;
    auto goes_on = [&](std::string_view marks) {
      return end + 1 < text.size() && marks.contains(text[end]) && is_digit(text[end + 1]);
    };
    // More groups than a phone has: a longer id.
    if (goes_on(" .")) return std::nullopt;
    // The last group starts a time ("555-0100 14:05") or an amount ("12 345,67"): the rest may still be one.
    if (goes_on(":,")) {
      const std::size_t cut = text.substr(start, end - start).find_last_of(" .-");
      if (cut == std::string_view::npos) return std::nullopt;
      end = start + cut;
    }
    const std::string_view value = text.substr(start, end - start);
    if (RE2::FullMatch(value, other_shape) || beside_currency(text, start, end)) return std::nullopt;
    std::string digits;
    std::string separators;
    for (char c : value) {
      if (is_digit(c)) {
        digits += c;
      } else {
        separators += c;
      }
    }
    // A bare run of digits is as likely an order or part number; one "." alone is a decimal number.
    if (digits.size() < 7 || digits.size() > 15 || separators.empty() || separators == ".") return std::nullopt;
    const std::string target = "tel:" + std::string(value.starts_with('+') ? "+" : "") + digits;
    return Finding{start, end, item("phone", value, target)};
  });
}

// Every finding in text order; where two overlap the earlier kind in this order wins.
std::vector<Finding> findings(std::string_view text) {
  std::vector<Finding> taken;
  auto add = [&](void (*finder)(std::string_view, std::vector<Finding>&)) {
    std::vector<Finding> found;
    finder(text, found);
    for (auto& f : found) {
      const bool overlaps =
          std::ranges::any_of(taken, [&](const Finding& t) { return f.start < t.end && t.start < f.end; });
      if (!overlaps) taken.push_back(std::move(f));
    }
  };
  add(find_links);
  add(find_emails);
  add(find_dates);
  add(find_addresses);
  add(find_phones);
  std::ranges::sort(taken, {}, &Finding::start);
  return taken;
}

}  // namespace

Json find(std::string_view text) {
  std::vector<Finding> taken = findings(text);
  Json items = Json::array();
  for (auto& f : taken) {
    const bool repeated = std::ranges::any_of(
        items, [&](const Json& i) { return i["kind"] == f.item["kind"] && i["value"] == f.item["value"]; });
    if (!repeated) items.push_back(std::move(f.item));
  }
  return items;
}

std::vector<std::pair<std::size_t, std::size_t>> phone_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& f : findings(text))
    if (f.item["kind"] == "phone") out.emplace_back(f.start, f.end);
  return out;
}

Result<Json> handle_smart_actions(Context& context, const Json& params) {
  if (auto object = params::need_object(params); !object) return std::unexpected(object.error());
  if (!params.contains("id")) {
    auto text = params::text(params, "text", kMaxTextChars);
    if (!text) return std::unexpected(text.error());
    return find(*text);
  }
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  std::optional<std::pair<std::string, bool>> clip;
  auto read = context.store.each("SELECT text, kind <> ? OR picture_read <> 0 FROM clips WHERE id = ?",
                                 {static_cast<std::int64_t>(ClipKind::picture), std::string_view(*id)},
                                 [&](const Row& row) { clip.emplace(row.text(0), row.integer(1) != 0); });
  if (!read) return std::unexpected(read.error());
  if (!clip) return fail("That clip is no longer in the history.");
  if (!clip->second) return nullptr;
  return find(clip->first);
}

}  // namespace qm::host_side::smart_actions
