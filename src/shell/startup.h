// The main routine's decisions: which words, which piped input, hand off or start the shell.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::startup {

inline constexpr size_t kPipedInputLimit = 8'000'000;

// The arguments after the program's name, empty ones dropped.
std::vector<std::string> startup_words(int argc, char** argv);

// "save" alone, or "format"/"recipe" with at most one more word, take standard input.
bool takes_piped_input(const std::vector<std::string>& words);

// Reads fd to its end, at most `limit` bytes (a read error keeps what came before it). Bytes that are
// not UTF-8 as a whole give the empty text; trailing "\n" and "\r" are stripped.
std::string read_piped_input(int fd, size_t limit = kPipedInputLimit);

// With no instance running: the words the shell starts for (kept and run after start-up).
bool starts_shell_for(const std::vector<std::string>& words);

inline constexpr const char* kNotRunning =
    "Quillmoor is not running. Start it, then run the command again (quillmoor help lists them).";
// The running instance's channel closed on the words before answering.
inline constexpr const char* kBusy = "Quillmoor is busy. Try again.";
inline constexpr int kBusyStatus = 75;  // EX_TEMPFAIL: try again later

// Builds and runs the shell with the words kept for after set-up (none for a start without words);
// answers the exit status.
using ShellRunner = std::function<int(std::optional<std::vector<std::string>>)>;

// The whole main routine; answers the process's exit status.
int main_routine(int argc, char** argv, const ShellRunner& run_shell);

}  // namespace qm::startup
