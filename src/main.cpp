// The program is a small client first: a second start only hands its words to the running instance,
// so it must not pay for loading GTK and WebKit. The shell itself lives in a module loaded only when
// this start becomes the instance.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shell/shell_module.h"
#include "shell/startup.h"

namespace {

// Beside the program in the build tree; ../lib/quillmoor/ once installed.
std::optional<std::filesystem::path> find_shell_module() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto folder = self.parent_path();
  for (const auto& candidate : {folder / "../lib/quillmoor" / qm::kShellModuleName, folder / qm::kShellModuleName}) {
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

int run_shell_module(std::optional<std::vector<std::string>> words) {
  auto path = find_shell_module();
  if (!path) {
    std::fprintf(stderr, "Quillmoor cannot start: %s is missing beside the program\n", qm::kShellModuleName);
    return 1;
  }
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "Quillmoor cannot start: %s\n", ::dlerror());
    return 1;
  }
  auto* run = reinterpret_cast<qm::ShellEntry>(::dlsym(module, qm::kShellEntryName));
  if (run == nullptr) {
    std::fprintf(stderr, "Quillmoor cannot start: %s has no entry\n", path->c_str());
    return 1;
  }
  std::vector<const char*> argv;
  if (words) {
    for (const auto& word : *words) argv.push_back(word.c_str());
  }
  return run(argv.data(), argv.size(), words.has_value() ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) { return qm::startup::main_routine(argc, argv, run_shell_module); }
