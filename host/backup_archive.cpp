// Backup archives. Writing goes to a new temp name in the target folder; only a finished, synced file is
// linked to its final name, so a failure or a kill never leaves a partial backup under a backup's name.
// Reading trusts nothing in the file: names are checked before anything is extracted (absolute, "..",
// backslash refused), entries and sizes are capped, and only names the format knows are written out.
// Sealing: scrypt (N 2^15, r 8, p 1) turns the passphrase and a random salt into 64 bytes; the first 32 are
// the AES-256-GCM key, the next 16 a check stored in the manifest, so a wrong passphrase is told apart from
// a damaged payload. The outer manifest's exact bytes are the cipher's associated data.
#include "backup_archive.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/fd.h"
#include "clip_text.h"

namespace qm::host_side::backup {

namespace {

// Above this many entries the archive is refused as cannotRestore, before any entry is read; a
// negative count from libzip means damaged instead.
constexpr std::int64_t kMaxEntries = 250'000;
// 4 GiB limit on the sizes the entries declare, checked against each entry and against their
// running sum, so extraction can never be asked to write more than this.
constexpr std::uint64_t kMaxTotalBytes = 4ULL << 30;
// A manifest declaring more than 64 KiB is treated as notABackup, before any of it is read.
constexpr std::uint64_t kMaxManifestBytes = 64 * 1024;
// One read or encrypt step handles 1 MiB; the output buffers are kChunk + 64 bytes so a cipher
// update always has room for its output.
constexpr std::size_t kChunk = 1 << 20;

// Only used when sealing; they are written into the manifest, and opening uses the file's own
// values, bounded by the limits below.
constexpr std::uint64_t kScryptN = 1 << 15;
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
// What a file may ask for when opened: bounded, so a crafted manifest cannot take the memory or the time.
constexpr std::uint64_t kMaxScryptN = 1 << 20;
constexpr std::uint64_t kMaxScryptR = 16;
constexpr std::uint64_t kMaxScryptP = 4;
// Memory ceiling handed to scrypt, which needs about 128·N·r bytes: 128·32768·8 = 32 MiB for the
// values written, but 128·2^20·16 = 2 GiB at the highest N and r a file may ask for, so derivation
// fails there and opening reports cannotRestore.
constexpr std::uint64_t kScryptMaxMemory = 1ULL << 30;
// The derived buffer is kKeyBytes + kCheckBytes = 48 bytes, key first and check after it.
constexpr std::size_t kSaltBytes = 16, kNonceBytes = 12, kTagBytes = 16, kKeyBytes = 32, kCheckBytes = 16;

using Unexpected = std::unexpected<Problem>;

// Holds the scrypt output; the destructor wipes it, so the key and check are cleared on every
// return path of the function that owns it.
struct SecretBytes {
  std::array<unsigned char, kKeyBytes + kCheckBytes> bytes{};
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  const unsigned char* key() const { return bytes.data(); }
  const unsigned char* check() const { return bytes.data() + kKeyBytes; }
};

// Fills all of `out` from the passphrase and salt; false on any scrypt failure, including
// parameters that would pass kScryptMaxMemory.
bool derive(std::string_view passphrase, const std::string& salt, std::uint64_t n, std::uint64_t r,
            std::uint64_t p, SecretBytes& out) {
  return EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                        salt.size(), n, r, p, kScryptMaxMemory, out.bytes.data(), out.bytes.size()) == 1;
}

// An empty string means the random source failed; callers test for empty rather than for a flag.
std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) return {};
  return out;
}

// Loops over short writes and retries on EINTR; a zero-byte write counts as failure so the loop
// cannot spin forever.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

using Cipher = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Zip = Owned<zip_t, zip_discard>;
using ZipFile = Owned<zip_file_t, zip_fclose>;

// Safe to write out under the staging folder: relative, no "..", ".", empty part or backslash.
bool safe_name(std::string_view name) {
  // A NUL is refused because the name later becomes a C path, where everything after it would be
  // dropped.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // `<=` makes the loop visit the part after a trailing slash: "a/b/" gives "a", "b" and an empty
  // last part, which is allowed, while "a//b" has an empty part before the end and is refused.
  for (std::size_t start = 0; start <= name.size();) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part == ".." || part == "." || (part.empty() && end != name.size())) return false;
    start = end + 1;
  }
  return true;
}

