// Saving, opening and restoring backups, and exporting the history. All of it runs on the job runner, so
// `copied` never waits behind it; the design is at the top of backup.cpp.
#pragma once

#include "context.h"

namespace qm::host_side::backup {

// Removes what a kill left behind: an opened backup's folder (restore/<n>/, a whole copy of its
// database), a save's work folder and the pictures a restore had moved into items/ before its switch
// committed. Run at start, on the job runner, before any backup job.
void start(Context& context);

void handle_save_backup(Context& context, const Json& params, const Answer& answer);
void handle_open_backup(Context& context, const Json& params, const Answer& answer);
void handle_restore_backup(Context& context, const Json& params, const Answer& answer);
void handle_export_history(Context& context, const Json& params, const Answer& answer);

}  // namespace qm::host_side::backup
