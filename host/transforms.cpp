// Text transforms. Each one reads the whole text and writes a new one in a single pass (sorting aside),
// so a 1 MB clip stays quick enough for a preview that follows the arrow keys.
#include "transforms.h"
#include "base/words.h"

#include <openssl/evp.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "backup_archive.h"
#include "clip_text.h"
#include "clip_views.h"
#include "clips.h"
#include "params.h"

namespace qm::host_side::transforms {

namespace {

using Run = std::optional<std::string> (*)(std::string_view);

// The same six characters that std::isspace accepts in the C locale, tested directly so there is
// no locale lookup and no need to cast a signed char first.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Decoded bytes are kept only when they read as text.
std::optional<std::string> as_text(std::optional<std::string> bytes) {
  // A decode whose bytes are broken UTF-8 or hold a NUL byte gives nullopt, so apply reports that
  // the transform does not apply rather than making a binary clip.
  if (!bytes || !is_valid_utf8(*bytes) || bytes->find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

// Trimming happens in two passes. Each line loses its trailing spaces and tabs, with a CR before
// the LF kept in place. Then the whole result loses leading and trailing white space. Example: "
// a \r\n b\t\n\n" becomes "  a\r\n b\n\n" after the first pass and "a\r\n b" after the second.
std::optional<std::string> trim(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0;;) {
    // find returns npos on the last line, and the min turns that into the text's end, so the final
    // line is handled even without a newline.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    const bool carriage = line.ends_with('\r');
    if (carriage) line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    out.append(line);
    if (carriage) out.push_back('\r');
    if (end == text.size()) break;
    out.push_back('\n');
    start = end + 1;
  }
  // When out is all white space, first is its old size but the loop below empties out. The min
  // then keeps the erase within bounds as erase(0, 0).
  const auto first = std::ranges::find_if_not(out, is_space) - out.begin();
  while (!out.empty() && is_space(out.back())) out.pop_back();
  out.erase(0, static_cast<std::size_t>(std::min<std::ptrdiff_t>(first, std::ssize(out))));
  return out;
}

// The lines of a text; a last line end belongs to the text, not to an empty last line.
struct Lines {
  std::vector<std::string_view> lines;
  bool last_break = false;

  // "a\nb\n" gives the lines {"a", "b"} with last_break true. "" gives {""} and "\n" gives {""}
  // with last_break true, so joined() rebuilds each of these exactly. The views point into the
  // caller's text, which must outlive the object.
  explicit Lines(std::string_view text) : last_break(text.ends_with('\n')) {
    if (last_break) text.remove_suffix(1);
    for (std::size_t start = 0;;) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      lines.push_back(text.substr(start, end - start));
      if (end == text.size()) break;
      start = end + 1;
    }
  }
  std::string joined() const {
    std::string out;
    for (const auto& line : lines) out.append(line).push_back('\n');
    // Every line was given a '\n', so the last one is dropped when the text did not end with one.
    if (!last_break) out.pop_back();
    return out;
  }
};

std::optional<std::string> sort_lines(std::string_view text) {
  Lines split(text);
  std::vector<std::pair<std::string, std::string_view>> keyed;
  keyed.reserve(split.lines.size());
  // Each line is paired with fold(line). The pair sort then orders by that key and breaks ties by
  // the line's own bytes.
  for (const auto& line : split.lines) keyed.emplace_back(fold(line), line);
  std::ranges::sort(keyed);  // without case first, then as written, so equal lines stay together
  // Only the order of the views changes, so the original line ending style and the trailing break
  // survive sorting.
  for (std::size_t i = 0; i < keyed.size(); ++i) split.lines[i] = keyed[i].second;
  return split.joined();
}

std::optional<std::string> unique_lines(std::string_view text) {
  Lines split(text);
  std::unordered_set<std::string_view> seen;
  // The first occurrence of each line is kept and the order is preserved. The comparison is
  // byte-exact, so "A" and "a" both stay.
  std::erase_if(split.lines, [&](std::string_view line) { return !seen.insert(line).second; });
  return split.joined();
}

std::optional<std::string> base64_encode(std::string_view text) { return backup::to_base64(text); }

// Either alphabet (standard or URL-safe), padded or not, line breaks and spaces ignored.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (!is_space(c)) compact.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
  while (compact.ends_with('=')) compact.pop_back();
  // A length of 4k+1 cannot be valid, because one leftover character holds only 6 bits. An '='
  // that remains after stripping sat in the middle of the text.
  if (compact.empty() || compact.size() % 4 == 1 || compact.find('=') != std::string::npos) return std::nullopt;
  // Padding is added back to a multiple of four. For example, 6 characters get 2 '=' and become 8.
  compact.append((4 - compact.size() % 4) % 4, '=');
  return as_text(backup::from_base64(compact));
}

// Upper-case digits are used for URL encoding and lower-case ones for hash output.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Every byte but the letters, digits and - . _ ~ that never need it.
std::optional<std::string> url_encode(std::string_view text) {
  std::string out;
  // This is the worst case, where every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (letter || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The cast makes bytes at or above 0x80 index the table as 8..F in the high nibble. For
      // example, 'é' (UTF-8 C3 A9) becomes "%C3%A9" and a space becomes "%20".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" only; "+" stays, so what URL encode wrote comes back exactly.
std::optional<std::string> url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both hex digits must exist inside the text. So "50%", "%4" and "%zz" each make the whole
    // decode fail instead of passing the '%' through.
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return as_text(std::move(out));
}

std::optional<std::string> format_json(std::string_view text) { return clip_views::json_in_order(text, 2); }
std::optional<std::string> minify_json(std::string_view text) { return clip_views::json_in_order(text, -1); }

// Kind is an OpenSSL digest getter such as EVP_sha256. EVP_Digest hashes the whole text in one
// call and sets size to the digest length, for example 32 bytes for SHA-256, which gives 64 hex
// characters.
template <const EVP_MD* (*Kind)()>
std::optional<std::string> digest(std::string_view text) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), sum, &size, Kind(), nullptr) != 1) return std::nullopt;
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kLowerHex[sum[i] >> 4]);
    out.push_back(kLowerHex[sum[i] & 15]);
  }
  return out;
}

