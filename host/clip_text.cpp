/*
 * Derives a clip's stored facts from its text: case folding and recasing through a C.UTF-8 locale
 * with an ASCII shortcut, code-point counting and cutting, a type label, the `has:` bits, a
 * content hash, random ids and time helpers. `decode` and `encode` let `recase` rewrite one code
 * point at a time, while `trimmed`, `is_word` and the `looks_like_*` scanners feed only
 * `clip_type` and `has_bits`. The only shared state is the locale, opened once on first use.
 */
#include "clip_text.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <locale.h>

#include "base/base.h"

namespace qm::host_side {

namespace {

// Long enough to read as a document rather than a snippet of text.
constexpr std::int64_t kLongChars = 1000;
constexpr std::int64_t kLongLines = 20;
constexpr std::int64_t kPreviewChars = 1000;
// Texts past these byte sizes are never tested as JSON or as a link, whatever they start with.
constexpr std::size_t kJsonMaxBytes = 1 << 20;
constexpr std::size_t kUrlMaxBytes = 4096;
// The `has:` marks look at the start of very long texts only, so a huge copy stays quick to store.
constexpr std::size_t kScanBytes = 64 * 1024;

// Decodes one code point of valid UTF-8 (texts arrive checked) and advances `i`.
char32_t decode(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte gives the number of continuation bytes and the mask keeps its payload bits: for
  // "é" (C3 A9), 0xC3 gives 1 extra and 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
  ++i;
  // Stopping at the end of the text keeps a sequence cut short from reading past it.
  for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return cp;
}

// Writes 1 to 4 bytes chosen by range, the inverse of `decode`: 0xE9 becomes C3 A9.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

locale_t utf8_locale() {
  // Opened once and shared by every call; if C.UTF-8 cannot be opened this stays null and `recase`
  // copies non-ASCII code points unchanged.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '-' ||
         c == '+';
}

bool looks_like_email(std::string_view text) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    // The '@' must follow a word character, so a bare "@name" is skipped.
    if (at == 0 || !is_word(text[at - 1])) continue;
    std::size_t end = at + 1;
    while (end < text.size() && is_word(text[end]) && text[end] != '+') ++end;
    std::string_view domain = text.substr(at + 1, end - at - 1);
    auto dot = domain.rfind('.');
    // The domain needs a dot that is not its first character and more than two characters from the
    // dot on: "b.com" passes, while "b.c" and ".com" do not.
    if (dot != std::string_view::npos && dot > 0 && domain.size() - dot > 2) return true;
  }
  return false;
}

// 7 to 15 digits in one run of digits, spaces, dashes, dots, brackets and a leading "+".
bool looks_like_phone(std::string_view text) {
  int digits = 0;
  bool in_run = false;
  for (char c : text) {
    if (is_digit(c)) {
      ++digits;
      in_run = true;
    } else if (in_run && (c == ' ' || c == '-' || c == '.' || c == '(' || c == ')')) {
      continue;
    } else {
      if (digits >= 7 && digits <= 15) return true;
      digits = 0;
      // Any other character ends the run; a '+' or '(' may start the next one.
      in_run = c == '+' || c == '(';
    }
  }
  return digits >= 7 && digits <= 15;
}

bool looks_like_code(std::string_view text) {
  int signals = 0;
  for (std::string_view mark : {";\n", "{\n", "}\n", "=>", "==", "();", "#include", "def ", "function ", "return ",
                                "const ", "import ", "</", "    "})
    if (text.find(mark) != std::string_view::npos) ++signals;
  // Each mark counts once however often it appears, so two different marks are needed.
  return signals >= 2;
}

}  // namespace

std::string recase(std::string_view text, LetterCase to) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8_locale();
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Search folds every text it stores: ASCII lower case skips the locale.
    if (to == LetterCase::lower && byte < 0x80) {
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++i;
      continue;
    }
    char32_t cp = decode(text, i);
    if (locale != static_cast<locale_t>(nullptr)) {
      const auto wide = static_cast<wint_t>(cp);
      // `in_word` still describes the previous code point here, so title case raises only the
      // first letter or digit after a non-word character.
      const bool upper = to == LetterCase::upper || (to == LetterCase::title && !in_word);
      // An apostrophe keeps a word going: "don't" is one word.
      in_word = iswalnum_l(wide, locale) != 0 || (in_word && (cp == '\'' || cp == U'\u2019'));
      cp = static_cast<char32_t>(upper ? towupper_l(wide, locale) : towlower_l(wide, locale));
    }
    encode(cp, out);
  }
  return out;
}

