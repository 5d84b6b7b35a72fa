/*
 * Exposes the shell as one plain C entry: copies the caller's words into strings when has_words is
 * nonzero, otherwise passes none, and checks at compile time that its signature matches
 * ShellEntry.
 */
#include "shell/shell_module.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/shell.h"

extern "C" __attribute__((visibility("default"))) int quillmoor_run_shell(const char* const* words, size_t count,
                                                                           int has_words) {
  std::optional<std::vector<std::string>> kept;
  if (has_words != 0) kept = std::vector<std::string>(words, words + count);
  return qm::shell::run_shell(std::move(kept));
}

static_assert(std::is_same_v<decltype(&quillmoor_run_shell), qm::ShellEntry>);
