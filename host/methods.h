// The method table: every method the host answers, by wire name.
#pragma once

#include <string_view>

#include "context.h"

namespace qm::host_side {

// `params` is whatever the request carried (null when absent); handlers check its shape themselves.
using Handler = Result<Json> (*)(Context& context, const Json& params);
// A handler that hands its slow part to the job runner: it calls `answer` once, at once or from the job.
using LaterHandler = void (*)(Context& context, const Json& params, const Answer& answer);

struct Method {
  std::string_view name;
  Handler handler = nullptr;
  LaterHandler later = nullptr;  // instead of `handler`
};

// Nothing for a name the host does not know.
const Method* find_method(std::string_view name);

// Answers one request through the context's writer, whatever the handler does.
void handle_request(Context& context, const Request& request);

}  // namespace qm::host_side
