#include "shell/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/base.h"
#include "channel/cli_client.h"

namespace qm::startup {

std::vector<std::string> startup_words(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') words.emplace_back(argv[i]);
  }
  return words;
}

bool takes_piped_input(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  if (words[0] == "save") return words.size() == 1;
  if (words[0] == "format" || words[0] == "recipe") return words.size() <= 2;
  return false;
}

std::string read_piped_input(int fd, size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    size_t want = std::min(sizeof buffer, limit - bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // A character cut by the limit makes the whole input invalid, and so empty.
  if (!is_valid_utf8(bytes)) return {};
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return bytes;
}

bool starts_shell_for(const std::vector<std::string>& words) {
  if (words.empty()) return true;
  const std::string& first = words[0];
  return first.starts_with("quillmoor://") || first == "snippets" || first == "emoji" || first == "notes" ||
         first == "open";
}

int main_routine(int argc, char** argv, const ShellRunner& run_shell) {
  // A peer that hangs up early must never kill the shell.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words = startup_words(argc, argv);
  auto busy = [] {
    std::fprintf(stderr, "%s\n", kBusy);
    return kBusyStatus;
  };
  if (words.empty()) {
    // A second start only opens the first instance's drawer.
    auto opened = cli::cli_forward({"open"}, "");
    if (opened.delivered) return 0;
    // An instance runs: a second one is not started beside it.
    if (opened.busy) return busy();
    return run_shell(std::nullopt);
  }
  std::string input;
  if (takes_piped_input(words) && !::isatty(STDIN_FILENO)) input = read_piped_input(STDIN_FILENO);
  auto forwarded = cli::cli_forward(words, input);
  if (forwarded.delivered) return forwarded.code;
  if (forwarded.busy) return busy();
  if (starts_shell_for(words)) return run_shell(std::move(words));
  std::fprintf(stderr, "%s\n", kNotRunning);
  return 3;
}

}  // namespace qm::startup
