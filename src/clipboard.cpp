#include "clipboard.h"

// Filled in with clipboard writing; until then every write is refused.
namespace qm::clipboard {

namespace {
constexpr const char* kNotYet = "The clipboard cannot be written yet";
}

Result<void> set_clipboard_text(const app::App&, std::string) { return fail(kNotYet); }
Result<void> set_clipboard_secret_text(const app::App&, std::string) { return fail(kNotYet); }
Result<void> set_clipboard_files(const app::App&, std::vector<std::string>) { return fail(kNotYet); }
Result<void> set_clipboard_picture(const app::App&, RgbaPicture) { return fail(kNotYet); }

}  // namespace qm::clipboard
