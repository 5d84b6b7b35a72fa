// Share links: a note sealed here with a key of its own, uploaded to the share server the install names,
// the key only in the link's fragment. The design is written at the top of share.cpp.
#pragma once

#include "context.h"

namespace qm::host_side::share {

Result<Json> handle_share_preview(Context& context, const Json& params);
void handle_share_create(Context& context, const Json& params, const Answer& answer);
void handle_share_update(Context& context, const Json& params, const Answer& answer);
void handle_share_stop(Context& context, const Json& params, const Answer& answer);
Result<Json> handle_share_links(Context& context, const Json& params);

}  // namespace qm::host_side::share
