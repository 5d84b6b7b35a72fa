// The shell's own words in the current language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::l10n {

// The translation of an English text; the text itself when the table has none.
std::string tr(std::string_view text);
// "%@" takes the next value, "%1$@" and "%2$@" a value by number.
std::string tr_args(std::string_view pattern, const std::vector<std::string>& values);

}  // namespace qm::l10n
