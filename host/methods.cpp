#include "methods.h"

#include <algorithm>
#include <string>

#include "cli.h"
#include "settings.h"

namespace qm::host_side {

namespace {

constexpr Method kMethods[] = {
    {"settings", settings::handle_settings},
    {"setSetting", settings::handle_set_setting},
    {"cli", cli::handle_cli},
};

}  // namespace

const Method* find_method(std::string_view name) {
  auto found = std::ranges::find(kMethods, name, &Method::name);
  return found == std::end(kMethods) ? nullptr : &*found;
}

void handle_request(Context& context, const Request& request) {
  const Method* method = find_method(request.method);
  if (method == nullptr) {
    context.writer.reply(request.id, fail("Unknown method: " + request.method));
    return;
  }
  Result<Json> outcome;
  // Every request gets exactly one answer, even when a handler or the JSON library throws. The
  // exception's text is not logged: it can quote the request's data.
  try {
    outcome = method->handler(context, request.params);
  } catch (...) {
    log_line(kTag, request.method + " stopped with an exception");
    outcome = fail("The host could not complete " + request.method + ".");
  }
  context.writer.reply(request.id, outcome);
}

}  // namespace qm::host_side
