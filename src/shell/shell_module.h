// The one entry the shell module offers the program: plain C, so the program needs none of its types.
#pragma once

#include <cstddef>

namespace qm {

inline constexpr const char* kShellModuleName = "quillmoor-shell.so";
inline constexpr const char* kShellEntryName = "quillmoor_run_shell";

// `has_words` 0 is a start without words; otherwise `words` holds `count` of them.
using ShellEntry = int (*)(const char* const* words, size_t count, int has_words);

}  // namespace qm
