// Read-only views of clips: the Peek panel and comparing two clips.
#pragma once

#include "context.h"

namespace qm::host_side::clip_views {

Result<Json> handle_peek(Context& context, const Json& params);
Result<Json> handle_compare(Context& context, const Json& params);

}  // namespace qm::host_side::clip_views