// items/<id>.png with an id as clips have them.
bool item_name(std::string_view name) {
  // Strips the folder prefix and the four characters of ".png", and the rest must pass is_clip_id,
  // so an item's file name can hold no path separator.
  if (!name.starts_with(kItemsFolder) || !name.ends_with(".png")) return false;
  return is_clip_id(name.substr(kItemsFolder.size(), name.size() - kItemsFolder.size() - 4));
}

// A cut file has lost the zip's directory at its end; its first local header still names our manifest.
bool starts_like_ours(std::string_view bytes) {
  // A zip local header is 30 fixed bytes, with the name's length little-endian at offsets 26–27
  // and the name right after; write_archive adds the manifest first, so our files start this way.
  // Used only to choose damaged over notABackup.
  if (bytes.size() < 30 + kManifestName.size() || !bytes.starts_with("PK\x03\x04")) return false;
  const std::size_t length = static_cast<unsigned char>(bytes[26]) | (static_cast<unsigned char>(bytes[27]) << 8);
  return length == kManifestName.size() && bytes.substr(30, length) == kManifestName;
}

// Entry names and sizes, checked before anything is read.
std::expected<void, Problem> check_entries(zip_t* zip) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return Unexpected(Problem::damaged);
  if (count > kMaxEntries) return Unexpected(Problem::cannotRestore);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t facts;
    // An entry whose stat lacks a valid name or size is damage; both are needed for the checks
    // that follow.
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &facts) != 0 || !(facts.valid & ZIP_STAT_NAME) ||
        !(facts.valid & ZIP_STAT_SIZE))
      return Unexpected(Problem::damaged);
    if (!safe_name(facts.name)) return Unexpected(Problem::notABackup);
    total += facts.size;
    // These are the uncompressed sizes the entries declare; read_entry then holds each entry to
    // its declared size.
    if (facts.size > kMaxTotalBytes || total > kMaxTotalBytes) return Unexpected(Problem::cannotRestore);
  }
  return {};
}

// The declared uncompressed size, which read_entry uses both as an upper bound and as the exact
// length it must see.
std::expected<std::uint64_t, Problem> entry_size(zip_t* zip, zip_int64_t index) {
  zip_stat_t facts;
  if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &facts) != 0) return Unexpected(Problem::damaged);
  return facts.size;
}

