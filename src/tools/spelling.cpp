/*
 * Corrects spelling through the Enchant library, which is opened at run time with dlopen.
 * load_enchant opens the first library name that loads, binds seven functions and asks a broker
 * for the first dictionary matching the locale variables, falling back to English. checkable_words
 * chooses the plain words in a text, and fix_spelling_job swaps each misspelled one for Enchant's
 * first suggestion. Each job loads a fresh checker, and SpellChecker's destruction releases the
 * dictionary, broker and library.
 */
#include "tools/spelling.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/uchar.h>

namespace qm::spelling {

// Opaque Enchant types, only ever handled through pointers.
struct EnchantBroker;
struct EnchantDict;

// The seven Enchant functions, as Enchant 1 and 2 both declare them.
struct EnchantApi {
  void* library = nullptr;
  EnchantBroker* (*broker_init)() = nullptr;
  EnchantDict* (*broker_request_dict)(EnchantBroker*, const char*) = nullptr;
  int (*dict_check)(EnchantDict*, const char*, ssize_t) = nullptr;
  char** (*dict_suggest)(EnchantDict*, const char*, ssize_t, size_t*) = nullptr;
  void (*dict_free_string_list)(EnchantDict*, char**) = nullptr;
  void (*broker_free_dict)(EnchantBroker*, EnchantDict*) = nullptr;
  void (*broker_free)(EnchantBroker*) = nullptr;
  EnchantBroker* broker = nullptr;
  EnchantDict* dict = nullptr;

  // Releases in reverse order of loading, and the library closes last because the free functions
  // live in it. Each step is skipped when its resource was never acquired, so a half-loaded api is
  // still released.
  ~EnchantApi() {
    if (dict != nullptr) broker_free_dict(broker, dict);
    if (broker != nullptr) broker_free(broker);
    if (library != nullptr) dlclose(library);
  }
};

namespace {

// Casts the dlsym result to the pointer type; false when the symbol is absent.
template <class F>
bool bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

// The first candidate the broker has a dictionary for.
EnchantDict* first_dictionary(const EnchantApi& api, const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    // An inner NUL would name another language.
    if (candidate.find('\0') != std::string::npos) continue;
    // Candidates are tried in order; null when the broker has none of them.
    if (EnchantDict* dict = api.broker_request_dict(api.broker, candidate.c_str())) return dict;
  }
  return nullptr;
}

bool is_letter(char32_t c) {
  // ASCII letters are checked directly; everything else goes by ICU's Alphabetic property.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}

// General category N (Nd, Nl, No): digits of any script, but not CJK ideographs that merely have a
// numeric value, so Chinese and Japanese words are still checked.
bool is_number(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_N_MASK) != 0; }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

// The ASCII apostrophe and the right single quotation mark.
bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// Any of these marks makes the whole token skipped. kEndPunctuation is stripped from both ends
// before the inner full-stop test.
constexpr std::u32string_view kCodeMarks = U"@/\\_=:#<>{}[]|~`$%^*+";
constexpr std::u32string_view kEndPunctuation = U".,;:!?()\"'\u201C\u201D\u2018\u2019\u00AB\u00BB";

// A code point with its byte range in the original text, so word ranges map back to bytes.
struct Char {
  char32_t value;
  std::size_t start;
  std::size_t end;
};

std::vector<Char> code_points(std::string_view text, std::size_t from, std::size_t to) {
  std::vector<Char> out;
  for (std::size_t i = from; i < to;) {
    const CodePoint next = decode_utf8_at(text, i);
    out.push_back({next.value, i, i + next.length});
    i += next.length;
  }
  return out;
}

// Addresses, paths, code, numbers, times and abbreviations with inner full stops stay as they are.
bool is_skipped_token(const std::vector<Char>& token) {
  for (const Char& c : token) {
    // Any digit or code mark skips the token, for example "v2", "a@b" or "foo_bar".
    if (is_number(c.value) || kCodeMarks.contains(c.value)) return true;
  }
  auto first = token.begin();
  auto last = token.end();
  while (first != last && kEndPunctuation.contains(first->value)) ++first;
  while (last != first && kEndPunctuation.contains((last - 1)->value)) --last;
  // For "e.g." the trailing '.' is stripped, but "e.g" still holds one, so the token is skipped.
  // "end." trims to "end" and is kept.
  return std::any_of(first, last, [](const Char& c) { return c.value == U'.'; });
}

// Runs of letters; an apostrophe inside a run goes on only when a letter follows it.
void add_words(const std::vector<Char>& token, std::vector<WordRange>& out) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char32_t c = token[i].value;
    if (is_letter(c)) {
      if (start == kNone) start = token[i].start;
      continue;
    }
    if (start == kNone) continue;
    // "don't," yields "don't"; "dogs'" yields "dogs", since no letter follows the apostrophe;
    // "'tis" yields "tis".
    if (is_apostrophe(c) && i + 1 < token.size() && is_letter(token[i + 1].value)) continue;
    out.push_back({start, token[i].start});
    start = kNone;
  }
  // A run that reaches the token's end closes at the end of the last code point.
  if (start != kNone) out.push_back({start, token.back().end});
}

}  // namespace

