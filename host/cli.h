// The words of the `quillmoor` command line, answered for the shell's `cli` method.
#pragma once

#include "context.h"

namespace qm::host_side::cli {

// `cli` {args: [texts], input: text} -> {out, code} plus `view` when a window should open.
Result<Json> handle_cli(Context& context, const Json& params);

}  // namespace qm::host_side::cli
