// The qmitem scheme: clip pictures and note pictures for the pages. Nothing else is reachable
// through it: every name is checked against a strict character set before it becomes a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::qmitem {

enum class ItemKind { clip_picture, note_picture };

// Where a request name points inside the data folder.
struct ItemFile {
  ItemKind kind;
  std::string relative_path;  // "items/<id>.png" or "backup-kept/NoteImages/<file>"
  std::string mime;
};

// The request path without its query and leading '/'; none for a name of neither form.
std::optional<ItemFile> resolve_name(std::string_view path);

// Reads the file off the UI thread and answers; any failure answers 404 with an empty body.
void handle_request(app::App app, app::SchemeRequest request, app::Respond respond);

}  // namespace qm::qmitem