SpellChecker::SpellChecker(std::unique_ptr<EnchantApi> api) : api_(std::move(api)) {}
SpellChecker::SpellChecker(SpellChecker&&) noexcept = default;
SpellChecker::~SpellChecker() = default;

bool SpellChecker::misspelled(std::string_view word) const {
  const std::string owned(word);
  // Copied for NUL termination. Enchant answers 0 for a correct word, positive for a misspelled
  // one and negative on error, so an error counts as correct.
  return api_->dict_check(api_->dict, owned.c_str(), ssize_t(owned.size())) > 0;
}

std::optional<std::string> SpellChecker::first_suggestion(std::string_view word) const {
  const std::string owned(word);
  size_t count = 0;
  char** list = api_->dict_suggest(api_->dict, owned.c_str(), ssize_t(owned.size()), &count);
  if (list == nullptr) return std::nullopt;
  std::optional<std::string> first;
  if (count > 0 && list[0] != nullptr) {
    // Only the first entry is used. It is dropped when empty, the same as the word, or not valid
    // UTF-8. A non-null list is freed on every path.
    std::string suggestion(list[0]);
    if (!suggestion.empty() && suggestion != owned && is_valid_utf8(suggestion)) first = std::move(suggestion);
  }
  api_->dict_free_string_list(api_->dict, list);
  return first;
}

