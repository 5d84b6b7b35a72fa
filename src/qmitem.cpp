#include "qmitem.h"

// Serves nothing until picture serving lands: every name answers 404 with an empty body.
namespace qm::qmitem {

void handle_request(app::App, app::SchemeRequest, app::Respond respond) {
  respond({404, "text/plain", "", {}});
}

}  // namespace qm::qmitem
