// Figures about the history for the Stats page, and the history grouped into sittings for the Sessions
// page, with the sittings the user kept.
#pragma once

#include "context.h"

namespace qm::host_side::stats {

// `stats` {} -> the counts of the Stats page.
Result<Json> handle_stats(Context& context, const Json& params);
// `sessions` {} -> sittings of two clips or more, newest first, without the saved ones.
Result<Json> handle_sessions(Context& context, const Json& params);
// `savedSessions` {} -> [{id, name, clips}], the last saved first.
Result<Json> handle_saved_sessions(Context& context, const Json& params);
// `saveSession` {id} -> null; the id is one `sessions` gave.
Result<Json> handle_save_session(Context& context, const Json& params);
// `removeSession` {id} -> null; an id not saved is nothing to do.
Result<Json> handle_remove_session(Context& context, const Json& params);

}  // namespace qm::host_side::stats
