// The update check as this build has it: no update source, so the status says honestly that no check
// can succeed and nothing ever goes out on the network.
#pragma once

#include "context.h"

namespace qm::host_side::updates {

Result<Json> handle_update_status(Context& context, const Json& params);
Result<Json> handle_dismiss_update(Context& context, const Json& params);
Result<Json> handle_check_for_updates(Context& context, const Json& params);

}  // namespace qm::host_side::updates
