#include "keys/expansion.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::expansion {

void load_keywords(const app::App&) {}
void set_expansion_listening(const app::App&, bool) {}

}  // namespace qm::expansion
