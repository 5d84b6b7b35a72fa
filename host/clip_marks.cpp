// Marks computed on the preview each time a page is built, so they follow the settings and an edited
// text at once and need no stored column; a preview is at most 1,000 characters.
//
// `sensitive` errs towards leaving a clip alone: prose, links, code, phone numbers and hashes stay
// readable. Anywhere in the text it looks for shapes that are secrets by construction (private key
// blocks, prefixed API keys, JWTs, Luhn-valid card numbers, a value given to a password/token/secret
// name or "Bearer", a password inside a link); a clip that is one bare word is also marked when it reads
// as a random token or a password.
//
// `smart`, first that applies to the trimmed preview:
//   timestamp  10 digits (seconds) or 13 (milliseconds) between 2001-09-09 and 2100: the local time
//              "YYYY-MM-DD HH:MM:SS[.mmm] +HH:MM";
//   calculate  numbers with + - * / ^ (also × ÷ −) and brackets, at least one operator, an optional
//              "=" at the end: the value, whole or to 12 significant digits. No letters, no eval;
//              phone, date and part-number shapes ("555-0100", "2024-01-15", "1-800-555-1234") are not
//              sums;
//   clean      the whole text with tracking parameters taken out of its links, when any were there.
#include "clip_marks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "clip_text.h"
#include "tracking_links.h"

namespace qm::host_side::clip_marks {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c + 32) : c; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// ---- sensitive

struct KeyShape {
  std::string_view prefix;
  std::size_t min_rest;
  std::size_t max_rest;
  bool upper_only;  // the rest is [A-Z0-9]
};
// Issued keys and tokens that announce themselves by a fixed prefix.
constexpr KeyShape kKeyShapes[] = {
    {"sk-", 20, 256, false},        {"sk_live_", 16, 256, false},   {"sk_test_", 16, 256, false},
    {"rk_live_", 16, 256, false},   {"rk_test_", 16, 256, false},   {"ghp_", 30, 255, false},
    {"gho_", 30, 255, false},       {"ghu_", 30, 255, false},       {"ghs_", 30, 255, false},
    {"ghr_", 30, 255, false},       {"github_pat_", 40, 255, false}, {"glpat-", 20, 255, false},
    {"xoxb-", 20, 255, false},      {"xoxp-", 20, 255, false},      {"xoxa-", 20, 255, false},
    {"xoxr-", 20, 255, false},      {"xoxs-", 20, 255, false},      {"AKIA", 16, 16, true},
    {"ASIA", 16, 16, true},         {"AIza", 35, 35, false},        {"ya29.", 20, 2048, false},
    {"npm_", 36, 36, false},        {"hf_", 30, 64, false},         {"shpat_", 32, 32, false},
    {"shpss_", 32, 32, false},      {"dop_v1_", 64, 64, false},     {"SG.", 60, 80, false},
};

// No shape above (nor a JWT) is shorter; most words of a text are skipped on this alone.
constexpr std::size_t kShortestKey = 20;

bool is_key_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }

bool matches_shape(std::string_view word, const KeyShape& shape) {
  if (!word.starts_with(shape.prefix)) return false;
  const std::string_view rest = word.substr(shape.prefix.size());
  if (rest.size() < shape.min_rest || rest.size() > shape.max_rest) return false;
  if (shape.upper_only) return std::ranges::all_of(rest, [](char c) { return is_upper(c) || is_digit(c); });
  // Words of a sentence ("sk-learn-based-…") are not keys: a key has digits in it.
  return std::ranges::any_of(rest, is_digit);
}

// Three base64url parts, header and claims both JSON objects ("eyJ" is "{\"" encoded).
bool is_jwt(std::string_view word) {
  if (!word.starts_with("eyJ") || std::ranges::count(word, '.') != 2) return false;
  const std::size_t first = word.find('.');
  const std::size_t second = word.find('.', first + 1);
  const std::string_view claims = word.substr(first + 1, second - first - 1);
  return first >= 10 && claims.size() >= 10 && claims.starts_with("eyJ") && word.size() - second - 1 >= 10;
}

