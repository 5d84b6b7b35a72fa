// Picture clips: taking a PNG the shell left in <data>/incoming/, and their recognised text.
#pragma once

#include "context.h"

namespace qm::host_side::pictures {

Result<Json> handle_picture_plan(Context& context, const Json& params);
Result<Json> handle_copied_picture(Context& context, const Json& params);
Result<Json> handle_pictures_to_read(Context& context, const Json& params);
Result<Json> handle_picture_text(Context& context, const Json& params);

}  // namespace qm::host_side::pictures
