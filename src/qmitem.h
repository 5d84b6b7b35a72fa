// The qmitem scheme: clip pictures and note pictures for the pages.
#pragma once

#include "app/app.h"

namespace qm::qmitem {

void handle_request(app::App app, app::SchemeRequest request, app::Respond respond);

}  // namespace qm::qmitem
