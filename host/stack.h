// The Paste Stack: while collecting, each stored copy joins it; pastes take items off in the order of
// `pasteStackOrder`.
#pragma once

#include "context.h"

namespace qm::host_side::stack {

Result<bool> collecting(Store& store);
// Adds one item at the end of the arrival order.
Result<void> append(Store& store, std::string_view text, std::string_view type);

Result<Json> handle_stack(Context& context, const Json& params);
Result<Json> handle_stack_collect(Context& context, const Json& params);
Result<Json> handle_stack_clear(Context& context, const Json& params);
Result<Json> handle_stack_next(Context& context, const Json& params);
Result<Json> handle_stack_take(Context& context, const Json& params);
Result<Json> handle_stack_move(Context& context, const Json& params);
Result<Json> handle_stack_remove(Context& context, const Json& params);

}  // namespace qm::host_side::stack
