/*
 * Wraps OpenSSL for the vault: scrypt turns a password into a key, AES-256-GCM seals and opens
 * data with the tag stored after the ciphertext, X25519 makes key pairs and shared secrets, and
 * HKDF, HMAC and SHA-256 derive further values. Secret results come back as SecretBytes, whose
 * buffers are taken from OpenSSL's secure heap and cleansed when freed; start_secure_heap sets
 * that heap up once. Most functions report failure as nullopt, and random_bytes reports it as an
 * empty string. The hex helpers move raw bytes to and from lowercase text.
 */
#include "vault_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>

namespace qm::host_side::vault_crypto {

namespace {

// scrypt at 2^17/8/1 needs 128 MiB; EVP_PBE_scrypt refuses anything over 32 MiB unless told more.
constexpr std::uint64_t kScryptMaxMemory = 512ULL << 20;
// The unlocked key, the keys OpenSSL makes from it and a few in flight.
constexpr std::size_t kSecureHeapBytes = 64 * 1024;

// Adapts an OpenSSL free function into a unique_ptr deleter, so every handle below is released on
// each early return from the chained checks.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Freer<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
int length(std::string_view text) { return static_cast<int>(text.size()); }

}  // namespace

// A zero size still asks for one byte, so data_ is non-null for empty secrets. A failed allocation
// leaves size_ at 0, which callers detect by comparing size() with the size they asked for.
SecretBytes::SecretBytes(std::size_t size) : size_(size) {
  data_ = static_cast<unsigned char*>(OPENSSL_secure_zalloc(size == 0 ? 1 : size));
  if (data_ == nullptr) size_ = 0;
}

// Frees this buffer first, then takes the other's pointer and empties the other object, so only
// one owner ever frees it. The self check stops clear() from destroying the buffer before it is
// taken.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

// Uses the same zero-to-one size rule as the constructor so the cleared length matches the
// allocation. Calling it again does nothing because data_ is already null.
void SecretBytes::clear() {
  if (data_ != nullptr) OPENSSL_secure_clear_free(data_, size_ == 0 ? 1 : size_);
  data_ = nullptr;
  size_ = 0;
}

// call_once keeps later calls from re-initialising the heap; 32 is the smallest block size. The
// result is discarded, so start never reports an error.
void start_secure_heap() {
  static std::once_flag once;
  // 2 means it works but could not lock the pages in memory (RLIMIT_MEMLOCK): still wiped on free.
  std::call_once(once, [] { (void)CRYPTO_secure_malloc_init(kSecureHeapBytes, 32); });
}

// Cleanses before clear(), because clear() only resets the length and would leave the bytes in the
// string's buffer.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// A random generator failure returns an empty string, so callers must check the length; a count of
// 0 also gives an empty string.
std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) return {};
  return out;
}

// Each byte becomes two digits, high nibble first: byte 0xA5 gives "a5", so the output is twice as
// long as the input.
std::string hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Only lowercase digits are accepted; odd lengths or characters such as 'A' give nullopt. "ff00"
// decodes to bytes 255 and 0, and empty input gives an empty string.
std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// Memory use is about 128*r*n bytes: n = 2^17 and r = 8 need 128 MiB, which is under the 512 MiB
// cap passed in. The derived key lands in secure memory.
std::optional<SecretBytes> scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r,
                                  std::uint64_t p, std::size_t size) {
  SecretBytes out(size);
  if (out.size() != size) return std::nullopt;
  if (EVP_PBE_scrypt(password.data(), password.size(), bytes(salt), salt.size(), n, r, p, kScryptMaxMemory,
                     out.data(), out.size()) != 1)
    return std::nullopt;
  return out;
}