// Streams an entry to `sink` in chunks; a CRC or read failure, or more bytes than it declared, is damage.
template <class Sink>
std::expected<void, Problem> read_entry(zip_t* zip, zip_int64_t index, Sink&& sink) {
  auto size = entry_size(zip, index);
  if (!size) return Unexpected(size.error());
  ZipFile file(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!file) return Unexpected(Problem::damaged);
  std::string chunk(kChunk, '\0');
  std::uint64_t seen = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
    if (n < 0) return Unexpected(Problem::damaged);
    if (n == 0) break;
    seen += static_cast<std::uint64_t>(n);
    // Checked after every chunk, so an entry that lies about its size is stopped at most one chunk
    // past its claim.
    if (seen > *size) return Unexpected(Problem::damaged);
    // A refusing sink is a local write problem, not a fault in the file, hence cannotRestore.
    if (!sink(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return Unexpected(Problem::cannotRestore);
  }
  // A short entry is damage too; the handle is released first so the Owned wrapper does not close
  // it a second time, and the close's result is checked as well.
  if (seen != *size || zip_fclose(file.release()) != 0) return Unexpected(Problem::damaged);
  return {};
}

// `head`, when given, gets the entry's first bytes (a PNG's header).
std::expected<void, Problem> extract(zip_t* zip, zip_int64_t index, const std::filesystem::path& target,
                                     std::string* head = nullptr) {
  // `head` collects at most 64 bytes in all, across however many chunks arrive.
  constexpr std::size_t kHeadBytes = 64;
  // O_EXCL and O_NOFOLLOW mean an existing file or symlink is never written through; if two
  // entries share a name, the second extract fails here with cannotRestore.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Unexpected(Problem::cannotRestore);
  return read_entry(zip, index, [&](std::string_view bytes) {
    if (head && head->size() < kHeadBytes) head->append(bytes.substr(0, kHeadBytes - head->size()));
    return write_all(fd.get(), bytes.data(), bytes.size());
  });
}

// `text` is kept because the exact bytes are the cipher's associated data; dumping `value` again
// need not give the same bytes.
struct Manifest {
  Json value;
  std::string text;  // its exact bytes
};

// A missing or oversized manifest, or one without the right format and an integer version, is
// notABackup; a version above kFormatVersion is unsupportedVersion, while older or equal versions
// pass.
std::expected<Manifest, Problem> read_manifest(zip_t* zip) {
  const zip_int64_t index = zip_name_locate(zip, std::string(kManifestName).c_str(), 0);
  if (index < 0) return Unexpected(Problem::notABackup);
  auto size = entry_size(zip, index);
  if (!size) return Unexpected(size.error());
  if (*size > kMaxManifestBytes) return Unexpected(Problem::notABackup);
  Manifest manifest;
  auto read = read_entry(zip, index, [&](std::string_view bytes) {
    manifest.text.append(bytes);
    return true;
  });
  if (!read) return Unexpected(read.error());
  manifest.value = parse_json(manifest.text);
  const Json& value = manifest.value;
  if (!value.is_object() || value.value("format", Json()) != kFormat || !value.contains("version") ||
      !value["version"].is_number_integer())
    return Unexpected(Problem::notABackup);
  if (value["version"].get<std::int64_t>() > kFormatVersion) return Unexpected(Problem::unsupportedVersion);
  return manifest;
}

// The seal's parameters, checked for shape and bounds.
struct Seal {
  std::uint64_t n = 0, r = 0, p = 0;
  std::string salt, nonce, check;
};

// Each field that is missing or out of shape turns into 0 or an empty string, and the single test
// below refuses them all.
std::optional<Seal> read_seal(const Json& manifest) {
  const Json seal = manifest.value("seal", Json());
  if (!seal.is_object() || seal.value("kdf", Json()) != "scrypt" || seal.value("cipher", Json()) != "aes-256-gcm")
    return std::nullopt;
  auto number = [&](const char* key, std::uint64_t high) -> std::uint64_t {
    const Json& v = seal.value(key, Json());
    // Zero is excluded so that 0 can stand for "invalid" in the check below.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() == 0 || v.get<std::uint64_t>() > high) return 0;
    return v.get<std::uint64_t>();
  };
  auto bytes = [&](const char* key, std::size_t size) -> std::string {
    const Json& v = seal.value(key, Json());
    auto decoded = v.is_string() ? from_base64(v.get<std::string>()) : std::nullopt;
    return decoded && decoded->size() == size ? *decoded : std::string();
  };
  Seal out{number("n", kMaxScryptN), number("r", kMaxScryptR), number("p", kMaxScryptP), bytes("salt", kSaltBytes),
           bytes("nonce", kNonceBytes), bytes("check", kCheckBytes)};
  // N must be a power of two: 32768 & 32767 is 0 and passes, while 3000 & 2999 is not 0 and is
  // refused.
  if (out.n == 0 || out.r == 0 || out.p == 0 || (out.n & (out.n - 1)) != 0 || out.salt.empty() ||
      out.nonce.empty() || out.check.empty())
    return std::nullopt;
  return out;
}

// Returns null on any failure; on success the context is keyed and has already taken in
// `associated`, so the caller only feeds data, then finishes.
Cipher gcm(bool encrypt, const unsigned char* key, const std::string& nonce, std::string_view associated) {
  Cipher cipher(EVP_CIPHER_CTX_new());
  int ignored = 0;
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // The cipher is chosen first so the IV length can be set before the key and nonce are given; an
  // update with a null output buffer feeds associated data.
  if (!cipher || init(cipher.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(cipher.get(), nullptr, nullptr, key, reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      update(cipher.get(), nullptr, &ignored, reinterpret_cast<const unsigned char*>(associated.data()),
             static_cast<int>(associated.size())) != 1)
    return nullptr;
  return cipher;
}

// Decrypts the payload into `target`; false when the tag does not hold (the file was changed).
std::expected<void, Problem> open_payload(zip_t* zip, const Manifest& manifest, const Seal& seal,
                                          std::string_view passphrase, const std::filesystem::path& target) {
  // An unsealed archive cannot reach this; a sealed manifest with no payload entry is
  // notAnEncryptedBackup.
  const zip_int64_t index = zip_name_locate(zip, std::string(kPayloadName).c_str(), 0);
  if (index < 0) return Unexpected(Problem::notAnEncryptedBackup);
  auto size = entry_size(zip, index);
  if (!size) return Unexpected(size.error());
  // A payload shorter than the 16-byte tag is damaged.
  if (*size < kTagBytes) return Unexpected(Problem::damaged);
  SecretBytes secret;
  if (!derive(passphrase, seal.salt, seal.n, seal.r, seal.p, secret)) return Unexpected(Problem::cannotRestore);
  // The check is compared in constant time before any payload is decrypted, so a wrong passphrase
  // is reported without reading the payload.
  if (CRYPTO_memcmp(secret.check(), seal.check.data(), kCheckBytes) != 0) return Unexpected(Problem::wrongPassphrase);
  Cipher cipher = gcm(false, secret.key(), seal.nonce, manifest.text);
  if (!cipher) return Unexpected(Problem::cannotRestore);
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Unexpected(Problem::cannotRestore);
  // The entry's last 16 bytes are the tag that write_sealed appended; everything before them is
  // ciphertext.
  const std::uint64_t sealed_bytes = *size - kTagBytes;
  std::uint64_t seen = 0;
  std::string tag, plain(kChunk + 64, '\0');
  auto read = read_entry(zip, index, [&](std::string_view bytes) {
    // `body` is the part of this chunk still before the tag: with a 1,048,600-byte entry,
    // sealed_bytes is 1,048,584, the first 1 MiB chunk is all body, and of the 24-byte second
    // chunk 8 bytes are body and 16 go to `tag`.
    const auto body = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), sealed_bytes - std::min(seen, sealed_bytes)));
    seen += bytes.size();
    tag.append(bytes.substr(body));
    int n = 0;
    return EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                             reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(body)) == 1 &&
           write_all(fd.get(), plain.data(), static_cast<std::size_t>(n));
  });
  if (!read) return Unexpected(read.error());
  int n = 0;
  // The plaintext is already in `target` before the tag is checked here; a tag of the wrong length
  // or one that does not verify returns damaged.
  if (tag.size() != kTagBytes ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(plain.data()), &n) != 1)
    return Unexpected(Problem::damaged);
  return {};
}

