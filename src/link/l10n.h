// The shell's own words in the current language. The drawer page hands over the table of the
// chosen language (`set_language`); until then, and for any text the table lacks, English.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app.h"
#include "base/words.h"

namespace qm::l10n {

// An app's table (English text -> translation), held in its state; made on first use, or handed
// to the app by the shell's start so the app layer's translate reads the same one.
struct Translations {
  std::mutex mutex;
  // The page has handed over a table (English is an empty one): the user's language is known.
  bool given = false;
  // What waits for that (when_language_known).
  std::vector<std::function<void()>> waiting;
  std::unordered_map<std::string, std::string> entries;
};

// How long a text made at start waits for the page's table before it shows in English.
inline constexpr std::chrono::seconds kLanguageWait{30};

// Runs `then` on a new thread once the page has handed over its first table, or after `deadline`,
// so the texts it makes read in the user's language: until the drawer page has read the settings,
// the shell knows no language but English.
void when_language_known(const app::App& app, std::move_only_function<void()> then,
                         std::chrono::milliseconds deadline = kLanguageWait);

// Replaces the table whole (English text -> translation; members that are not texts are skipped),
// relabels the tray's items and rebuilds its submenus in the new language on a thread of their own.
void set_translations(const app::App& app, const Json& table);

// The translation of an English text; the text itself when the table has none. A text with white
// space around a known key keeps that white space around the translation.
std::string tr(const app::App& app, std::string_view text);
std::string tr(Translations& table, std::string_view text);
// tr(pattern), then "%@" takes the next value in turn (none left: nothing), "%N$@" value N; a
// number that names no value (0, above the values) and any other "%" stay as written.
std::string tr_args(const app::App& app, std::string_view pattern, const std::vector<std::string>& values);
// The substitution of tr_args on a pattern already translated (exposed for tests).
std::string fill_placeholders(std::string_view pattern, const std::vector<std::string>& values);

// Byte length of the Unicode White_Space character that starts `text`; 0 when none does.
size_t white_space_at(std::string_view text);

// Body of the command `set_language` {table}: always null.
Result<Json> set_language_command(const app::App& app, const Json& args);

}  // namespace qm::l10n