// GCM output is as long as the input, so Final writes nothing and the tag goes at offset
// plain.size(): a 10-byte plain gives 10 + kTagBytes bytes. The AAD is fed with a null output
// buffer, and empty AAD is skipped.
std::optional<std::string> seal(std::string_view key, std::string_view nonce, std::string_view aad,
                                std::string_view plain) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(plain.size() + kTagBytes, '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, last = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &written, bytes(aad), length(aad)) != 1) ||
      EVP_EncryptUpdate(ctx.get(), at, &written, bytes(plain), length(plain)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), at + written, &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, at + plain.size()) != 1)
    return std::nullopt;
  return out;
}

// The tag is split off the end and set before DecryptFinal, which checks it. A wrong key, nonce,
// AAD or any altered byte makes Final fail, and the partly filled SecretBytes is wiped as it goes
// out of scope. spare gives the calls a writable pointer when there is no plaintext.
std::optional<SecretBytes> open(std::string_view key, std::string_view nonce, std::string_view aad,
                                std::string_view sealed) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes || sealed.size() < kTagBytes) return std::nullopt;
  const std::size_t size = sealed.size() - kTagBytes;
  SecretBytes out(size);
  if (out.size() != size) return std::nullopt;
  std::string tag(sealed.substr(size));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int written = 0, last = 0;
  unsigned char spare = 0;
  unsigned char* at = size == 0 ? &spare : out.data();
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &written, bytes(aad), length(aad)) != 1) ||
      EVP_DecryptUpdate(ctx.get(), at, &written, bytes(sealed), static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), at + written, &last) != 1)
    return std::nullopt;
  return out;
}

// A secret of the wrong length makes key creation fail, which gives nullopt.
std::optional<std::string> x25519_public(std::string_view secret) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(secret), secret.size()));
  std::string out(kKeyBytes, '\0');
  std::size_t size = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
      size != kKeyBytes)
    return std::nullopt;
  return out;
}

// The private half is copied into secure memory and the public half into a plain string, and both
// reported lengths must equal kKeyBytes.
std::optional<KeyPair> x25519_pair() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return std::nullopt;
  Pkey key(raw);
  KeyPair pair{SecretBytes(kKeyBytes), std::string(kKeyBytes, '\0')};
  std::size_t secret_size = kKeyBytes, public_size = kKeyBytes;
  if (pair.secret.size() != kKeyBytes || EVP_PKEY_get_raw_private_key(key.get(), pair.secret.data(), &secret_size) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.public_key.data()), &public_size) != 1 ||
      secret_size != kKeyBytes || public_size != kKeyBytes)
    return std::nullopt;
  return pair;
}

// Combines our secret with the peer's public key. The shared secret is written straight into
// secure memory, and parsing or derive failures give nullopt.
std::optional<SecretBytes> x25519(std::string_view secret, std::string_view peer_public) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(secret), secret.size()));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peer_public), peer_public.size()));
  if (!own || !peer) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  SecretBytes out(kKeyBytes);
  std::size_t size = out.size();
  if (!ctx || out.size() != kKeyBytes || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 || EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 ||
      size != kKeyBytes)
    return std::nullopt;
  return out;
}

// HKDF is fetched by name on each call. digest is a mutable array because the parameter
// constructor takes a non-const char*. The const_casts on key, salt and info only feed read-only
// inputs.
std::optional<SecretBytes> hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info,
                                       std::size_t size) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  KdfCtx ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  SecretBytes out(size);
  if (!ctx || out.size() != size) return std::nullopt;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
  return out;
}

// Returns 32 raw bytes, or nullopt if HMAC fails or reports another length.
std::optional<std::string> hmac_sha256(std::string_view key, std::string_view message) {
  std::string out(32, '\0');
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), length(key), bytes(message), message.size(),
           reinterpret_cast<unsigned char*>(out.data()), &size) == nullptr ||
      size != 32)
    return std::nullopt;
  return out;
}

// Returns 32 raw bytes; hex() turns them into 64 characters.
std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size, EVP_sha256(), nullptr);
  return out;
}

}  // namespace qm::host_side::vault_crypto
