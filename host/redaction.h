// Which words of a read picture to cover before it is shared: the boxes of `redactionAreas`.
#pragma once

#include "base/base.h"
#include "context.h"

namespace qm::host_side::redaction {

// {"lines": [{"text", "words": [{"text", "x", "y", "w", "h"}]}], "faces": [...]} to a list of
// {"x", "y", "w", "h", "reason"}: one box per covered word, then one per face.
Json areas_of(const Json& lines, const Json& faces);

Result<Json> handle_redaction_areas(Context& context, const Json& params);

}  // namespace qm::host_side::redaction
