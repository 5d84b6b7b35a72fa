// The notes store: notes, their versions and links, search, daily notes, templates, exports, and the
// edits a note's own ticks, forms and buttons make. The design is written at the top of notes.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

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
// ---- for diagrams: a note made or rewritten together with rows of its own, in one transaction.
struct NoteRef {
  std::int64_t n = 0;
  std::string id, title;
};
Result<std::optional<NoteRef>> note_ref(Context& context, std::string_view id);
// Answers the new note's id.
Result<std::string> make_with(Context& context, const std::string& title, const std::string& content, const Json& tags,
                              const std::function<Result<void>(std::int64_t n)>& also);
Result<void> rewrite(Context& context, std::int64_t n, const std::string& title, const std::string& content,
                     const std::function<Result<void>()>& also);
// A new file in the export folder, named after the title (never over another file).
Result<std::filesystem::path> write_export(Context& context, std::string_view title, std::string_view ext, std::string_view bytes);

}  // namespace qm::host_side::notes
