// The Vault: cards and captured secrets sealed to an X25519 public key as they are saved; the private key,
// wrapped under the password's scrypt key, is opened into OpenSSL's secure heap only while unlocked. The
// design is written at the top of vault.cpp and in host/README.md.
#pragma once

#include <filesystem>
#include <string>

#include "context.h"

namespace qm::host_side::vault {

// At start: the secure heap, the expiry timer, the watch that arms the grace timer after an unlock.
void start(Context& context);
// Wipes the unlocked key: stdin's end. `on_terminate` is set as SIGTERM's handler.
void lock_now();
void install_terminate_handler();

// Detection in `copied`: true when the copy was a secret the settings vault (sealed when the Vault is set
// up, else kept nowhere); the caller then stores nothing.
Result<bool> capture(Context& context, const std::string& text, const std::string& source);

// A backup's copy of the database keeps the items, sealed, but never the wrapped key.
Result<void> strip_snapshot(const std::filesystem::path& database);

Result<Json> handle_status(Context& context, const Json& params);
Result<Json> handle_items(Context& context, const Json& params);
void handle_unlock(Context& context, const Json& params, const Answer& answer);
void handle_set_up(Context& context, const Json& params, const Answer& answer);
void handle_change_password(Context& context, const Json& params, const Answer& answer);
Result<Json> handle_use(Context& context, const Json& params);
Result<Json> handle_card(Context& context, const Json& params);
Result<Json> handle_card_format(Context& context, const Json& params);
Result<Json> handle_save_card(Context& context, const Json& params);
Result<Json> handle_delete(Context& context, const Json& params);
Result<Json> handle_lock(Context& context, const Json& params);
Result<Json> handle_settings(Context& context, const Json& params);
Result<Json> handle_reset(Context& context, const Json& params);
Result<Json> handle_secret_rules(Context& context, const Json& params);
Result<Json> handle_quick_disable(Context& context, const Json& params);
Result<Json> handle_quick_signature(Context& context, const Json& params);

}  // namespace qm::host_side::vault
