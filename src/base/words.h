// The marker of an English text a person will see but that is not translated where it is written:
// a table entry shown later through `tr`, a host word a page draws. It returns the text as it is;
// scripts/l10n-extract.mjs finds the texts given to it (and to `tr`, `tr_args`), so the translation
// tables can hold them.
#pragma once

namespace qm {

constexpr const char* en(const char* text) noexcept { return text; }

}  // namespace qm
