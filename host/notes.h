// The notes store: notes, their versions and links, search, daily notes, templates, exports, and the
// edits a note's own ticks, forms and buttons make. The design is written at the top of notes.cpp.
#pragma once

#include "context.h"

namespace qm::host_side::notes {

// Removes the notes a noteDelete hid before the host last ended: their 10 s to come back are over.
void start(Context& context);

Result<Json> handle_notes_list(Context& context, const Json& params);
Result<Json> handle_note_get(Context& context, const Json& params);
Result<Json> handle_note_save(Context& context, const Json& params);
Result<Json> handle_note_details(Context& context, const Json& params);
Result<Json> handle_note_pin(Context& context, const Json& params);
Result<Json> handle_note_delete(Context& context, const Json& params);
Result<Json> handle_note_versions(Context& context, const Json& params);
Result<Json> handle_note_export(Context& context, const Json& params);
Result<Json> handle_note_daily(Context& context, const Json& params);
Result<Json> handle_note_templates(Context& context, const Json& params);
Result<Json> handle_note_from_template(Context& context, const Json& params);
Result<Json> handle_note_take_pending(Context& context, const Json& params);
Result<Json> handle_note_flip(Context& context, const Json& params);
Result<Json> handle_note_submit_form(Context& context, const Json& params);
Result<Json> handle_note_press_button(Context& context, const Json& params);
Result<Json> handle_note_open_link(Context& context, const Json& params);
Result<Json> handle_note_link_choices(Context& context, const Json& params);
Result<Json> handle_note_block_templates(Context& context, const Json& params);
Result<Json> handle_note_preview(Context& context, const Json& params);

// Makes a note for another window to open: it becomes the pending note, then notesChanged is pushed.
Result<std::string> make_pending(Context& context, const std::string& title, const std::string& content);

}  // namespace qm::host_side::notes
