// What a page row says beyond the stored facts: whether a text clip looks like a secret (`sensitive`) and
// the one smart action its preview offers (`smart`). Pure functions over the preview, cheap enough to run
// on every row of a page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/base.h"

namespace qm::host_side::clip_marks {

// Token-like content: a private key, a known API key or token shape, a JWT, a card number, a secret
// given to a password/token/key name, or a whole clip that is one random-looking token or password.
bool looks_sensitive(std::string_view text);

// The shapes `looks_sensitive` knows, one bit each, so the Vault's detectors can be switched one by one.
enum Shape : unsigned {
  kPrivateKey = 1,
  kKeyWord = 2,       // prefixed API keys and JWTs
  kCardNumber = 4,
  kNamedSecret = 8,   // a value given to a password/token/secret name or "Bearer"
  kLinkPassword = 16,
  kRandomToken = 32,  // the whole text is one random-looking token
  kPasswordLike = 64, // the whole text is one password-shaped word
};
unsigned sensitive_shapes(std::string_view text);

struct Smart {
  std::string kind;  // "timestamp", "calculate" or "clean"
  std::string result;
};
// `whole` says the preview is the clip's whole text; a cleaned copy is offered only then.
std::optional<Smart> smart_of(std::string_view preview, bool whole);

// Adds `sensitive` (only while masking) and `smart` to a row built from the clips table.
void add_to_row(Json& row, bool mask_sensitive);

}  // namespace qm::host_side::clip_marks
