// Copying a Vault item: the shell asks the host for the text and puts it on the clipboard itself.
#pragma once

#include "link/commands.h"

namespace qm::vault_copy {

// Command `vault_copy` {id, field?, seconds, paste, direct}: `vaultUse` {id, field} of the host, then
// the text onto the clipboard as `copy_secret` puts it (marked, cleared after `seconds`, pasted when
// asked). Answers {copied: true}, the host's {locked: true} or {failure}, or {failure} with the
// clipboard's error; a failed host call rejects. The text never goes to the page: what crosses the web
// engine's bridge stays in its memory in this process, out of our reach.
Result<Json> vault_copy_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::vault_copy
