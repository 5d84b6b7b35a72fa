#include "shell/vault_copy.h"

#include "base/wipe.h"
#include "clipboard/clipboard.h"
#include "link/host.h"

namespace qm::vault_copy {

Result<Json> vault_copy_command(const commands::Context& ctx, const Json& args) {
  Json params{{"id", args["id"]}};
  if (args.contains("field")) params["field"] = args["field"];
  auto answer = host::host_call(ctx.app, "vaultUse", std::move(params));
  if (!answer) return std::unexpected(answer.error());
  auto text = answer->is_object() ? answer->find("text") : answer->end();
  if (!answer->is_object() || text == answer->end() || !text->is_string()) return answer;
  Json secret{{"text", std::move(*text)}, {"seconds", args["seconds"]}, {"paste", args["paste"]}, {"direct", args["direct"]}};
  answer->clear();
  auto copied = clipboard::copy_secret_command(ctx, secret);
  secret.clear();
  // What the copy's frames left on this worker's stack (a short text is kept inside its string).
  wipe_stack_below();
  // As the page said a refused copy_secret: its text, where a failed host call says the Vault stayed locked.
  if (!copied) return Json{{"failure", copied.error().text}};
  return Json{{"copied", true}};
}

}  // namespace qm::vault_copy
