// Read-only views of clips: the Peek panel and comparing two clips.
#pragma once

#include "context.h"

namespace qm::host_side::clip_views {

// A JSON text written again with its keys in their order, indented by `indent` spaces or on one line
// (-1); nothing when it does not parse or passes the caps peek's indented form has.
std::optional<std::string> json_in_order(std::string_view text, int indent);

Result<Json> handle_peek(Context& context, const Json& params);
Result<Json> handle_compare(Context& context, const Json& params);

}  // namespace qm::host_side::clip_views
