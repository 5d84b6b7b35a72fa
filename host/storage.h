// What the history takes on disk, and the three limits that trim it.
#pragma once

#include "context.h"

namespace qm::host_side::storage {

// Trims by the limits once at start and sets the retention timer.
void start(Context& context);
// After a copy was stored (and committed): trims what the limits no longer allow.
void after_stored(Context& context);
// The same for a picture the job runner stored: its files go at once (the job has no timers).
void after_stored(JobContext& context);

Result<Json> handle_storage(Context& context, const Json& params);
Result<Json> handle_limit_choices(Context& context, const Json& params);
Result<Json> handle_limit_impact(Context& context, const Json& params);
Result<Json> handle_set_limit(Context& context, const Json& params);

}  // namespace qm::host_side::storage