// An unsealed archive's content into `staging`.
std::expected<Unpacked, Problem> unpack_plain(zip_t* zip, Json manifest, const std::filesystem::path& staging) {
  // The database and the items folder go directly under `staging`.
  Unpacked unpacked{std::move(manifest), staging / kDatabaseName, staging / "items"};
  const zip_int64_t database = zip_name_locate(zip, std::string(kDatabaseName).c_str(), 0);
  // An archive without the database entry is damaged, whatever else it holds.
  if (database < 0) return Unexpected(Problem::damaged);
  if (auto done = extract(zip, database, unpacked.database); !done) return Unexpected(done.error());
  std::error_code error;
  std::filesystem::create_directory(unpacked.items, error);
  if (error) return Unexpected(Problem::cannotRestore);
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) return Unexpected(Problem::damaged);
    if (!item_name(name)) continue;  // names a later version may add are left unread
    auto size = entry_size(zip, i);
    if (!size) return Unexpected(size.error());
    // Each picture is also limited by kMaxCopyBytes, beyond the archive-wide total.
    if (*size > kMaxCopyBytes) return Unexpected(Problem::cannotRestore);
    std::string head;
    // The file name is the entry name minus the folder prefix, which item_name has limited to a
    // clip id and ".png".
    auto done = extract(zip, i, unpacked.items / std::string_view(name).substr(kItemsFolder.size()), &head);
    if (!done) return Unexpected(done.error());
    // No road into the history takes such a picture; the drawer would spend gigabytes drawing it.
    if (is_oversized_png(head)) return Unexpected(Problem::cannotRestore);
  }
  return unpacked;
}

