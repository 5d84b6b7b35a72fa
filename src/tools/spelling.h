// Fix spelling: Enchant opened at run time (a system without it still runs and only does not offer
// the action), a dictionary for the user's locale, and each misspelled word of a text replaced by
// the first suggestion.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "link/commands.h"

namespace qm::spelling {

inline constexpr std::string_view kNoSpellChecker = "No spell checker for this language";
// At most this many words are checked in one text; later ones are left as they are.
inline constexpr std::size_t kMaxCheckedWords = 20000;

inline constexpr const char* kEnchantLibraries[] = {"libenchant-2.so.2", "libenchant-2.so", "libenchant.so.1"};

struct EnchantApi;

// A loaded library with its broker and one dictionary; all released together when it goes.
class SpellChecker {
 public:
  explicit SpellChecker(std::unique_ptr<EnchantApi> api);
  SpellChecker(SpellChecker&&) noexcept;
  SpellChecker& operator=(SpellChecker&&) = delete;
  SpellChecker(const SpellChecker&) = delete;
  ~SpellChecker();

  // True when the dictionary calls the word misspelled (an error counts as correct).
  bool misspelled(std::string_view word) const;
  // The first suggestion when it is usable (valid UTF-8, not empty, not the word itself).
  std::optional<std::string> first_suggestion(std::string_view word) const;

 private:
  std::unique_ptr<EnchantApi> api_;
};

// The first library of the list that opens, with every function, a broker and a dictionary for
// one of the locale's languages; none otherwise.
std::optional<SpellChecker> load_enchant(std::span<const char* const> libraries = kEnchantLibraries);

// Locale names from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order and without repeats,
// then "en_US", "en_GB" and "en".
std::vector<std::string> spelling_language();

// At least two letters and no capital after the first: acronyms and names like iPhone stay out.
bool is_plain_word(std::string_view word);

// A word's byte range in the text.
struct WordRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const WordRange&) const = default;
};
// The words that may be checked, in text order: runs of letters in tokens that hold no number,
// code, address or inner full stop, kept only when plain.
std::vector<WordRange> checkable_words(std::string_view text);

// The corrected text, or null when nothing changed; fails with kNoSpellChecker without one.
Result<Json> fix_spelling_job(std::string_view text, std::span<const char* const> libraries = kEnchantLibraries);
// Whether a spell checker can be made now.
bool spelling_available_job(std::span<const char* const> libraries = kEnchantLibraries);

// Command bodies.
Result<Json> fix_spelling_command(const commands::Context& ctx, const Json& args);
Result<Json> spelling_available_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::spelling
