// What a picture's text offers to act on: phone numbers, e-mail addresses, links, dates and street
// addresses, each with a target the shell's `open_url` accepts (or none).
#pragma once

#include <utility>
#include <vector>

#include "context.h"

namespace qm::host_side::smart_actions {

// The findings in text order: {kind, value, target, iso?, timed?}.
Json find(std::string_view text);

// Where the phone numbers of `text` are, as [start, end) byte ranges; a date, a link or an address
// that holds the same digits is not one.
std::vector<std::pair<std::size_t, std::size_t>> phone_spans(std::string_view text);

// {id}: null while the picture has not been read; {text}: the findings of that text.
Result<Json> handle_smart_actions(Context& context, const Json& params);

}  // namespace qm::host_side::smart_actions