bool has_key_word(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_key_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_key_char(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    while (!word.empty() && (word.back() == '.' || word.back() == '-')) word.remove_suffix(1);  // end of a sentence
    if (word.size() >= kShortestKey &&
        (is_jwt(word) || std::ranges::any_of(kKeyShapes, [&](const KeyShape& s) { return matches_shape(word, s); })))
      return true;
    i = end;
  }
  return false;
}

bool has_private_key(std::string_view text) {
  const std::size_t begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos) return false;
  const std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
  return line.find("PRIVATE KEY") != std::string_view::npos;
}

// "scheme://user:password@host".
bool has_link_password(std::string_view text) {
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end]) && text[end] != '/' && text[end] != '@') ++end;
    if (end == text.size() || text[end] != '@') continue;
    const std::size_t colon = text.substr(start, end - start).find(':');
    if (colon != std::string_view::npos && start + colon + 1 < end) return true;
  }
  return false;
}

bool luhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
    int d = *it - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
  }
  return sum % 10 == 0;
}

// 13 to 19 digits, bare or in the groups cards are printed in, starting as card numbers do, Luhn-valid.
// A leading "+" reads as a phone number.
bool has_card_number(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_digit(text[i]) || (i > 0 && (is_alnum(text[i - 1]) || text[i - 1] == '+' || text[i - 1] == '.' ||
                                         text[i - 1] == '-' || text[i - 1] == '/')))
      continue;
    std::string digits;
    std::vector<std::size_t> groups;
    char separator = 0;
    std::size_t j = i;
    while (true) {
      std::size_t start = j;
      while (j < text.size() && is_digit(text[j])) digits.push_back(text[j++]);
      groups.push_back(j - start);
      if (j + 1 < text.size() && (text[j] == ' ' || text[j] == '-') && is_digit(text[j + 1]) &&
          (separator == 0 || separator == text[j])) {
        separator = text[j++];
        continue;
      }
      break;
    }
    const bool ends_clean = j == text.size() || !(is_alnum(text[j]) || text[j] == '.' || text[j] == '-');
    i = j;
    if (!ends_clean || digits.size() < 13 || digits.size() > 19 || digits[0] < '2' || digits[0] > '6') continue;
    bool grouped = groups.size() == 1;
    if (!grouped) {
      const bool fours = std::all_of(groups.begin(), groups.end() - 1, [](std::size_t g) { return g == 4; }) &&
                         groups.back() >= 1 && groups.back() <= 4;
      const bool amex = groups.size() == 3 && groups[0] == 4 && groups[1] == 6 && groups[2] >= 4 && groups[2] <= 5;
      grouped = fours || amex;
    }
    if (grouped && luhn(digits)) return true;
  }
  return false;
}

enum class SecretName { password, token };
struct NamedSecret {
  std::string_view name;
  SecretName kind;
};
constexpr NamedSecret kSecretNames[] = {
    {"password", SecretName::password}, {"passwd", SecretName::password},  {"passphrase", SecretName::password},
    {"secret", SecretName::token},      {"token", SecretName::token},      {"apikey", SecretName::token},
    {"api_key", SecretName::token},     {"api-key", SecretName::token},    {"access_key", SecretName::token},
    {"private_key", SecretName::token}, {"signature", SecretName::token},  {"bearer", SecretName::token},
};

bool is_secret_value(std::string_view value, SecretName kind) {
  while (!value.empty() && (value.back() == ',' || value.back() == ';' || value.back() == '.')) value.remove_suffix(1);
  if (value.empty() || value.find_first_of("<>${}()[]*") != std::string_view::npos) return false;  // a placeholder or code
  if (kind == SecretName::token) return value.size() >= 16 && std::ranges::any_of(value, is_digit);
  // "user.password" or "Required" name a field; a password has a digit or a symbol.
  return value.size() >= 6 &&
         std::ranges::any_of(value, [](char c) { return !is_letter(c) && c != '.' && c != '_'; });
}

