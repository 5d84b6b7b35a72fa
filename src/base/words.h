// The marker of an English text a person will see but that is not translated where it is written:
// a table entry shown later through `tr`, a host word a page draws. It returns the text as it is;
// scripts/l10n-extract.mjs finds the texts given to it (and to `tr`, `tr_args`), so the translation
// tables can hold them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qm {

constexpr const char* en(const char* text) noexcept { return text; }

// An English pattern with each "%@" filled by the next value, for a page to draw: the page
// translation matches the drawn text against the same pattern, so a joined text stays one key.
inline std::string filled(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
      if (value != values.end()) out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace qm