std::string fold(std::string_view text) { return recase(text, LetterCase::lower); }

std::int64_t count_chars(std::string_view text) {
  // Counts every byte that is not a continuation byte (10xxxxxx), one per code point.
  return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

std::string_view first_chars(std::string_view text, std::int64_t limit) {
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Cuts just before the start byte of code point number limit + 1. A limit of 0 gives an empty
    // view, and a text with fewer code points comes back whole.
    if (seen++ == limit) return text.substr(0, i);
  }
  return text;
}

// Without a line feed `find` returns npos and the whole text is counted.
std::int64_t head_chars(std::string_view text) { return count_chars(text.substr(0, text.find('\n'))); }

std::string clip_type(std::string_view text, ClipKind kind) {
  if (kind == ClipKind::file) return "file";
  if (kind == ClipKind::picture) return "image";
  std::string_view core = trimmed(text);
  // A link is one http(s) token with no inner whitespace once the ends are trimmed.
  if (core.size() <= kUrlMaxBytes && (core.starts_with("http://") || core.starts_with("https://")) &&
      std::ranges::none_of(core, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }))
    return "url";
  if (core.size() <= kJsonMaxBytes && core.size() >= 2 &&
      ((core.front() == '{' && core.back() == '}') || (core.front() == '[' && core.back() == ']')) &&
      Json::accept(core))  // builds no document: a copy of nested brackets must stay quick
    return "json";
  // This test uses the untrimmed text: 20 line feeds, or 21 lines, are enough.
  if (count_chars(text) > kLongChars || std::ranges::count(text, '\n') >= kLongLines) return "long";
  return "text";
}

std::string make_preview(std::string_view text) { return std::string(first_chars(text, kPreviewChars)); }

std::string picture_preview(std::int64_t width, std::int64_t height) {
  return "[Image] " + std::to_string(width) + "x" + std::to_string(height);
}

std::int64_t has_bits(std::string_view text) {
  // Every scanner below sees only this 64 KB prefix.
  text = text.substr(0, std::min(text.size(), kScanBytes));
  std::int64_t bits = 0;
  const std::string lower = fold(text);
  if (lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos ||
      lower.find("www.") != std::string::npos)
    bits |= kHasLink;
  if (looks_like_email(text)) bits |= kHasEmail;
  if (looks_like_phone(text)) bits |= kHasPhone;
  if (std::ranges::any_of(text, is_digit)) bits |= kHasNumber;
  if (looks_like_code(text)) bits |= kHasCode;
  return bits;
}

std::int64_t content_hash(ClipKind kind, std::string_view bytes) {
  // Seeding with the kind makes equal bytes of different kinds start from different states.
  std::uint64_t hash = 1469598103934665603ULL ^ static_cast<std::uint64_t>(kind);
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return static_cast<std::int64_t>(hash);
}

std::string new_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // Any short read, error or interruption just loops until all 16 bytes are filled.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Sets the UUID version nibble to 4 and the variant bits to 10.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0F]);
  }
  return id;
}

bool is_clip_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::ranges::all_of(id, [](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; });
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[40];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // `strftime` wrote 19 characters, and the remainder adds milliseconds: 1700000000123 ends in
  // ".123Z".
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

std::int64_t local_midnight_ms(int days_ago) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::localtime_r(&now, &parts);
  parts.tm_hour = 0;
  parts.tm_min = 0;
  parts.tm_sec = 0;
  // `mktime` carries a day of zero or less back into earlier months.
  parts.tm_mday -= days_ago;
  // A value of -1 lets `mktime` find whether daylight saving applies on that day, so the result
  // stays local midnight across a change.
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts)) * 1000;
}

}  // namespace qm::host_side