// A value handed to a secret's name: `DB_PASSWORD=hunter22`, `"api_key": "…"`, `?access_token=…`,
// `Authorization: Bearer …`.
bool has_named_secret(std::string_view text) {
  std::string folded(text);
  std::ranges::transform(folded, folded.begin(), lower);
  for (const auto& [name, kind] : kSecretNames) {
    for (std::size_t at = folded.find(name); at != std::string::npos; at = folded.find(name, at + 1)) {
      if (at > 0 && is_letter(folded[at - 1])) continue;
      std::size_t i = at + name.size();
      // The rest of an identifier such as SECRET_KEY or tokenValue, then the quotes of a JSON or YAML key.
      for (std::size_t n = 0; n < 24 && i < folded.size() && (is_alnum(folded[i]) || folded[i] == '_'); ++n) ++i;
      if (i < folded.size() && (folded[i] == '"' || folded[i] == '\'')) ++i;
      while (i < folded.size() && (folded[i] == ' ' || folded[i] == '\t')) ++i;
      if (name == "bearer") {
        if (folded[at + name.size()] != ' ') continue;  // "Bearer" and its token, as in an Authorization header
        i = at + name.size() + 1;
      } else {
        if (i >= folded.size() || (folded[i] != ':' && folded[i] != '=')) continue;
        ++i;
        while (i < folded.size() && (folded[i] == ' ' || folded[i] == '\t')) ++i;
      }
      if (i < folded.size() && (folded[i] == '"' || folded[i] == '\'')) ++i;
      std::size_t end = i;
      while (end < text.size() && !is_space(text[end]) && text[end] != '"' && text[end] != '\'' && text[end] != '&')
        ++end;
      if (is_secret_value(text.substr(i, end - i), kind)) return true;
    }
  }
  return false;
}

bool is_link_or_path(std::string_view word) {
  return word.find("://") != std::string_view::npos || word.find('\\') != std::string_view::npos ||
         word.front() == '/' || word.front() == '~' || word.front() == '.' ||
         (word.find('@') != std::string_view::npos && word.find('.', word.find('@')) != std::string_view::npos);
}

// 20 characters and more, both cases and digits, digits sitting between letters at least twice: random
// base62/base64 rather than CamelCase names or words with a number at the end.
bool is_random_token(std::string_view word) {
  if (word.size() < 20 || word.size() > 4096) return false;
  if (!std::ranges::all_of(word, [](char c) { return is_alnum(c) || std::string_view("+/=_-.~").contains(c); }))
    return false;
  if (!std::ranges::any_of(word, is_lower) || !std::ranges::any_of(word, is_upper)) return false;
  int inner_digit_runs = 0;
  for (std::size_t i = 1; i < word.size(); ++i)
    if (is_digit(word[i]) && is_letter(word[i - 1])) {
      std::size_t end = i;
      while (end < word.size() && is_digit(word[end])) ++end;
      if (end < word.size() && is_letter(word[end])) ++inner_digit_runs;
    }
  return inner_digit_runs >= 2;
}

// 8 to 64 characters mixing both cases, a digit and a symbol that names and file names do not use.
// A leading "#" or "@" alone is a hashtag or a handle.
bool is_password_like(std::string_view word) {
  if (word.size() < 8 || word.size() > 64) return false;
  if (word.find_first_of("()[]{}<>\"'`") != std::string_view::npos) return false;
  constexpr std::string_view kSymbols = "!#$%^&*+=?~@|";
  const bool symbol =
      std::any_of(word.begin() + 1, word.end(), [&](char c) { return kSymbols.contains(c); });
  return symbol && std::ranges::any_of(word, is_lower) && std::ranges::any_of(word, is_upper) &&
         std::ranges::any_of(word, is_digit);
}

// ---- smart

