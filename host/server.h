// The request loop: one reader, one worker that answers in order.
#pragma once

#include "context.h"

namespace qm::host_side {

// Reads requests from `input_fd` until it closes and returns once every request read has been answered.
void serve(int input_fd, Context& context);

}  // namespace qm::host_side
