// What the Wayland watch's handlers note of each data-control offer: the types the compositor names
// for it. Kept apart from the protocol so that tests reach it without a compositor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::wayland {

// A type that cannot be noted (no memory) is logged, and its offer is never read: without all its
// types, the password manager's hint among them, a copy could be taken for what it is not. The
// handlers call these from C callbacks, so nothing here throws.
class OfferTypes {
 public:
  void offered(uint32_t offer) noexcept;
  void typed(uint32_t offer, const char* mime) noexcept;
  void dropped(uint32_t offer) noexcept;
  // Its types; none for an offer one of whose types was lost, or that was never noted.
  std::optional<std::vector<std::string>> types(uint32_t offer) const;

 private:
  struct Noted {
    std::vector<std::string> types;
    bool whole = true;
  };
  std::unordered_map<uint32_t, Noted> offers_;
};

}  // namespace qm::wayland
