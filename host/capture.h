// The capture pipeline: what `copied` keeps, and recognising the shell's own clipboard writes.
#pragma once

#include "context.h"

namespace qm::host_side::capture {

// True while copies are not kept (a pause, or one whose time has not run out yet).
Result<bool> paused(Store& store);
// True when `source` names an app whose copies are not kept.
Result<bool> excluded(Store& store, std::string_view source);
// Notes a text the host hands out for the clipboard, so its echo through `copied` is not a new copy.
void handed_out(Context& context, const std::string& text);

// A copy that is not text (a picture, a file list, a secret) went onto the clipboard: the text before it
// stays the one `previous` hands back.
void saw_other(Store& store, Memory& memory);

Result<Json> handle_copied(Context& context, const Json& params);
Result<Json> handle_own_write(Context& context, const Json& params);
Result<Json> handle_previous(Context& context, const Json& params);
Result<Json> handle_take_nudge(Context& context, const Json& params);

}  // namespace qm::host_side::capture
