#include "pictures.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::pictures {

void import_gnome_picture(const app::App&, std::string, std::string) {}

}  // namespace qm::pictures
