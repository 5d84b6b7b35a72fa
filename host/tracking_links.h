// Tracking parameters in links: which query parameters only tell a site where a click came from, and a
// link without them. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::host_side {

// True for a query parameter name that only tracks (utm_*, fbclid, gclid ...), compared without case.
bool is_tracking_parameter(std::string_view name);

// `text` without its tracking parameters when it is one http(s) link (surrounding white space allowed)
// that has some; nullopt when there is nothing to clean. Everything else stays byte for byte: the other
// parameters in their order, the fragment, the white space around the link.
std::optional<std::string> clean_tracking_url(std::string_view text);

}  // namespace qm::host_side
