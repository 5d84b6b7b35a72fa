// The Vault's primitives over OpenSSL 3: scrypt, AES-256-GCM, X25519, HKDF-SHA256, HMAC-SHA256. Byte
// strings are std::string; secrets that outlive a call sit in SecretBytes (OpenSSL's secure heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::host_side::vault_crypto {

inline constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16, kSaltBytes = 16;

// Bytes in OpenSSL's secure heap (else its ordinary one), wiped when freed.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  ~SecretBytes() { clear(); }
  SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  void clear();

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Sets up the secure heap once; later calls do nothing.
void start_secure_heap();
// Overwrites a text in place (a password once used).
void wipe(std::string& text);

std::string random_bytes(std::size_t count);
std::string hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view text);

// Nothing when OpenSSL refuses (parameters, memory).
std::optional<SecretBytes> scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r,
                                  std::uint64_t p, std::size_t length);
// Ciphertext followed by the tag.
std::optional<std::string> seal(std::string_view key, std::string_view nonce, std::string_view aad,
                                std::string_view plain);
// Into secure memory; nothing when the tag fails.
std::optional<SecretBytes> open(std::string_view key, std::string_view nonce, std::string_view aad,
                                std::string_view sealed);

struct KeyPair {
  SecretBytes secret;  // 32 bytes
  std::string public_key;  // 32 bytes
};
std::optional<KeyPair> x25519_pair();
std::optional<SecretBytes> x25519(std::string_view secret, std::string_view peer_public);
std::optional<std::string> x25519_public(std::string_view secret);
std::optional<SecretBytes> hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info,
                                       std::size_t length);
std::optional<std::string> hmac_sha256(std::string_view key, std::string_view message);
std::string sha256(std::string_view bytes);

}  // namespace qm::host_side::vault_crypto
