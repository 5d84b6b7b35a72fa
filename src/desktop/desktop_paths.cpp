// The data folder alone, apart from the rest of desktop detection: the command-line client needs it
// and nothing that talks to a display.
#include <filesystem>

#include "desktop/desktop.h"

namespace qm::desktop {

std::optional<std::string> app_data_dir_path() {
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return (std::filesystem::path(*base) / kIdentifier).string();
}

}  // namespace qm::desktop