std::optional<std::string> timestamp_result(std::string_view text) {
  if ((text.size() != 10 && text.size() != 13) || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  const std::int64_t ms = text.size() == 10 ? value * 1000 : value;
  constexpr std::int64_t kFirst = 1'000'000'000'000;  // 2001-09-09, the first 10-digit second
  constexpr std::int64_t kEnd = 4'102'444'800'000;    // 2100-01-01
  if (ms < kFirst || ms >= kEnd) return std::nullopt;
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (::localtime_r(&seconds, &parts) == nullptr) return std::nullopt;
  char out[64];
  std::size_t n = std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
  if (text.size() == 13) n += std::snprintf(out + n, sizeof out - n, ".%03d", static_cast<int>(ms % 1000));
  const long offset = parts.tm_gmtoff / 60;
  std::snprintf(out + n, sizeof out - n, " %c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return std::string(out);
}

// Recursive descent over the sum; any character it does not know ends the attempt.
class Calculator {
 public:
  explicit Calculator(std::string_view text) : text_(text) {}

  std::optional<double> run() {
    auto value = sum();
    skip_spaces();
    if (!value || pos_ != text_.size() || operators_ == 0 || !std::isfinite(*value) || looks_like_a_code())
      return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 32;

  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // The operator at the cursor, read as ASCII ('×' is '*', '÷' '/', '−' '-'); 0 when none.
  char peek_operator(std::size_t* width = nullptr) {
    skip_spaces();
    std::string_view rest = text_.substr(pos_);
    for (auto [spelled, op] : {std::pair{"\u00d7", '*'}, std::pair{"\u00f7", '/'}, std::pair{"\u2212", '-'}})
      if (rest.starts_with(spelled)) {
        if (width) *width = std::string_view(spelled).size();
        return op;
      }
    if (!rest.empty() && std::string_view("+-*/^").contains(rest.front())) {
      if (width) *width = 1;
      return rest.front();
    }
    return 0;
  }

  char take_operator(std::string_view allowed) {
    std::size_t width = 0;
    const char op = peek_operator(&width);
    if (op == 0 || !allowed.contains(op)) return 0;
    pos_ += width;
    return op;
  }

  std::optional<double> sum() {
    auto left = product();
    while (left) {
      const char op = take_operator("+-");
      if (op == 0) break;
      note_operator(op);
      auto right = product();
      if (!right) return std::nullopt;
      left = op == '+' ? *left + *right : *left - *right;
    }
    return left;
  }

  std::optional<double> product() {
    auto left = signed_power();
    while (left) {
      const char op = take_operator("*/");
      if (op == 0) break;
      note_operator(op);
      auto right = signed_power();
      if (!right || (op == '/' && *right == 0)) return std::nullopt;
      left = op == '*' ? *left * *right : *left / *right;
    }
    return left;
  }

  // -2^2 is -(2^2), as on paper.
  std::optional<double> signed_power() {
    if (++depth_ > kMaxDepth) return std::nullopt;
    std::optional<double> value;
    if (const char sign = take_operator("+-")) {
      value = signed_power();
      if (value && sign == '-') value = -*value;
    } else {
      value = power();
    }
    --depth_;
    return value;
  }

  std::optional<double> power() {
    auto base = primary();
    if (!base || take_operator("^") == 0) return base;
    note_operator('^');
    auto exponent = signed_power();
    if (!exponent) return std::nullopt;
    return std::pow(*base, *exponent);
  }

  std::optional<double> primary() {
    skip_spaces();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      auto inner = sum();
      skip_spaces();
      if (!inner || pos_ >= text_.size() || text_[pos_] != ')') return std::nullopt;
      ++pos_;
      return inner;
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    const std::size_t whole_digits = pos_ - start;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      const std::size_t fraction = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
      if (pos_ == fraction) return std::nullopt;
    } else if (whole_digits == 0) {
      return std::nullopt;
    }
    // "007" or "0100" is a code, not a number anyone sums.
    if (whole_digits > 1 && text_[start] == '0') return std::nullopt;
    numbers_.push_back(text_.substr(start, pos_ - start));
    double value = 0;
    std::from_chars(numbers_.back().data(), numbers_.back().data() + numbers_.back().size(), value);
    return value;
  }

  void note_operator(char op) {
    ++operators_;
    if (op != '-' && op != '/') only_dash_or_slash_ = false;
  }

  // Dates, phone numbers and part numbers written with "-" or "/" and no spaces.
  bool looks_like_a_code() const {
    if (!only_dash_or_slash_ || text_.find(' ') != std::string_view::npos) return false;
    if (numbers_.size() >= 3) return true;
    return std::ranges::all_of(numbers_, [](std::string_view n) { return n.size() >= 3 && !n.contains('.'); });
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int operators_ = 0;
  bool only_dash_or_slash_ = true;
  std::vector<std::string_view> numbers_;
};

std::string number_text(double value) {
  if (value == 0) return "0";  // also -0
  char out[40];
  if (std::fabs(value) < 1e15 && value == std::floor(value))
    std::snprintf(out, sizeof out, "%lld", static_cast<long long>(value));
  else
    std::snprintf(out, sizeof out, "%.12g", value);
  return out;
}

std::optional<std::string> calculate_result(std::string_view text) {
  constexpr std::size_t kMaxBytes = 200;
  if (text.size() > kMaxBytes || text.find('\n') != std::string_view::npos) return std::nullopt;
  if (text.ends_with('=')) text = trimmed(text.substr(0, text.size() - 1));
  auto value = Calculator(text).run();
  if (!value) return std::nullopt;
  return number_text(*value);
}

bool starts_link(std::string_view text, std::size_t at) {
  auto prefix = [&](std::string_view p) {
    if (text.size() - at < p.size()) return false;
    for (std::size_t k = 0; k < p.size(); ++k)
      if (lower(text[at + k]) != p[k]) return false;
    return true;
  };
  return (at == 0 || !is_alnum(text[at - 1])) && (prefix("http://") || prefix("https://"));
}

std::optional<std::string> clean_result(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] != 'h' && text[i] != 'H') || !starts_link(text, i)) continue;
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end]) && !std::string_view("<>\"'`").contains(text[end])) ++end;
    // Punctuation that closes the sentence or a bracket around the link is not part of it.
    while (end > i && std::string_view(".,;:!?)]}").contains(text[end - 1])) --end;
    if (auto clean = clean_tracking_url(text.substr(i, end - i))) {
      out.append(text.substr(copied, i - copied));
      out += *clean;
      copied = end;
      changed = true;
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return std::string(trimmed(out));
}

}  // namespace