std::expected<Unpacked, Problem> unpack_zip(zip_t* zip, std::string_view passphrase,
                                            const std::filesystem::path& staging, bool inner) {
  // Names and sizes are checked before the manifest is read, so nothing is read from an archive
  // with an unsafe name.
  if (auto checked = check_entries(zip); !checked) return Unexpected(checked.error());
  auto manifest = read_manifest(zip);
  if (!manifest) return Unexpected(manifest.error());
  if (!manifest->value.value("sealed", false)) return unpack_plain(zip, std::move(manifest->value), staging);
  // A sealed payload that is itself sealed is refused, so unwrapping goes one level deep at most.
  if (inner) return Unexpected(Problem::notABackup);
  auto seal = read_seal(manifest->value);
  if (!seal) return Unexpected(Problem::notAnEncryptedBackup);
  // Asked before scrypt runs, so the shell can prompt without waiting for key derivation.
  if (passphrase.empty()) return Unexpected(Problem::needsPassphrase);
  // The decrypted payload is a plain zip written into `staging`, then opened and unpacked like an
  // unsealed archive.
  const auto opened_file = staging / "sealed.zip";
  if (auto opened = open_payload(zip, *manifest, *seal, passphrase, opened_file); !opened)
    return Unexpected(opened.error());
  int code = 0;
  Zip content(zip_open(opened_file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!content) return Unexpected(Problem::damaged);
  // The inner archive gets its own entry checks; with `inner` set it must be unsealed.
  auto unpacked = unpack_zip(content.get(), {}, staging, true);
  // Closed before the decrypted copy is removed, whatever the unpacking's result.
  content.reset();
  std::error_code ignored;
  std::filesystem::remove(opened_file, ignored);
  return unpacked;
}

}  // namespace

// The string codes reported for each Problem; a value outside the enum falls back to
// "cannotRestore".
std::string_view problem_code(Problem problem) {
  switch (problem) {
    case Problem::needsPassphrase: return "needsPassphrase";
    case Problem::wrongPassphrase: return "wrongPassphrase";
    case Problem::damaged: return "damaged";
    case Problem::unsupportedVersion: return "unsupportedVersion";
    case Problem::notAnEncryptedBackup: return "notAnEncryptedBackup";
    case Problem::notABackup: return "notABackup";
    case Problem::cannotRestore: return "cannotRestore";
  }
  return "cannotRestore";
}

std::string to_base64(std::string_view bytes) {
  // Four characters per started group of three bytes, plus the NUL EVP_EncodeBlock writes: 16
  // bytes take 24 characters and 25 bytes of room; the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Only whole four-character groups are accepted, and the length must fit the int the decoder
  // takes.
  if (text.size() % 4 != 0 || text.size() > std::size_t{INT32_MAX}) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The block decoder counts padding as zero bytes.
  std::size_t padding = 0;
  // A 16-byte salt encodes as 24 characters ending "==": the decoder returns 18 bytes, and
  // removing 2 gives back 16.
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with("=")) padding = 1;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// An empty path means there is nothing to remove; removal errors are ignored.
Leftover::~Leftover() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// mkstemps replaces the six X's and keeps the 5-character ".part" suffix; the file is created and
// its descriptor closed on return, so the caller gets an existing empty file with a hidden name.
Result<std::filesystem::path> new_part(const std::filesystem::path& folder) {
  std::string pattern = (folder / ".quillmoor-XXXXXX.part").string();
  UniqueFd fd(::mkstemps(pattern.data(), 5));
  if (!fd) return fail("A file could not be made in " + folder.string() + ": " + std::strerror(errno) + ".");
  return std::filesystem::path(pattern);
}

// Opening a folder and syncing it makes the link and unlink made in it durable, not only the
// file's data.
Result<void> sync_path(const std::filesystem::path& path, bool folder) {
  UniqueFd fd(::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return fail(path.string() + " could not be written to disk.");
  return {};
}

Result<std::filesystem::path> publish(const std::filesystem::path& part, const std::string& stem,
                                      std::string_view extension) {
  // The file's data reaches the disk before any final name points to it.
  if (auto synced = sync_path(part); !synced) return std::unexpected(synced.error());
  const auto folder = part.parent_path();
  // A stem "Backup" is tried as "Backup", then "Backup (2)", "Backup (3)" and so on up to 999,
  // each with `extension` appended.
  for (int n = 1; n < 1000; ++n) {
    const auto target = folder / (stem + (n > 1 ? " (" + std::to_string(n) + ")" : "") + std::string(extension));
    // link() never replaces a file, unlike rename().
    if (::link(part.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fail(target.string() + " could not be written: " + std::strerror(errno) + ".");
    }
    ::unlink(part.c_str());
    if (auto synced = sync_path(folder, true); !synced) return std::unexpected(synced.error());
    return target;
  }
  return fail("No free file name in " + folder.string() + ".");
}

// The manifest is always the first entry, which starts_like_ours relies on when telling a cut file
// from a foreign one.
Result<void> write_archive(const std::filesystem::path& part, const std::string& manifest,
                           const std::vector<Entry>& entries) {
  int code = 0;
  Zip zip(zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!zip) return fail("The backup file could not be made.");
  // libzip reads the sources only in zip_close, so `manifest` and the entry files must stay as
  // they are until then.
  auto add = [&](const std::string& name, zip_source_t* source, bool compress) -> bool {
    if (source == nullptr) return false;
    const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source that was not added is still ours to free.
      zip_source_free(source);
      return false;
    }
    // The fastest deflate: the database is most of a backup and the shell waits for it.
    return zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                    compress ? 1 : 0) == 0;
  };
  if (!add(std::string(kManifestName), zip_source_buffer(zip.get(), manifest.data(), manifest.size(), 0), true))
    return fail("The backup file could not be made.");
  for (const auto& entry : entries)
    if (!add(entry.name, zip_source_file(zip.get(), entry.file.c_str(), 0, 0), entry.compress))
      return fail("The backup file could not be made.");
  // libzip writes a temp file beside `part` and renames it over `part` once whole.
  if (zip_close(zip.get()) != 0) return fail(std::string("The backup file could not be written: ") + zip_strerror(zip.get()) + ".");
  // After a successful zip_close the handle is already freed, so it is released; on failure it
  // stays and is discarded.
  zip.release();
  return sync_path(part);
}

