/*
 * Serves the Vault's quick-unlock commands on a system with no platform signer. Enable and unlock
 * both go through signed_call, where signature_job fails, so the reply is rejected before any host
 * call. Disable asks the host first and runs the empty platform job only after the host answers
 * without error. Availability always resolves false.
 */
#include "shell/vault_hello.h"

#include "link/host.h"

namespace qm::vault_hello {

namespace {

// Gives the reply exactly one outcome: a value resolves it, and an error rejects it with only the
// error's text.
void settle(const app::ReplyPtr& reply, Result<Json> outcome) {
  if (outcome) {
    reply->resolve(std::move(*outcome));
  } else {
    reply->reject(std::move(outcome.error().text));
  }
}

// The signature job, then its signature to the host method; a failed job rejects with its text.
void signed_call(const commands::Context& ctx, std::string_view method, app::ReplyPtr reply) {
  auto signature = signature_job();
  // The reply is settled here and the function returns, so a failed job never reaches
  // send_hello_signature or the host.
  if (!signature) return settle(reply, std::unexpected(signature.error()));
  send_hello_signature(ctx.app, method, *signature, [reply](Result<Json> answer) { settle(reply, std::move(answer)); });
}

// What the platform does when quick unlock is switched off: nothing here.
Result<void> disable_job() { return {}; }

}  // namespace

Result<std::string> signature_job() { return fail(std::string(kOnlyOnWindows)); }

void send_hello_signature(const app::App& app, std::string_view method, const std::string& signature,
                          std::function<void(Result<Json>)> done) {
  // Each byte becomes two digits, high nibble first: byte 0xA7 gives "a7", and an empty signature
  // sends "".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(signature.size() * 2);
  for (unsigned char byte : signature) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  host::host_call_async(app, method, Json{{"signature", std::move(hex)}}, [done = std::move(done)](Result<Json> reply) {
    if (!reply) return done(std::unexpected(reply.error()));
    auto result = reply->is_object() ? reply->find("result") : reply->end();
    // Only a failed host call rejects; a reply that is not an object, or whose result is missing
    // or not a string, still resolves, with the text "failed".
    done(Json(reply->is_object() && result != reply->end() && result->is_string() ? result->get<std::string>()
                                                                                  : std::string("failed")));
  });
}

void hello_available(const commands::Context&, const Json&, app::ReplyPtr reply) { reply->resolve(Json(false)); }

void vault_hello_enable(const commands::Context& ctx, const Json&, app::ReplyPtr reply) {
  signed_call(ctx, "vaultQuickEnable", std::move(reply));
}

void vault_hello_unlock(const commands::Context& ctx, const Json&, app::ReplyPtr reply) {
  signed_call(ctx, "vaultQuickUnlock", std::move(reply));
}

// The host first: an error there rejects and skips the platform's job.
void vault_hello_disable(const commands::Context& ctx, const Json&, app::ReplyPtr reply) {
  host::host_call_async(ctx.app, "vaultQuickDisable", Json::object(), [reply](Result<Json> answer) {
    if (!answer) return settle(reply, std::unexpected(answer.error()));
    auto disabled = disable_job();
    // On success the command resolves to null.
    settle(reply, disabled ? Result<Json>(Json(nullptr)) : Result<Json>(std::unexpected(disabled.error())));
  });
}

}  // namespace qm::vault_hello
