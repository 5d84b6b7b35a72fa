// quillmoor-host: the store behind the shell, spoken to in JSON lines on stdin and stdout.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "context.h"
#include "drawer_state.h"
#include "jobs.h"
#include "server.h"
#include "store.h"
#include "vault.h"

int main(int argc, char** argv) {
  using namespace qm::host_side;
  // A shell that stops reading must not kill us mid-write; failed writes are handled where they happen.
  std::signal(SIGPIPE, SIG_IGN);
  // The unlocked Vault key is wiped before SIGTERM ends us.
  vault::install_terminate_handler();
  // Everything the host creates holds the user's history: folders 0700, files 0600.
  ::umask(077);

  auto usage_error = [](std::string_view reason) {
    std::fprintf(stderr, "quillmoor-host: %.*s\nUsage: quillmoor-host --data-dir DIR [--app-version V]\n",
                 static_cast<int>(reason.size()), reason.data());
    return 2;
  };
  HostInfo info;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag != "--data-dir" && flag != "--app-version") return usage_error("unknown argument");
    if (i + 1 >= argc || *argv[i + 1] == '\0') return usage_error("a value is missing after an argument");
    const char* value = argv[++i];
    if (flag == "--data-dir")
      info.data_dir = value;
    else
      info.app_version = value;
  }
  if (info.data_dir.empty()) return usage_error("--data-dir is required");
  // Tests hold the timers' clock and move it on themselves instead of waiting.
  if (qm::env("QUILLMOOR_HOST_CLOCK") == "held") TimerClock::hold();

  std::error_code error;
  std::filesystem::create_directories(info.data_dir, error);
  if (error) {
    qm::log_line(kTag, "cannot create the data folder: " + error.message());
    return 1;
  }
  auto store = Store::open(info.data_dir / kDatabaseFile);
  if (!store) {
    qm::log_line(kTag, store.error().text);
    return 1;
  }
  Writer writer(STDOUT_FILENO);
  auto jobs = Jobs::start(info.data_dir / kDatabaseFile, writer, info);
  if (!jobs) {
    qm::log_line(kTag, jobs.error().text);
    return 1;
  }
  Memory memory;
  Context context{.store = *store, .writer = writer, .info = info, .memory = memory, .jobs = **jobs};
  start_up(context);
  serve(STDIN_FILENO, context);
  vault::lock_now();  // stdin ended
  return 0;
}
