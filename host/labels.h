// Labels on clips, and the drawer's chip row (order, hidden chips, label icons and shortcuts).
#pragma once

#include "context.h"

namespace qm::host_side::labels {

Result<Json> handle_labels(Context& context, const Json& params);
Result<Json> handle_create_label(Context& context, const Json& params);
Result<Json> handle_rename_label(Context& context, const Json& params);
Result<Json> handle_delete_label(Context& context, const Json& params);
Result<Json> handle_add_to_label(Context& context, const Json& params);
Result<Json> handle_remove_from_label(Context& context, const Json& params);
Result<Json> handle_set_label_icon(Context& context, const Json& params);
Result<Json> handle_set_label_hotkey(Context& context, const Json& params);
Result<Json> handle_set_chip_order(Context& context, const Json& params);
Result<Json> handle_set_hidden_tabs(Context& context, const Json& params);

}  // namespace qm::host_side::labels