// This is a template, so each letter case becomes a plain function that fits the Run pointer type.
template <LetterCase To>
std::optional<std::string> recased(std::string_view text) {
  return recase(text, To);
}

// The title is both the label the pages show and the key that find matches exactly.
struct Transform {
  std::string_view title;
  Run run;
};

// Titles are what the pages draw (and the host is asked for).
constexpr Transform kTransforms[] = {
    {en("UPPERCASE"), recased<LetterCase::upper>},
    {en("lowercase"), recased<LetterCase::lower>},
    {en("Title Case"), recased<LetterCase::title>},
    {en("Trim whitespace"), trim},
    {en("Base64 encode"), base64_encode},
    {en("Base64 decode"), base64_decode},
    {en("URL encode"), url_encode},
    {en("URL decode"), url_decode},
    {en("Format JSON"), format_json},
    {en("Minify JSON"), minify_json},
    {en("MD5 hash"), digest<EVP_md5>},
    {en("SHA-1 hash"), digest<EVP_sha1>},
    {en("SHA-256 hash"), digest<EVP_sha256>},
    {en("Sort lines"), sort_lines},
    {en("Remove duplicate lines"), unique_lines},
};

const Transform* find(std::string_view title) {
  // The search is linear over a small static table and compares titles byte for byte.
  auto found = std::ranges::find(kTransforms, title, &Transform::title);
  return found == std::end(kTransforms) ? nullptr : found;
}

}  // namespace

Json titles() {
  Json list = Json::array();
  for (const auto& transform : kTransforms) list.push_back(transform.title);
  return list;
}

bool known(std::string_view title) { return find(title) != nullptr; }

std::optional<std::string> apply(std::string_view title, std::string_view text) {
  const Transform* transform = find(title);
  if (transform == nullptr) return std::nullopt;
  auto out = transform->run(text);
  // Output equal to the input counts as nothing to do. For example, UPPERCASE on "ABC" returns
  // nullopt.
  if (!out || *out == text) return std::nullopt;
  return out;
}

Result<Json> handle_transforms(Context&, const Json&) { return titles(); }

// Bad params and unknown titles are errors. A missing clip, a non-text clip, or a transform that
// changes nothing all answer null.
Result<Json> handle_transform(Context& context, const Json& params) {
  auto id = params::clip_id(params);
  if (!id) return std::unexpected(id.error());
  auto title = params::text(params, "title", 100);
  if (!title) return std::unexpected(title.error());
  if (!known(*title)) return fail("That transform isn't available.");
  auto found = clips::find(context.store, *id);
  if (!found) return std::unexpected(found.error());
  // A clip id that is missing or of another kind is not an error here; the caller simply gets
  // null.
  if (!*found || (*found)->kind != ClipKind::text) return nullptr;
  auto out = transforms::apply(*title, (*found)->text);
  if (!out) return nullptr;
  return std::move(*out);
}

}  // namespace qm::host_side::transforms
