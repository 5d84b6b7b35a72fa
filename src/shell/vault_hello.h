// The Vault's quick-unlock commands. This system has no platform signer: availability is false,
// enabling and unlocking fail before any host call, and only switching it off tells the host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "link/commands.h"

namespace qm::vault_hello {

inline constexpr std::string_view kOnlyOnWindows = "Windows Hello is only on Windows";

// The platform's user-presence signature; here it always fails with kOnlyOnWindows.
Result<std::string> signature_job();

// Sends the signature bytes, as lowercase hex, to a host method ({signature}); `done` gets the
// reply's `result` when it is a text (even ""), else "failed", or the host error.
void send_hello_signature(const app::App& app, std::string_view method, const std::string& signature,
                          std::function<void(Result<Json>)> done);

// Command starters (asynchronous commands, no arguments).
void hello_available(const commands::Context& ctx, const Json& args, app::ReplyPtr reply);
void vault_hello_enable(const commands::Context& ctx, const Json& args, app::ReplyPtr reply);
void vault_hello_unlock(const commands::Context& ctx, const Json& args, app::ReplyPtr reply);
void vault_hello_disable(const commands::Context& ctx, const Json& args, app::ReplyPtr reply);

}  // namespace qm::vault_hello
