// Cleaning a link works on the raw query text: it is split at '&' only, a parameter's name is what comes
// before its first '=', and the kept parameters are copied back as they were (no decoding, no
// re-encoding), so a cleaned link differs from the copy only by the parameters it lost. A '?' after the
// '#' belongs to the fragment (page routes use it) and is never touched.
#include "tracking_links.h"

#include <algorithm>

namespace qm::host_side {

namespace {

// Names that carry only where a click came from: ad and mail campaigns, social shares.
constexpr std::string_view kTrackingNames[] = {
    "fbclid", "gclid",   "gclsrc",     "dclid",      "gbraid",      "wbraid", "msclkid", "twclid",
    "ttclid", "yclid",   "li_fat_id",  "igshid",     "mc_cid",      "mc_eid", "_hsenc",  "_hsmi",
    "mkt_tok", "_ga",    "_gl",        "oly_anon_id", "oly_enc_id", "vero_id", "ref_src", "_openstat",
};
constexpr std::string_view kTrackingPrefix = "utm_";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_without_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_letters(text.substr(0, prefix.size()), prefix);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The scheme's length ("https://") when `link` is an http(s) link with a host, else 0.
std::size_t web_scheme(std::string_view link) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!starts_without_case(link, scheme)) continue;
    const bool has_host = link.size() > scheme.size() && std::string_view("/?#").find(link[scheme.size()]) ==
                                                             std::string_view::npos;
    return has_host ? scheme.size() : 0;
  }
  return 0;
}

}  // namespace

bool is_tracking_parameter(std::string_view name) {
  if (name.size() > kTrackingPrefix.size() && starts_without_case(name, kTrackingPrefix)) return true;
  return std::ranges::any_of(kTrackingNames, [&](std::string_view known) { return same_letters(name, known); });
}

std::optional<std::string> clean_tracking_url(std::string_view text) {
  const auto begin = std::ranges::find_if_not(text, is_space) - text.begin();
  const auto end = text.size() - (std::ranges::find_if_not(text.rbegin(), text.rend(), is_space) - text.rbegin());
  if (static_cast<std::size_t>(begin) >= end) return std::nullopt;
  const std::string_view link = text.substr(begin, end - begin);
  if (web_scheme(link) == 0 || std::ranges::any_of(link, is_space)) return std::nullopt;
  const auto fragment = link.find('#');
  const auto query = link.find('?');
  if (query == std::string_view::npos || query > fragment) return std::nullopt;

  std::string_view rest = link.substr(query + 1, fragment == std::string_view::npos ? fragment : fragment - query - 1);
  std::string kept;
  bool dropped = false;
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (is_tracking_parameter(pair.substr(0, pair.find('=')))) {
      dropped = true;
    } else if (!pair.empty()) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!dropped) return std::nullopt;

  std::string cleaned(text.substr(0, begin + query));
  if (!kept.empty()) cleaned.append("?").append(kept);
  if (fragment != std::string_view::npos) cleaned += link.substr(fragment);
  cleaned += text.substr(end);
  return cleaned;
}

}  // namespace qm::host_side
