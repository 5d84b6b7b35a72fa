// The graph of notes and snippets (`notesGraph`): which of them are joined, and by what.
#pragma once

#include "context.h"

namespace qm::host_side::note_graph {

Result<Json> handle_notes_graph(Context& context, const Json& params);

}  // namespace qm::host_side::note_graph
