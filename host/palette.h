// The Quick Palette's rows and its remembered window position.
#pragma once

#include "context.h"

namespace qm::host_side::palette {

Result<Json> handle_quick_palette(Context& context, const Json& params);
Result<Json> handle_palette_use(Context& context, const Json& params);
Result<Json> handle_palette_position(Context& context, const Json& params);
Result<Json> handle_set_palette_position(Context& context, const Json& params);

}  // namespace qm::host_side::palette