bool looks_sensitive(std::string_view text) {
  if (has_private_key(text) || has_key_word(text) || has_card_number(text) || has_named_secret(text) ||
      has_link_password(text))
    return true;
  const std::string_view word = trimmed(text);
  if (word.empty() || std::ranges::any_of(word, is_space) || is_link_or_path(word)) return false;
  return is_random_token(word) || is_password_like(word);
}

unsigned sensitive_shapes(std::string_view text) {
  unsigned shapes = 0;
  if (has_private_key(text)) shapes |= kPrivateKey;
  if (has_key_word(text)) shapes |= kKeyWord;
  if (has_card_number(text)) shapes |= kCardNumber;
  if (has_named_secret(text)) shapes |= kNamedSecret;
  if (has_link_password(text)) shapes |= kLinkPassword;
  const std::string_view word = trimmed(text);
  if (!word.empty() && !std::ranges::any_of(word, is_space) && !is_link_or_path(word)) {
    if (is_random_token(word)) shapes |= kRandomToken;
    if (is_password_like(word)) shapes |= kPasswordLike;
  }
  return shapes;
}

std::optional<Smart> smart_of(std::string_view preview, bool whole) {
  const std::string_view text = trimmed(preview);
  if (auto when = timestamp_result(text)) return Smart{"timestamp", *when};
  if (auto value = calculate_result(text)) return Smart{"calculate", *value};
  if (whole)
    if (auto clean = clean_result(text)) return Smart{"clean", *clean};
  return std::nullopt;
}

void add_to_row(Json& row, bool mask_sensitive) {
  const std::string& type = row["type"].get_ref<const std::string&>();
  const bool is_text = type != "image" && type != "file";
  const std::string& preview = row["preview"].get_ref<const std::string&>();
  if (mask_sensitive) row["sensitive"] = is_text && looks_sensitive(preview);
  if (!is_text) return;
  const bool whole = count_chars(preview) == row["chars"].get<std::int64_t>();
  if (auto smart = smart_of(preview, whole)) row["smart"] = {{"kind", smart->kind}, {"result", smart->result}};
}

}  // namespace qm::host_side::clip_marks
