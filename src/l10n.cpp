/*
 * Returns the English text unchanged and fills placeholders: tr_args walks the pattern once,
 * copying characters and replacing "%@" with the next value and "%N$@" with value N.
 */
#include "l10n.h"

// Only English until the translation tables are wired in.
namespace qm::l10n {

std::string tr(std::string_view text) { return std::string(text); }

std::string tr_args(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 2, "%@") == 0) {
      // A "%@" with no value left adds nothing, yet still moves on to the next value.
      if (next < values.size()) out += values[next];
      ++next;
      i += 2;
      continue;
    }
    if (pattern[i] == '%' && i + 3 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern.compare(i + 2, 2, "$@") == 0) {
      // Numbered forms count from 1 and do not move the running "%@" position, so "%2$@ %@" with
      // {a, b} gives "b a".
      size_t index = static_cast<size_t>(pattern[i + 1] - '1');
      if (index < values.size()) out += values[index];
      i += 4;
      continue;
    }
    out += pattern[i++];
  }
  return out;
}

}  // namespace qm::l10n
