#include "keys/slots.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::slots {

void register_slot_keys(const app::App&, std::optional<std::string>) {}

}  // namespace qm::slots
