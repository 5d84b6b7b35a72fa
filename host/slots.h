// The nine slots: texts saved for their paste keys.
#pragma once

#include "context.h"

namespace qm::host_side::slots {

Result<Json> handle_slots(Context& context, const Json& params);
Result<Json> handle_slot_save(Context& context, const Json& params);
Result<Json> handle_slot_text(Context& context, const Json& params);
Result<Json> handle_slot_clear(Context& context, const Json& params);
Result<Json> handle_set_slot_keys_active(Context& context, const Json& params);

}  // namespace qm::host_side::slots
