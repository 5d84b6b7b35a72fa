/*
 * Records, per offer id, the MIME types the compositor names. offered starts an empty entry, and
 * dropped erases it. A failed append marks the entry not whole, and from then on types() answers
 * none for that offer.
 */
#include "clipboard/wayland_offers.h"

#include "base/base.h"

namespace qm::wayland {

namespace {

constexpr std::string_view kTag = "[wayland] ";

}  // namespace

void OfferTypes::offered(uint32_t offer) noexcept {
  try {
    // Offering an id already noted starts it afresh, with no types and whole again.
    offers_[offer] = {};
  } catch (...) {
    offers_.erase(offer);
    log_line(kTag, "a clipboard offer could not be noted; it is not read");
  }
}

void OfferTypes::typed(uint32_t offer, const char* mime) noexcept {
  auto found = offers_.find(offer);
  // Types for an unknown offer, or one already not whole, are ignored.
  if (found == offers_.end() || !found->second.whole) return;
  try {
    found->second.types.emplace_back(mime ? mime : "");
  } catch (...) {
    found->second.whole = false;
    log_line(kTag, "a type of a clipboard offer could not be noted; the offer is not read");
  }
}

void OfferTypes::dropped(uint32_t offer) noexcept { offers_.erase(offer); }

std::optional<std::vector<std::string>> OfferTypes::types(uint32_t offer) const {
  auto found = offers_.find(offer);
  if (found == offers_.end() || !found->second.whole) return std::nullopt;
  return found->second.types;
}

}  // namespace qm::wayland