// `inner` is a finished plain archive, and `work` must already exist since it is opened without
// O_CREAT. Salt and nonce are drawn fresh on each call.
Result<void> write_sealed(const std::filesystem::path& part, const std::filesystem::path& inner,
                          const std::filesystem::path& work, std::string_view passphrase, Json manifest) {
  Seal seal{kScryptN, kScryptR, kScryptP, random_bytes(kSaltBytes), random_bytes(kNonceBytes), {}};
  if (seal.salt.empty() || seal.nonce.empty()) return fail("No random bytes for the seal.");
  SecretBytes secret;
  if (!derive(passphrase, seal.salt, seal.n, seal.r, seal.p, secret)) return fail("The passphrase could not be used.");
  manifest["sealed"] = true;
  manifest["seal"] = {{"kdf", "scrypt"},
                      {"n", seal.n},
                      {"r", seal.r},
                      {"p", seal.p},
                      {"salt", to_base64(seal.salt)},
                      {"cipher", "aes-256-gcm"},
                      {"nonce", to_base64(seal.nonce)},
                      {"check", to_base64(std::string_view(reinterpret_cast<const char*>(secret.check()), kCheckBytes))}};
  // These same bytes become the outer manifest, so the reader's associated data matches exactly.
  const std::string text = dump_json(manifest);
  Cipher cipher = gcm(true, secret.key(), seal.nonce, text);
  UniqueFd in(::open(inner.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd out(::open(work.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!cipher || !in || !out) return fail("The backup could not be sealed.");
  std::string chunk(kChunk, '\0'), sealed(kChunk + 64, '\0');
  for (;;) {
    const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("The backup could not be sealed.");
    if (got == 0) break;
    int n = 0;
    if (EVP_EncryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(sealed.data()), &n,
                          reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(got)) != 1 ||
        !write_all(out.get(), sealed.data(), static_cast<std::size_t>(n)))
      return fail("The backup could not be sealed.");
  }
  int n = 0;
  std::array<char, kTagBytes> tag{};
  // The tag is appended right after the ciphertext, which is where open_payload expects it.
  if (EVP_EncryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(sealed.data()), &n) != 1 ||
      !write_all(out.get(), sealed.data(), static_cast<std::size_t>(n)) ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1 ||
      !write_all(out.get(), tag.data(), tag.size()))
    return fail("The backup could not be sealed.");
  // The payload is added uncompressed, next to the manifest.
  return write_archive(part, text, {{std::string(kPayloadName), work, false}});
}

// `bytes` must outlive the archive, since the buffer source does not copy or free it.
std::expected<Unpacked, Problem> unpack(std::string_view bytes, std::string_view passphrase,
                                        const std::filesystem::path& staging) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return Unexpected(Problem::cannotRestore);
  Zip zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!zip) {
    // On a failed open the source is still ours to free.
    zip_source_free(source);
    return Unexpected(starts_like_ours(bytes) ? Problem::damaged : Problem::notABackup);
  }
  return unpack_zip(zip.get(), passphrase, staging, false);
}

}  // namespace qm::host_side::backup