// Library names are tried in order. RTLD_LOCAL keeps Enchant's symbols out of the global
// namespace. Any failure returns nullopt, and the half-filled api's destructor releases whatever
// was acquired.
std::optional<SpellChecker> load_enchant(std::span<const char* const> libraries) {
  auto api = std::make_unique<EnchantApi>();
  for (const char* name : libraries) {
    if ((api->library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  }
  if (api->library == nullptr) return std::nullopt;
  void* lib = api->library;
  const bool bound = bind(lib, "enchant_broker_init", api->broker_init) &&
                     bind(lib, "enchant_broker_request_dict", api->broker_request_dict) &&
                     bind(lib, "enchant_dict_check", api->dict_check) &&
                     bind(lib, "enchant_dict_suggest", api->dict_suggest) &&
                     bind(lib, "enchant_dict_free_string_list", api->dict_free_string_list) &&
                     bind(lib, "enchant_broker_free_dict", api->broker_free_dict) &&
                     bind(lib, "enchant_broker_free", api->broker_free);
  if (!bound) return std::nullopt;
  api->broker = api->broker_init();
  if (api->broker == nullptr) return std::nullopt;
  api->dict = first_dictionary(*api, spelling_language());
  if (api->dict == nullptr) return std::nullopt;
  return SpellChecker(std::move(api));
}

// Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order. Each value splits at ':', each part
// is cut at '.' or '@' and trimmed, and empty, "C", "POSIX" and duplicate names are dropped.
// LANGUAGE="de_DE:fr" with LANG="de_DE.UTF-8" gives de_DE, fr, en_US, en_GB, en.
std::vector<std::string> spelling_language() {
  std::vector<std::string> out;
  auto add = [&](std::string name) {
    if (!name.empty() && name != "C" && name != "POSIX" && std::ranges::find(out, name) == out.end()) {
      out.push_back(std::move(name));
    }
  };
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(variable);
    if (!value || !is_valid_utf8(*value)) continue;
    std::string_view rest = *value;
    while (true) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      std::string_view part = rest.substr(0, colon);
      part = part.substr(0, std::min(part.find_first_of(".@"), part.size()));
      constexpr std::string_view kSpace = " \t\n\v\f\r";
      const std::size_t first = part.find_first_not_of(kSpace);
      if (first != std::string_view::npos) add(std::string(part.substr(first, part.find_last_not_of(kSpace) - first + 1)));
      if (colon == rest.size()) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* fallback : {"en_US", "en_GB", "en"}) add(fallback);
  return out;
}

// Needs at least two letters and no uppercase after the first letter, so "Paris" is checked but
// "iPhone", "NASA" and "a" are not. Apostrophes are ignored.
bool is_plain_word(std::string_view word) {
  std::size_t letters = 0;
  for (const Char& c : code_points(word, 0, word.size())) {
    if (!is_letter(c.value)) continue;
    const bool upper = (c.value >= 'A' && c.value <= 'Z') || u_hasBinaryProperty(UChar32(c.value), UCHAR_UPPERCASE);
    if (letters > 0 && upper) return false;
    ++letters;
  }
  return letters >= 2;
}

// Splits on Unicode white space into tokens, skips code-like tokens and takes letter runs from the
// rest. It then drops words that are not plain and keeps at most kMaxCheckedWords, in text order.
std::vector<WordRange> checkable_words(std::string_view text) {
  std::vector<WordRange> words;
  std::vector<Char> token;
  auto finish_token = [&] {
    if (!token.empty() && !is_skipped_token(token)) add_words(token, words);
    token.clear();
  };
  for (const Char& c : code_points(text, 0, text.size())) {
    if (is_white_space(c.value)) {
      finish_token();
    } else {
      token.push_back(c);
    }
  }
  finish_token();
  std::erase_if(words, [&](const WordRange& w) { return !is_plain_word(text.substr(w.start, w.end - w.start)); });
  if (words.size() > kMaxCheckedWords) words.resize(kMaxCheckedWords);
  return words;
}

Result<Json> fix_spelling_job(std::string_view text, std::span<const char* const> libraries) {
  auto checker = load_enchant(libraries);
  if (!checker) return fail(std::string(kNoSpellChecker));
  std::string fixed;
  fixed.reserve(text.size());
  std::size_t copied = 0;
  // Copies the text between replaced words and splices in suggestions; a misspelled word without a
  // suggestion stays. "teh cat" becomes "the cat" when Enchant suggests "the".
  for (const WordRange& w : checkable_words(text)) {
    const std::string_view word = text.substr(w.start, w.end - w.start);
    if (!checker->misspelled(word)) continue;
    auto suggestion = checker->first_suggestion(word);
    if (!suggestion) continue;
    fixed.append(text.substr(copied, w.start - copied));
    fixed.append(*suggestion);
    copied = w.end;
  }
  // copied stays 0 only when nothing was replaced, because every word range ends after its start.
  // Null means no change.
  if (copied == 0) return Json(nullptr);
  fixed.append(text.substr(copied));
  return fixed == text ? Json(nullptr) : Json(std::move(fixed));
}

// Loads and discards a whole checker, so true means a dictionary was found, not just the library.
bool spelling_available_job(std::span<const char* const> libraries) { return load_enchant(libraries).has_value(); }

Result<Json> fix_spelling_command(const commands::Context&, const Json& args) {
  return fix_spelling_job(args["text"].get_ref<const std::string&>());
}

Result<Json> spelling_available_command(const commands::Context&, const Json&) {
  return Json(spelling_available_job());
}

}  // namespace qm::spelling
