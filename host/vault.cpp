// The Vault.
// - Record (table vault_record, one row): version 1, scrypt n 131072, r 8, p 1, a 16-byte random salt (stored
//   and read back, never assumed), the X25519 public key, and the private key wrapped by AES-256-GCM under
//   the 32-byte scrypt key (nonce, ciphertext, tag) with the associated data
//   "quillmoor vault key|<version>|scrypt|<n>|<r>|<p>|<salt hex>|<public key hex>". A wrong password is a
//   failed tag. Key id: the first 8 bytes of SHA-256 of the public key, in hex.
// - Items (vault_items) are sealed at save time without the password: an ephemeral X25519 key, HKDF-SHA256
//   over the shared secret (salt: ephemeral public key then the Vault's, info "quillmoor vault item"),
//   AES-256-GCM with associated data "quillmoor vault item|<id>|<kind>|<key id>"; stored as hex of
//   ephemeral public key, nonce, ciphertext and tag. In the clear: what `vaultItems` answers and the key id.
//   An item whose key id is not the record's was sealed elsewhere (another install, or before a reset).
// - scrypt runs on the job runner, never on the worker, so `copied` is answered during an unlock.
// - The private key lives only in the secure heap while unlocked; `vaultLock`, the grace timer, `vaultReset`,
//   stdin's end and SIGTERM wipe it. Password params are overwritten once read.
// - Plaintexts (card fields, captured secrets, passwords) pass through ordinary strings and JSON, never
//   SQLite (it holds sealed items only). None outlives its request: every heap block is wiped as it is
//   freed (src/base/wiped_heap.cpp), the request reader wipes what it read, and the reader and the worker
//   wipe their stacks between requests; so once the Vault locks, the process holds none of them.
// - Nothing here logs a param, an answer or an item's content; failure texts never quote a value.
#include "vault.h"
#include "base/words.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <span>
#include <tuple>

#include <sqlite3.h>

#include "clip_marks.h"
#include "clip_text.h"
#include "jobs.h"
#include "params.h"
#include "settings.h"
#include "state.h"
#include "vault_crypto.h"

namespace qm::host_side::vault {

namespace crypto = vault_crypto;
using crypto::SecretBytes;

namespace {

// The version is stored with the record and is also part of the wrapping's associated data.
constexpr int kVersion = 1;
// N is 131072. The memory scrypt needs grows as 128·N·r bytes, which is 128 MiB with these values.
constexpr std::int64_t kScryptN = 1 << 17, kScryptR = 8, kScryptP = 1;
// The minimum is counted in characters with count_chars. The maximum is the limit handed to
// params::text.
constexpr std::int64_t kMinPasswordChars = 8, kMaxPasswordChars = 1024;
constexpr std::string_view kItemInfo = "quillmoor vault item";
constexpr std::string_view kFingerprintFile = "vault-fingerprint.key";
// Values are in seconds. A value of 0 means ask every time; see kAskAlwaysWindow and
// Keyring::serve_once.
constexpr std::int64_t kGraceChoices[] = {0, 30, 60, 300, 900};
constexpr std::int64_t kDefaultGrace = 60;
// Values are in hours. A value of 0 means captured secrets never expire, and 168 is a week.
constexpr std::int64_t kExpiryChoices[] = {0, 1, 24, 168, 720};
constexpr std::int64_t kDefaultExpiry = 168;
// With grace 0 the unlock still serves the `vaultUse`/`vaultCard` retried right after it, within this.
constexpr auto kAskAlwaysWindow = std::chrono::seconds(10);
// Wrong passwords before the first pause, the first pause, the longest.
constexpr std::int64_t kFreeTries = 3, kFirstPauseMs = 30'000, kLongestPauseMs = 3'600'000;
// schedule_expiry never waits longer than this, so the soonest expiry is read again at least once
// a minute.
constexpr auto kExpiryRecheck = std::chrono::minutes(1);
// Secrets are short; a longer copy (a log, a document) is a clip, and reading megabytes would hold up `copied`.
constexpr std::size_t kMaxSecretBytes = 64 * 1024;
// Card text limits are in characters. The label is checked with count_chars in handle_save_card.
constexpr std::int64_t kMaxLabelChars = 60, kMaxNameChars = 100, kMaxNotesChars = 2000, kMaxTypedChars = 64;

// shapes is a clip_marks bit mask. id also names the setting "vaultRule.<id>" that switches the
// detector off.
struct Detector {
  std::string_view id, label, title;
  unsigned shapes;
};
// Order matters. capture takes the first detector whose shapes overlap and whose rule is on, so
// text that is both a private key and a random-looking token is filed as "Private key".
constexpr Detector kDetectors[] = {
    {"privateKey", en("Private keys"), en("Private key"), clip_marks::kPrivateKey},
    {"cardNumber", en("Card numbers"), en("Card number"), clip_marks::kCardNumber},
    {"apiKey", en("API keys and access tokens"), en("API key"), clip_marks::kKeyWord},
    {"namedSecret", en("Passwords and tokens given a name"), en("Password or token"), clip_marks::kNamedSecret},
    {"linkPassword", en("Passwords inside links"), en("Link with a password"), clip_marks::kLinkPassword},
    {"randomToken", en("Random-looking tokens"), en("Token"), clip_marks::kRandomToken},
    {"password", en("Password-shaped text"), en("Password"), clip_marks::kPasswordLike},
};

// ---- the unlocked key

struct Keyring {
  // The mutex guards every field below. Callers of the *_locked helpers must hold it.
  std::mutex mutex;
  SecretBytes secret;  // empty while locked
  std::string key_id;
  // This is the TimerClock time after which any look at the ring locks it.
  TimerClock::time_point lock_at{};
  bool serve_once = false;  // grace 0: locks once the retried use was served
};

// A function-local static, so it is built on first use from any thread.
Keyring& keyring() {
  static Keyring ring;
  return ring;
}

// For SIGTERM's handler, which cannot take the mutex: the bytes to overwrite.
std::atomic<unsigned char*> g_key_bytes{nullptr};
// Written by the job that unlocked; the worker then arms the grace timer.
int g_unlocked_fd = -1;

void lock_locked(Keyring& ring) {
  // The pointer is withdrawn before the secret is cleared. A SIGTERM arriving in between then
  // finds null and never writes through a pointer to freed memory.
  g_key_bytes.store(nullptr);
  ring.secret.clear();
  ring.key_id.clear();
  ring.serve_once = false;
}

// The key while unlocked and not past its time; the caller holds the mutex.
bool unlocked_locked(Keyring& ring) {
  if (ring.secret.empty()) return false;
  // Locking is checked lazily on every look, so a late or missed grace timer still locks at the
  // next access.
  if (TimerClock::now() >= ring.lock_at) {
    lock_locked(ring);
    return false;
  }
  return true;
}

bool is_unlocked() {
  Keyring& ring = keyring();
  std::lock_guard lock(ring.mutex);
  return unlocked_locked(ring);
}

// This replaces any key already held. With grace 300, lock_at is now plus 300 s. With grace 0, it
// is now plus kAskAlwaysWindow and the first successful open locks again.
void keep_key(SecretBytes secret, std::string key_id, std::int64_t grace_seconds) {
  Keyring& ring = keyring();
  {
    std::lock_guard lock(ring.mutex);
    lock_locked(ring);
    ring.secret = std::move(secret);
    ring.key_id = std::move(key_id);
    ring.serve_once = grace_seconds == 0;
    ring.lock_at = TimerClock::now() + (grace_seconds == 0 ? std::chrono::duration_cast<TimerClock::duration>(kAskAlwaysWindow)
                                                           : std::chrono::duration_cast<TimerClock::duration>(
                                                                 std::chrono::seconds(grace_seconds)));
    // The pointer is published only once the moved-in secret owns its bytes, and still under the
    // mutex.
    g_key_bytes.store(ring.secret.data());
  }
  // This runs on the job thread, after the mutex is released. It only bumps the eventfd counter by
  // 1, and the worker arms the grace timer when it reads it.
  const std::uint64_t one = 1;
  if (g_unlocked_fd >= 0 && ::write(g_unlocked_fd, &one, sizeof one) < 0) log_line(kTag, "cannot wake the worker");
}

// Only async-signal-safe work happens here: no mutex and no allocation. The volatile stores cannot
// be dropped by the optimizer.
void on_terminate(int) {
  if (unsigned char* bytes = g_key_bytes.load()) {
    volatile unsigned char* at = bytes;
    for (std::size_t i = 0; i < crypto::kKeyBytes; ++i) at[i] = 0;
  }
  // The default action is restored and the signal raised again, so the process still ends with
  // SIGTERM's usual status.
  std::signal(SIGTERM, SIG_DFL);
  std::raise(SIGTERM);
}

// The timer is armed for the current lock_at. When it fires it looks at the ring, which locks it
// if due. If a newer unlock moved lock_at later, it re-arms for the new time.
void arm_grace(Context& context) {
  TimerClock::time_point at;
  {
    Keyring& ring = keyring();
    std::lock_guard lock(ring.mutex);
    if (ring.secret.empty()) return;
    at = ring.lock_at;
  }
  // The wait is rounded up so the timer never fires a fraction early. An early fire would find the
  // key still valid and re-arm for 0 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - TimerClock::now());
  // An already-passed lock time fires at once rather than with a negative wait.
  context.memory.timers.after(std::max(wait, std::chrono::milliseconds(0)), "vaultGrace", [](Context& again) {
    if (!is_unlocked()) return;  // wiped by the look itself when due
    arm_grace(again);
  });
}

// ---- stored facts

struct Record {
  std::int64_t version = 0, n = 0, r = 0, p = 0;
  std::string salt, public_key, wrapped, key_id;  // bytes (key_id: hex)
};

// Every stored parameter, the salt and the public key are bound into the tag. Altering any of them
// makes unwrap fail exactly as a wrong password does.
std::string wrap_aad(const Record& record) {
  return "quillmoor vault key|" + std::to_string(record.version) + "|scrypt|" + std::to_string(record.n) + "|" +
         std::to_string(record.r) + "|" + std::to_string(record.p) + "|" + crypto::hex(record.salt) + "|" +
         crypto::hex(record.public_key);
}

// The first 8 bytes of the hash give a 16-character hex id.
std::string key_id_of(std::string_view public_key) { return crypto::hex(crypto::sha256(public_key).substr(0, 8)); }

// nullopt means no record, that is, not set up. A row with bad hex or a public key of the wrong
// length is an error instead. key_id is taken as stored, not recomputed.
Result<std::optional<Record>> read_record(Store& store) {
  std::optional<Record> found;
  bool bad = false;
  auto read = store.each("SELECT version, n, r, p, salt, public_key, wrapped, key_id FROM vault_record", {},
                         [&](const Row& row) {
                           // The byte fields are filled only after all three decode. Until then,
                           // found stays empty.
                           Record record{row.integer(0), row.integer(1), row.integer(2), row.integer(3), {}, {}, {}, row.text(7)};
                           auto salt = crypto::from_hex(row.text(4));
                           auto pub = crypto::from_hex(row.text(5));
                           auto wrapped = crypto::from_hex(row.text(6));
                           if (!salt || !pub || !wrapped || pub->size() != crypto::kKeyBytes) {
                             bad = true;
                             return;
                           }
                           record.salt = std::move(*salt);
                           record.public_key = std::move(*pub);
                           record.wrapped = std::move(*wrapped);
                           found = std::move(record);
                         });
  if (!read) return std::unexpected(read.error());
  if (bad) return fail(en("The Vault's record is damaged."));
  return found;
}

// The private key, or nothing for a wrong password.
std::optional<SecretBytes> unwrap(const Record& record, std::string_view password) {
  // Parameters as stored, within what this build would ever write, so a forged record cannot take the memory.
  if (record.n < 2 || record.n > (1 << 20) || record.r < 1 || record.r > 16 || record.p < 1 || record.p > 4 ||
      record.wrapped.size() != crypto::kNonceBytes + crypto::kKeyBytes + crypto::kTagBytes)
    return std::nullopt;
  // scrypt's cost here is why unlock and password change run on the job runner.
  auto key = crypto::scrypt(password, record.salt, static_cast<std::uint64_t>(record.n),
                            static_cast<std::uint64_t>(record.r), static_cast<std::uint64_t>(record.p), crypto::kKeyBytes);
  if (!key) return std::nullopt;
  // The wrapped bytes are laid out as nonce followed by ciphertext plus tag, the same layout that
  // wrap writes.
  return crypto::open(key->view(), std::string_view(record.wrapped).substr(0, crypto::kNonceBytes), wrap_aad(record),
                      std::string_view(record.wrapped).substr(crypto::kNonceBytes));
}

// A record for this private key under `password`, with a new salt.
std::optional<Record> wrap(const SecretBytes& secret, std::string public_key, std::string_view password) {
  // Each wrapping gets a fresh salt. A short result from random_bytes is treated as failure on the
  // next line.
  Record record{kVersion, kScryptN, kScryptR, kScryptP, crypto::random_bytes(crypto::kSaltBytes), std::move(public_key), {}, {}};
  if (record.salt.size() != crypto::kSaltBytes) return std::nullopt;
  record.key_id = key_id_of(record.public_key);
  auto key = crypto::scrypt(password, record.salt, kScryptN, kScryptR, kScryptP, crypto::kKeyBytes);
  const std::string nonce = crypto::random_bytes(crypto::kNonceBytes);
  if (!key || nonce.size() != crypto::kNonceBytes) return std::nullopt;
  auto sealed = crypto::seal(key->view(), nonce, wrap_aad(record), secret.view());
  if (!sealed) return std::nullopt;
  // The nonce goes in front of the seal output, so unwrap's fixed-size split applies.
  record.wrapped = nonce + *sealed;
  return record;
}

// The upsert on one = 1 keeps the table at a single row. Both set-up and password change write
// through it.
Result<void> write_record(Store& store, const Record& record) {
  return store.exec(
      "INSERT INTO vault_record (one, version, n, r, p, salt, public_key, wrapped, key_id) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (one) DO UPDATE SET version = excluded.version, n = excluded.n, r = excluded.r, p = excluded.p, "
      "salt = excluded.salt, public_key = excluded.public_key, wrapped = excluded.wrapped, key_id = excluded.key_id",
      {record.version, record.n, record.r, record.p, std::string_view(crypto::hex(record.salt)),
       std::string_view(crypto::hex(record.public_key)), std::string_view(crypto::hex(record.wrapped)),
       std::string_view(record.key_id)});
}

// A WAL holding the old wrapped key would keep it on disk until the next checkpoint.
void checkpoint(Store& store) {
  (void)store.each("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const Row&) {});
}

// The stored value must be an integer that is one of the choices; anything else gives the
// fallback. For example, a stored grace of 45 reads as 60.
std::int64_t stored_choice(Store& store, std::string_view key, std::span<const std::int64_t> choices,
                           std::int64_t fallback) {
  auto value = state::get(store, key);
  if (value && value->is_number_integer() && std::ranges::find(choices, value->get<std::int64_t>()) != choices.end())
    return value->get<std::int64_t>();
  return fallback;
}
std::int64_t grace_seconds(Store& store) { return stored_choice(store, "vaultGraceSeconds", kGraceChoices, kDefaultGrace); }
std::int64_t expiry_hours(Store& store) { return stored_choice(store, "vaultExpiryHours", kExpiryChoices, kDefaultExpiry); }

// ---- back-off after wrong passwords (wall clock, in `state`, so a restart keeps it)

struct Backoff {
  // wrong counts consecutive wrong passwords. until_ms is the wall-clock end of the current pause,
  // and 0 means none.
  std::int64_t wrong = 0, until_ms = 0;
};

Backoff read_backoff(Store& store) {
  // A missing or non-object value reads as zero wrong tries and no pause.
  auto value = state::get(store, "vaultBackoff", Json::object());
  Backoff backoff;
  if (value && value->is_object()) {
    backoff.wrong = value->value("wrong", std::int64_t{0});
    backoff.until_ms = value->value("untilMs", std::int64_t{0});
  }
  return backoff;
}

// Seconds left of a pause, 0 when none.
std::int64_t pause_left(Store& store) {
  const std::int64_t left = read_backoff(store).until_ms - now_ms();
  // Remaining time is rounded up to whole seconds: 1 ms left gives 1, and 1001 ms gives 2.
  return left > 0 ? (left + 999) / 1000 : 0;
}

// The first two wrong tries are free. The 3rd pauses 30 s, the 4th 60 s and the 5th 120 s. From
// the 10th on, 30 s·2^7 exceeds the cap, so each pause is one hour.
void count_wrong(Store& store) {
  Backoff backoff = read_backoff(store);
  ++backoff.wrong;
  if (backoff.wrong >= kFreeTries) {
    // Capping the shift at 20 keeps 30000 << doublings well inside int64 however many tries are
    // counted.
    const std::int64_t doublings = std::min<std::int64_t>(backoff.wrong - kFreeTries, 20);
    backoff.until_ms = now_ms() + std::min(kFirstPauseMs << doublings, kLongestPauseMs);
  }
  // If saving fails, it is only logged. The caller still answers "wrong".
  if (auto saved = state::put(store, "vaultBackoff", {{"wrong", backoff.wrong}, {"untilMs", backoff.until_ms}}); !saved)
    log_line(kTag, "the Vault's back-off could not be saved");
}

void clear_backoff(Store& store) {
  // Nothing is written when no wrong try was counted, so a normal unlock does not touch the state
  // table.
  if (read_backoff(store).wrong == 0) return;
  (void)state::put(store, "vaultBackoff", {{"wrong", 0}, {"untilMs", 0}});
}

// ---- items

std::string item_aad(std::string_view id, std::string_view kind, std::string_view key_id) {
  // Binding the id, kind and key id means a sealed blob copied to another row, relabelled as
  // another kind, or checked against another key fails its tag.
  return std::string(kItemInfo) + "|" + std::string(id) + "|" + std::string(kind) + "|" + std::string(key_id);
}

std::optional<SecretBytes> item_key(std::string_view shared, std::string_view ephemeral, std::string_view vault_public) {
  // The salt is the ephemeral public key followed by the Vault's. Sealing and opening pass them in
  // that same order.
  return crypto::hkdf_sha256(shared, std::string(ephemeral) + std::string(vault_public), kItemInfo, crypto::kKeyBytes);
}

std::optional<std::string> seal_item(const Record& record, std::string_view id, std::string_view kind,
                                     std::string_view plain) {
  // Only the Vault's public key is needed, so items can be sealed while the Vault is locked. The
  // ephemeral secret is dropped when this returns.
  auto ephemeral = crypto::x25519_pair();
  if (!ephemeral) return std::nullopt;
  auto shared = crypto::x25519(ephemeral->secret.view(), record.public_key);
  if (!shared) return std::nullopt;
  auto key = item_key(shared->view(), ephemeral->public_key, record.public_key);
  const std::string nonce = crypto::random_bytes(crypto::kNonceBytes);
  if (!key || nonce.size() != crypto::kNonceBytes) return std::nullopt;
  auto sealed = crypto::seal(key->view(), nonce, item_aad(id, kind, record.key_id), plain);
  if (!sealed) return std::nullopt;
  // The stored hex holds the ephemeral public key, the nonce, then ciphertext and tag; open_item
  // splits it at the same offsets.
  return crypto::hex(ephemeral->public_key + nonce + *sealed);
}

// The item's JSON payload, or nothing when it does not open (damaged, swapped, another key).
std::optional<Json> open_item(std::string_view secret, std::string_view vault_public, std::string_view id,
                              std::string_view kind, std::string_view key_id, std::string_view sealed_hex) {
  auto sealed = crypto::from_hex(sealed_hex);
  // The blob must be long enough for the key, the nonce and the tag before any offset is taken.
  if (!sealed || sealed->size() < crypto::kKeyBytes + crypto::kNonceBytes + crypto::kTagBytes) return std::nullopt;
  const std::string_view all = *sealed;
  const std::string_view ephemeral = all.substr(0, crypto::kKeyBytes);
  auto shared = crypto::x25519(secret, ephemeral);
  if (!shared) return std::nullopt;
  auto key = item_key(shared->view(), ephemeral, vault_public);
  if (!key) return std::nullopt;
  auto plain = crypto::open(key->view(), all.substr(crypto::kKeyBytes, crypto::kNonceBytes), item_aad(id, kind, key_id),
                            all.substr(crypto::kKeyBytes + crypto::kNonceBytes));
  if (!plain) return std::nullopt;
  // The parse is done without exceptions. Anything other than a JSON object counts as unopenable.
  Json payload = Json::parse(plain->view(), nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  return payload;
}

// The id is "v" followed by 24 hex characters from 12 random bytes.
std::string new_item_id() { return "v" + crypto::hex(crypto::random_bytes(12)); }

// The per-install key of the fingerprints, 0600 beside the database (never in it).
std::optional<std::string> fingerprint_key(const HostInfo& info) {
  // The key is read or made once per process. The mutex keeps concurrent first calls from creating
  // it twice.
  static std::mutex mutex;
  static std::string cached;
  std::lock_guard lock(mutex);
  if (!cached.empty()) return cached;
  const auto path = info.data_dir / kFingerprintFile;
  // There are at most two rounds. The first opens an existing file; failing that, it creates the
  // file exclusively. If creation loses a race to another process, the second round reads that
  // process's file.
  for (int attempt = 0; attempt < 2 && cached.empty(); ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      std::string bytes(32, '\0');
      const ssize_t n = ::read(fd, bytes.data(), bytes.size());
      ::close(fd);
      // A file that is not exactly 32 bytes leaves the cache empty and is not overwritten. The
      // result is then nullopt.
      if (n == 32) cached = bytes;
      break;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;  // another host made it meanwhile: read it
    const std::string bytes = crypto::random_bytes(32);
    // The key is cached only after it has been fully written and fsynced.
    const bool written = bytes.size() == 32 && ::write(fd, bytes.data(), bytes.size()) == 32 && ::fsync(fd) == 0;
    ::close(fd);
    if (written) cached = bytes;
  }
  if (cached.empty()) return std::nullopt;
  return cached;
}

// The HMAC covers the kind, a NUL and the text, so a card and a secret with the same text get
// different prints. The result is an empty string when no key is available, and capture then skips
// its duplicate check.
std::string fingerprint(const HostInfo& info, std::string_view kind, std::string_view text) {
  auto key = fingerprint_key(info);
  if (!key) return {};
  auto mac = crypto::hmac_sha256(*key, std::string(kind) + '\0' + std::string(text));
  return mac ? crypto::hex(*mac) : std::string();
}

// This forward declaration lets schedule_expiry hand expire_due to the timer.
void expire_due(Context& context);

// Only items with a positive expiry count. With none, no timer is armed. For example, a soonest
// expiry 3 hours away still wakes after kExpiryRecheck and schedules again.
void schedule_expiry(Context& context) {
  std::optional<std::int64_t> soonest;
  auto read = context.store.each("SELECT min(expires_ms) FROM vault_items WHERE expires_ms > 0", {},
                                 [&](const Row& row) {
                                   if (!row.is_null(0)) soonest = row.integer(0);
                                 });
  if (!read || !soonest) return;
  const auto wait = std::chrono::milliseconds(std::max<std::int64_t>(0, *soonest - now_ms()));
  context.memory.timers.after(std::min<std::chrono::milliseconds>(wait, kExpiryRecheck), "vaultExpiry", expire_due);
}

Result<void> remove_expired(Store& store) {
  // An expires_ms of 0 means the item never expires. Cards are stored that way.
  return store.exec("DELETE FROM vault_items WHERE expires_ms > 0 AND expires_ms <= ?", {now_ms()});
}

void expire_due(Context& context) {
  if (auto removed = remove_expired(context.store); !removed) log_line(kTag, "expired Vault items could not be removed");
  schedule_expiry(context);
}

// ---- params

// A password param, copied into secure memory; the request's own text is overwritten.
Result<SecretBytes> password_param(const Json& params, std::string_view key, bool check_length = true) {
  auto text = params::text(params, key, kMaxPasswordChars);
  if (!text) return std::unexpected(text.error());
  // The count is taken before the text is wiped.
  const std::int64_t chars = count_chars(*text);
  SecretBytes out(text->size());
  // A SecretBytes whose size differs from the request is treated as out of secure memory. This is
  // reported only after both copies of the text are wiped.
  const bool copied = out.size() == text->size();
  if (copied && !text->empty()) std::memcpy(out.data(), text->data(), text->size());
  crypto::wipe(*text);
  // The string inside the request params is overwritten too, so no plain copy remains in the JSON.
  auto& sent = const_cast<Json&>(params)[std::string(key)].get_ref<std::string&>();
  crypto::wipe(sent);
  if (!copied) return fail(en("The host is out of secure memory."));
  // Unlock checks the length here. Set-up and change pass false and check it themselves, so that a
  // short password becomes a reply rather than an error.
  if (check_length && chars < kMinPasswordChars) return fail("The " + std::string(key) + " is too short (at least 8 characters).");
  return out;
}

Result<std::string> item_id_param(const Json& params) { return params::clip_id(params, "id"); }

std::string_view trimmed_text(std::string_view text) {
  // Only space, tab, CR and LF are stripped.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

struct ItemRow {
  std::string kind, key_id, sealed;
};

// nullopt means no row has that id. An error is returned only when the read itself fails.
Result<std::optional<ItemRow>> find_item(Store& store, const std::string& id) {
  std::optional<ItemRow> found;
  auto read = store.each("SELECT kind, key_id, sealed FROM vault_items WHERE id = ?", {std::string_view(id)},
                         [&](const Row& row) { found = ItemRow{row.text(0), row.text(1), row.text(2)}; });
  if (!read) return std::unexpected(read.error());
  return found;
}

const Json kLocked = {{"locked", true}};

Json failure(std::string_view text) { return {{"failure", text}}; }

// Opens an item for `vaultUse`/`vaultCard`: its payload, {locked} or {failure}.
Result<Json> opened(Context& context, const std::string& id, Json& payload) {
  // Expired items are removed first, so an item past its time reads as gone rather than opening.
  if (auto removed = remove_expired(context.store); !removed) return std::unexpected(removed.error());
  auto item = find_item(context.store, id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return failure(en("That item is no longer in the Vault."));
  auto record = read_record(context.store);
  if (!record) return std::unexpected(record.error());
  // An item sealed under another key is reported before the lock is looked at, because unlocking
  // would not help.
  if (!*record || (*item)->key_id != (*record)->key_id)
    return failure(en("Sealed on another device. Only that device can open it."));
  Keyring& ring = keyring();
  std::lock_guard lock(ring.mutex);
  // A key held for an older record id counts as locked.
  if (!unlocked_locked(ring) || ring.key_id != (*record)->key_id) return kLocked;
  auto open = open_item(ring.secret.view(), (*record)->public_key, id, (*item)->kind, (*item)->key_id, (*item)->sealed);
  if (!open) return failure(en("This item could not be opened: it is damaged."));
  payload = std::move(*open);
  // With grace 0, one successful open locks again.
  if (ring.serve_once) lock_locked(ring);
  return Json(nullptr);
}

// At most `most` digits are kept and every other character is skipped. For example, "4111-1111"
// becomes "41111111".
std::string digits_of(std::string_view text, std::size_t most = 64) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9' && out.size() < most) out.push_back(c);
  return out;
}

// This compares the first `length` digits as a number. A shorter prefix is never in range.
bool in_range(std::string_view digits, std::size_t length, int low, int high) {
  if (digits.size() < length) return false;
  const int value = std::stoi(std::string(digits.substr(0, length)));
  return value >= low && value <= high;
}

// The brand by the number's first digits (as far as typed).
std::string brand_of(std::string_view d) {
  // Order matters. American Express's 34/37 is tested before Diners Club's 36/38, and Discover's
  // 6011/65 and UnionPay's 62 before Maestro's catch-all 6. For example, "5019" matches none of
  // the earlier rules and falls to "50", Maestro.
  if (d.empty()) return "";
  if (d.starts_with("34") || d.starts_with("37")) return "American Express";
  if (d.starts_with("4")) return "Visa";
  if (in_range(d, 2, 51, 55) || in_range(d, 4, 2221, 2720)) return "Mastercard";
  if (d.starts_with("6011") || d.starts_with("65") || in_range(d, 3, 644, 649)) return "Discover";
  if (in_range(d, 4, 3528, 3589)) return "JCB";
  if (in_range(d, 3, 300, 305) || d.starts_with("36") || d.starts_with("38") || d.starts_with("39")) return "Diners Club";
  if (d.starts_with("62")) return "UnionPay";
  if (d.starts_with("50") || in_range(d, 2, 56, 58) || d.starts_with("6")) return "Maestro";
  return "";
}

// A number with no known brand may have up to 19 digits.
std::size_t max_digits(std::string_view brand) {
  if (brand == "American Express") return 15;
  if (brand == "Diners Club") return 16;
  if (brand == "Visa" || brand == "Maestro" || brand == "UnionPay" || brand == "JCB" || brand == "Discover") return 19;
  if (brand == "Mastercard") return 16;
  return 19;
}

// Groups as cards print them: 4-6-5 for American Express, 4-6-4 for a 14-digit Diners Club, else fours.
std::string grouped(std::string_view d, std::string_view brand) {
  // For example, "378282246310005" becomes "3782 822463 10005". Sixteen Visa digits become four
  // fours, and 19 digits end with a group of 3, because substr takes what is left.
  std::vector<std::size_t> sizes;
  if (brand == "American Express") sizes = {4, 6, 5};
  else if (brand == "Diners Club" && d.size() == 14) sizes = {4, 6, 4};
  std::string out;
  std::size_t at = 0;
  for (std::size_t g = 0; at < d.size(); ++g) {
    const std::size_t size = g < sizes.size() ? sizes[g] : 4;
    if (!out.empty()) out.push_back(' ');
    out.append(d.substr(at, size));
    at += size;
  }
  return out;
}

// Every second digit from the right is doubled, with 9 taken off any result above 9. For example,
// "79927398713" sums to 70 and passes.
bool luhn(std::string_view d) {
  int sum = 0;
  bool twice = false;
  for (auto it = d.rbegin(); it != d.rend(); ++it, twice = !twice) {
    int v = *it - '0';
    if (twice && (v *= 2) > 9) v -= 9;
    sum += v;
  }
  return sum % 10 == 0;
}

// "MM/YY" as far as typed: a first digit above 1 is a month of its own ("4" -> "04"), a year of four
// digits keeps its last two.
std::string tidy_expiry(std::string_view typed) {
  // Examples: "12/2027" gives digits "122027", which becomes "1227" and then "12/27". "4/27" gives
  // "427", which becomes "0427" and then "04/27".
  std::string d = digits_of(typed, 6);
  if (!d.empty() && d[0] > '1') d.insert(0, "0");
  if (d.size() == 6) d.erase(2, 2);
  if (d.size() > 4) d.resize(4);
  if (d.size() <= 2) return d;
  return d.substr(0, 2) + "/" + d.substr(2);
}

struct Typed {
  std::string number, expiry, cvv;
};

Result<Typed> typed_card(const Json& params) {
  Typed typed;
  // Each field is optional, and a missing one reads as "".
  for (auto [key, out] : {std::pair{"number", &typed.number}, std::pair{"expiry", &typed.expiry}, std::pair{"cvv", &typed.cvv}}) {
    auto value = params::optional_text(params, key, kMaxTypedChars);
    if (!value) return std::unexpected(value.error());
    *out = value->value_or("");
  }
  return typed;
}

Json tidy(const Typed& typed) {
  const std::string digits = digits_of(typed.number);
  const std::string brand = brand_of(digits);
  // The number is cut to the brand's maximum before grouping, so overtyping never shows extra
  // digits.
  const std::string number = grouped(digits.substr(0, max_digits(brand)), brand);
  return {{"number", {{"text", number}, {"brand", brand}}},
          {"expiry", tidy_expiry(typed.expiry)},
          {"cvv", digits_of(typed.cvv, brand == "American Express" ? 4 : 4)}};
}

// This is a normal reply, not an error. The pages can mark the named field and keep what was
// typed.
Json problem(std::string_view text, std::string_view field) { return {{"problem", text}, {"field", field}}; }

// Column positions follow the SELECT in handle_items. When there is no record, current_key is
// empty and every item is flagged as elsewhere.
Json entry_of(const Row& row, const std::string& current_key) {
  // id, kind, title, ts_ms, source, label, expires_ms, card_label, brand, last4, key_id
  Json entry{{"id", row.text(0)}, {"kind", row.text(1)}, {"title", row.text(2)}, {"ts", iso_time(row.integer(3))},
             {"source", row.text(4)}};
  if (!row.text(5).empty()) entry["label"] = row.text(5);
  if (row.integer(6) > 0) entry["expires"] = iso_time(row.integer(6));
  if (row.text(1) == "card") {
    entry["cardLabel"] = row.text(7);
    entry["brand"] = row.text(8);
    entry["last4"] = row.text(9);
  }
  if (row.text(10) != current_key) entry["elsewhere"] = true;
  return entry;
}

Result<std::int64_t> item_count(Store& store) {
  std::int64_t count = 0;
  auto read = store.each("SELECT count(*) FROM vault_items", {}, [&](const Row& row) { count = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  return count;
}

bool setting_on(Store& store, std::string_view key, bool fallback) {
  auto value = settings::get(store, key);
  // A setting that is missing or not a boolean reads as the fallback.
  if (!value || !value->is_boolean()) return fallback;
  return value->get<bool>();
}

}  // namespace

// ---- lifecycle

void start(Context& context) {
  // The secure heap is started before anything makes a SecretBytes.
  crypto::start_secure_heap();
  // If the eventfd cannot be made, no grace timer is armed. unlocked_locked still locks at the
  // next look.
  g_unlocked_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_unlocked_fd >= 0)
    context.memory.timers.when_readable(g_unlocked_fd, "vaultUnlocked", [](Context& again) {
      std::uint64_t count = 0;
      // The non-blocking counter is drained until read fails, so several unlocks arm the timer
      // once.
      while (::read(g_unlocked_fd, &count, sizeof count) > 0) {
      }
      arm_grace(again);
    });
  // Items that expired while the host was down are removed, and the first expiry timer is armed.
  expire_due(context);
}

void lock_now() {
  Keyring& ring = keyring();
  std::lock_guard lock(ring.mutex);
  lock_locked(ring);
}

void install_terminate_handler() {
  // The handler is installed with no flags and nothing blocked while it runs.
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
}

// true means the text matched an enabled detector, whether or not it was stored. false means it
// was too long, detection is off, or no enabled rule matched.
Result<bool> capture(Context& context, const std::string& text, const std::string& source) {
  if (text.size() > kMaxSecretBytes || !setting_on(context.store, "vaultDetection", false)) return false;
  const unsigned shapes = clip_marks::sensitive_shapes(text);
  if (shapes == 0) return false;
  const Detector* hit = nullptr;
  for (const auto& detector : kDetectors)
    if ((shapes & detector.shapes) != 0 && setting_on(context.store, "vaultRule." + std::string(detector.id), true)) {
      hit = &detector;
      break;
    }
  if (hit == nullptr) return false;
  auto record = read_record(context.store);
  if (!record) return std::unexpected(record.error());
  if (!*record) return true;  // not set up: kept nowhere
  const std::string print = fingerprint(context.info, "secret", text);
  const std::int64_t now = now_ms();
  const std::int64_t hours = expiry_hours(context.store);
  // For example, 168 hours gives now plus 604,800,000 ms. A choice of 0 stores 0, which means
  // never.
  const std::int64_t expires = hours > 0 ? now + hours * 3'600'000 : 0;
  const std::string title(hit->title);
  auto done = context.store.transaction([&]() -> Result<void> {
    // The same secret again moves up instead of being kept twice.
    if (!print.empty()) {
      auto moved = context.store.exec(
          "UPDATE vault_items SET ts_ms = ?, source = ?, expires_ms = ? WHERE kind = 'secret' AND fingerprint = ? AND key_id = ?",
          {now, std::string_view(source), expires, std::string_view(print), std::string_view((*record)->key_id)});
      if (!moved) return moved;
      // A changed row means the existing copy was moved up, so nothing new is sealed.
      if (context.store.changes() > 0) return {};
    }
    const std::string id = new_item_id();
    // The plaintext JSON is wiped as soon as it is sealed, whether or not sealing worked.
    std::string plain = dump_json(Json{{"text", text}});
    auto sealed = seal_item(**record, id, "secret", plain);
    crypto::wipe(plain);
    if (!sealed) return fail(en("The secret could not be sealed."));
    return context.store.exec(
        "INSERT INTO vault_items (id, kind, title, ts_ms, source, label, expires_ms, fingerprint, key_id, sealed) "
        "VALUES (?, 'secret', ?, ?, ?, ?, ?, ?, ?, ?)",
        {std::string_view(id), std::string_view(title), now, std::string_view(source), std::string_view(title), expires,
         std::string_view(print), std::string_view((*record)->key_id), std::string_view(*sealed)});
  });
  if (!done) return std::unexpected(done.error());
  schedule_expiry(context);
  return true;
}

// This works on the database file at `database`. secure_delete zeroes freed pages and VACUUM
// rebuilds the file, so the deleted record's bytes do not linger. Owned closes the handle on every
// path, including a failed open.
Result<void> strip_snapshot(const std::filesystem::path& database) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Owned<sqlite3, sqlite3_close_v2> db(raw);
  if (rc != SQLITE_OK ||
      sqlite3_exec(raw, "PRAGMA secure_delete = ON; DELETE FROM vault_record; VACUUM;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(en("The backup's copy of the history could not be prepared."));
  return {};
}

// ---- methods

Result<Json> handle_status(Context& context, const Json&) {
  // Expired items are removed before counting, so the count matches what vaultItems lists.
  if (auto removed = remove_expired(context.store); !removed) return std::unexpected(removed.error());
  auto record = read_record(context.store);
  if (!record) return std::unexpected(record.error());
  auto count = item_count(context.store);
  if (!count) return std::unexpected(count.error());
  return Json{{"setUp", record->has_value()},
              {"unlocked", is_unlocked()},
              {"pauseLeft", pause_left(context.store)},
              {"graceSeconds", grace_seconds(context.store)},
              {"graceChoices", kGraceChoices},
              {"expiryHours", expiry_hours(context.store)},
              {"expiryChoices", kExpiryChoices},
              {"detection", setting_on(context.store, "vaultDetection", false)},
              {"count", *count},
              {"quickUnlock", false}};
}

Result<Json> handle_items(Context& context, const Json&) {
  if (auto removed = remove_expired(context.store); !removed) return std::unexpected(removed.error());
  auto record = read_record(context.store);
  if (!record) return std::unexpected(record.error());
  const std::string current = *record ? (*record)->key_id : std::string();
  Json entries = Json::array();
  // Cards come first, then the newest items. n breaks ties between items with the same timestamp.
  auto read = context.store.each(
      "SELECT id, kind, title, ts_ms, source, label, expires_ms, card_label, brand, last4, key_id FROM vault_items "
      "ORDER BY kind = 'card' DESC, ts_ms DESC, n DESC",
      {}, [&](const Row& row) { entries.push_back(entry_of(row, current)); });
  if (!read) return std::unexpected(read.error());
  return entries;
}

// The cheap checks run on the worker. Then the password moves into a shared SecretBytes so that
// the job lambda holds the only copy.
void handle_unlock(Context& context, const Json& params, const Answer& answer) {
  auto password = password_param(params, "password");
  if (!password) return answer(std::unexpected(password.error()));
  auto record = read_record(context.store);
  if (!record) return answer(std::unexpected(record.error()));
  if (!*record) return answer(Json{{"result", "none"}});
  if (auto wait = pause_left(context.store); wait > 0) return answer(Json{{"result", "paused"}, {"wait", wait}});
  auto secret = std::make_shared<SecretBytes>(std::move(*password));
  context.jobs.post([secret, answer](JobContext& job) {
    // Looked at again here: requests that queued behind a slow unlock must not each get a try.
    if (auto wait = pause_left(job.store); wait > 0) return answer(Json{{"result", "paused"}, {"wait", wait}});
    auto record = read_record(job.store);
    if (!record) return answer(std::unexpected(record.error()));
    if (!*record) return answer(Json{{"result", "none"}});
    auto key = unwrap(**record, secret->view());
    // The password bytes are cleared as soon as scrypt is done, before the result is looked at.
    secret->clear();
    if (!key) {
      count_wrong(job.store);
      return answer(Json{{"result", "wrong"}});
    }
    clear_backoff(job.store);
    // keep_key also wakes the worker, which arms the grace timer.
    keep_key(std::move(*key), (*record)->key_id, grace_seconds(job.store));
    answer(Json{{"result", "ok"}});
  });
}

void handle_set_up(Context& context, const Json& params, const Answer& answer) {
  auto password = password_param(params, "password", false);
  if (!password) return answer(std::unexpected(password.error()));
  // A short password here is a failure reply, not an error.
  if (count_chars(password->view()) < kMinPasswordChars) return answer(failure(en("Use at least 8 characters.")));
  auto secret = std::make_shared<SecretBytes>(std::move(*password));
  context.jobs.post([secret, answer](JobContext& job) {
    auto existing = read_record(job.store);
    if (!existing) return answer(std::unexpected(existing.error()));
    if (*existing) return answer(failure(en("The Vault already has a password. Change it, or erase the Vault first.")));
    auto pair = crypto::x25519_pair();
    if (!pair) return answer(failure(en("The Vault could not be set up.")));
    auto record = wrap(pair->secret, pair->public_key, secret->view());
    secret->clear();
    if (!record) return answer(failure(en("The Vault could not be set up.")));
    // The record is read again inside the transaction, so when two set-ups race, the second finds
    // the first's record and fails.
    auto saved = job.store.transaction([&]() -> Result<void> {
      auto again = read_record(job.store);
      if (!again) return std::unexpected(again.error());
      if (*again) return fail(en("The Vault already has a password."));
      return write_record(job.store, *record);
    });
    if (!saved) return answer(failure(en("The Vault could not be set up.")));
    clear_backoff(job.store);
    answer(Json{{"ok", true}});
  });
}

void handle_change_password(Context& context, const Json& params, const Answer& answer) {
  auto current = password_param(params, "current", false);
  if (!current) return answer(std::unexpected(current.error()));
  auto next = password_param(params, "next", false);
  if (!next) return answer(std::unexpected(next.error()));
  // The new password's length is checked before any scrypt work.
  if (count_chars(next->view()) < kMinPasswordChars) return answer(Json{{"result", "short"}});
  if (auto wait = pause_left(context.store); wait > 0) return answer(Json{{"result", "paused"}, {"wait", wait}});
  auto both = std::make_shared<std::pair<SecretBytes, SecretBytes>>(std::move(*current), std::move(*next));
  context.jobs.post([both, answer](JobContext& job) {
    if (auto wait = pause_left(job.store); wait > 0) return answer(Json{{"result", "paused"}, {"wait", wait}});
    auto record = read_record(job.store);
    if (!record) return answer(std::unexpected(record.error()));
    if (!*record) return answer(Json{{"result", "none"}});
    auto key = unwrap(**record, both->first.view());
    both->first.clear();
    if (!key) {
      count_wrong(job.store);
      return answer(Json{{"result", "wrong"}});
    }
    auto rewrapped = wrap(*key, (*record)->public_key, both->second.view());
    both->second.clear();
    // The private key is not kept, so a password change never unlocks the Vault.
    key->clear();
    if (!rewrapped) return answer(Json{{"result", "failed"}});
    // One transaction: a kill leaves the old wrapping or the new one, never neither. Items are untouched.
    auto saved = job.store.transaction([&]() -> Result<void> { return write_record(job.store, *rewrapped); });
    if (!saved) return answer(Json{{"result", "failed"}});
    clear_backoff(job.store);
    // The checkpoint runs after the commit, so the old wrapping leaves the WAL too.
    checkpoint(job.store);
    answer(Json{{"result", "ok"}});
  });
}

Result<Json> handle_use(Context& context, const Json& params) {
  auto id = item_id_param(params);
  if (!id) return std::unexpected(id.error());
  auto field = params::optional_text(params, "field", 16);
  if (!field) return std::unexpected(field.error());
  const std::string wanted = field->value_or("");
  if (!wanted.empty() && wanted != "number" && wanted != "name" && wanted != "expiry" && wanted != "cvv")
    return fail(en("The field must be number, name, expiry or cvv."));
  Json payload;
  auto state = opened(context, *id, payload);
  if (!state) return std::unexpected(state.error());
  if (!state->is_null()) return *state;
  std::string text;
  // Captured secrets carry "text". Cards carry fields, and "field" chooses one, with number as the
  // default, returned as bare digits.
  if (payload.contains("text")) {
    text = payload.value("text", "");
  } else {
    // A field absent from the payload gives an empty text.
    text = payload.value(wanted.empty() ? "number" : wanted, "");
    if (wanted.empty() || wanted == "number") text = digits_of(text);
  }
  return Json{{"text", std::move(text)}};
}

Result<Json> handle_card(Context& context, const Json& params) {
  auto id = item_id_param(params);
  if (!id) return std::unexpected(id.error());
  Json payload;
  auto state = opened(context, *id, payload);
  if (!state) return std::unexpected(state.error());
  if (!state->is_null()) return *state;
  if (payload.contains("text")) return failure(en("That item is not a card."));
  const std::string digits = digits_of(payload.value("number", ""));
  Json card{{"label", payload.value("label", "")},
            {"name", payload.value("name", "")},
            {"number", grouped(digits, brand_of(digits))},
            {"expiry", payload.value("expiry", "")}};
  // cvv and notes appear only when they are non-empty.
  for (auto key : {"cvv", "notes"})
    if (!payload.value(key, "").empty()) card[key] = payload.value(key, "");
  return Json{{"card", std::move(card)}};
}

// Typed card fields are tidied for display, and nothing is read or stored.
Result<Json> handle_card_format(Context&, const Json& params) {
  if (auto object = params::need_object(params); !object) return std::unexpected(object.error());
  auto typed = typed_card(params);
  if (!typed) return std::unexpected(typed.error());
  return tidy(*typed);
}

Result<Json> handle_save_card(Context& context, const Json& params) {
  if (auto object = params::need_object(params); !object) return std::unexpected(object.error());
  std::optional<std::string> editing;
  // A null or absent id saves a new card. Any other id must be a valid id of an existing card.
  if (auto id = params.find("id"); id != params.end() && !id->is_null()) {
    auto checked = item_id_param(params);
    if (!checked) return std::unexpected(checked.error());
    editing = *checked;
  }
  auto typed = typed_card(params);
  if (!typed) return std::unexpected(typed.error());
  std::string label, name, notes;
  // The label's param limit is loose. Its character count is checked just below, so too long a
  // label is a field problem rather than an error.
  for (auto [key, out, most] : {std::tuple{"label", &label, kMaxLabelChars * 4}, std::tuple{"name", &name, kMaxNameChars},
                                std::tuple{"notes", &notes, kMaxNotesChars}}) {
    auto value = params::optional_text(params, key, most);
    if (!value) return std::unexpected(value.error());
    *out = std::string(trimmed_text(value->value_or("")));
  }
  if (count_chars(label) > kMaxLabelChars) return problem("Use at most 60 characters for the label.", "label");
  const std::string digits = digits_of(typed->number);
  const std::string brand = brand_of(digits);
  if (digits.empty()) return problem("Enter the card number.", "number");
  // For example, 16 digits that pass Luhn but start with 34 exceed American Express's 15 and are
  // refused.
  if (digits.size() < 12 || digits.size() > 19 || !luhn(digits) || digits.size() > max_digits(brand))
    return problem("That card number is not valid. Check the digits.", "number");
  const std::string expiry = tidy_expiry(typed->expiry);
  // After tidy_expiry, only the exact "MM/YY" shape with a month from 01 to 12 passes. Two-digit
  // strings compare correctly as text.
  if (expiry.size() != 5 || expiry.substr(0, 2) < "01" || expiry.substr(0, 2) > "12")
    return problem("Enter the expiry as MM/YY.", "expiry");
  const std::string cvv = digits_of(typed->cvv);
  const std::size_t cvv_digits = brand == "American Express" ? 4 : 3;
  // The CVV may be left empty. If given, it must be exactly 4 digits for American Express and 3
  // otherwise.
  if (!cvv.empty() && cvv.size() != cvv_digits)
    return problem(cvv_digits == 4 ? "The CVV has 4 digits on this card." : "The CVV has 3 digits.", "cvv");
  auto record = read_record(context.store);
  if (!record) return std::unexpected(record.error());
  if (!*record) return fail(en("Set a Vault password first."));
  // An edit keeps its id, and the id is part of the sealed data's associated data.
  std::string id = editing ? *editing : new_item_id();
  if (editing) {
    auto item = find_item(context.store, id);
    if (!item) return std::unexpected(item.error());
    if (!*item || (*item)->kind != "card") return fail(en("That card is no longer in the Vault."));
  }
  std::string plain = dump_json(Json{{"label", label}, {"name", name}, {"number", digits}, {"expiry", expiry}, {"cvv", cvv}, {"notes", notes}});
  auto sealed = seal_item(**record, id, "card", plain);
  crypto::wipe(plain);
  if (!sealed) return fail(en("The card could not be sealed."));
  const std::string title = label.empty() ? "Card" : label;
  // At least 12 digits were required above, so taking the last four is always in range.
  const std::string last4 = digits.substr(digits.size() - 4);
  const std::string print = fingerprint(context.info, "card", digits);
  Result<void> saved;
  // An edit leaves ts_ms alone, so the card keeps its place in the list.
  if (editing)
    saved = context.store.exec(
        "UPDATE vault_items SET title = ?, card_label = ?, brand = ?, last4 = ?, fingerprint = ?, key_id = ?, sealed = ? WHERE id = ?",
        {std::string_view(title), std::string_view(label), std::string_view(brand), std::string_view(last4),
         std::string_view(print), std::string_view((*record)->key_id), std::string_view(*sealed), std::string_view(id)});
  else
    saved = context.store.exec(
        "INSERT INTO vault_items (id, kind, title, ts_ms, source, label, card_label, brand, last4, fingerprint, key_id, sealed) "
        "VALUES (?, 'card', ?, ?, '', '', ?, ?, ?, ?, ?, ?)",
        {std::string_view(id), std::string_view(title), now_ms(), std::string_view(label), std::string_view(brand),
         std::string_view(last4), std::string_view(print), std::string_view((*record)->key_id), std::string_view(*sealed)});
  if (!saved) return std::unexpected(saved.error());
  return Json{{"id", id}};
}

Result<Json> handle_delete(Context& context, const Json& params) {
  auto id = item_id_param(params);
  if (!id) return std::unexpected(id.error());
  // Deleting an id that is not there still answers null.
  if (auto removed = context.store.exec("DELETE FROM vault_items WHERE id = ?", {std::string_view(*id)}); !removed)
    return std::unexpected(removed.error());
  return nullptr;
}

Result<Json> handle_lock(Context&, const Json&) {
  lock_now();
  return nullptr;
}

Result<Json> handle_settings(Context& context, const Json& params) {
  if (auto object = params::need_object(params); !object) return std::unexpected(object.error());
  const bool expiry = params.contains("expiryHours"), grace = params.contains("graceSeconds");
  // Exactly one of the two keys must be sent.
  if (expiry == grace) return fail(en("Send either expiryHours or graceSeconds."));
  const std::string key = expiry ? "expiryHours" : "graceSeconds";
  const std::span<const std::int64_t> choices = expiry ? std::span<const std::int64_t>(kExpiryChoices)
                                                       : std::span<const std::int64_t>(kGraceChoices);
  auto value = params::whole(params, key, 0, 1'000'000);
  if (!value) return std::unexpected(value.error());
  if (std::ranges::find(choices, *value) == choices.end()) return fail("The " + key + " is not one of the choices.");
  auto done = context.store.transaction([&]() -> Result<void> {
    if (auto saved = state::put(context.store, expiry ? "vaultExpiryHours" : "vaultGraceSeconds", *value); !saved)
      return saved;
    if (!expiry) return {};
    // Captured secrets follow the new choice from the time they were captured; cards never expire.
    return context.store.exec(
        "UPDATE vault_items SET expires_ms = CASE WHEN ? = 0 THEN 0 ELSE ts_ms + ? * 3600000 END WHERE kind = 'secret'",
        {*value, *value});
  });
  if (!done) return std::unexpected(done.error());
  // Expiry is run again so items whose new time has already passed go at once and the timer
  // follows the new soonest.
  if (expiry) expire_due(context);
  return nullptr;
}

Result<Json> handle_reset(Context& context, const Json&) {
  // The key is locked first, so nothing stays open across the erase.
  lock_now();
  auto done = context.store.transaction([&]() -> Result<void> {
    if (auto items = context.store.exec("DELETE FROM vault_items"); !items) return items;
    if (auto record = context.store.exec("DELETE FROM vault_record"); !record) return record;
    return state::put(context.store, "vaultBackoff", {{"wrong", 0}, {"untilMs", 0}});
  });
  if (!done) return std::unexpected(done.error());
  // After the record is deleted, the checkpoint clears the old wrapped key out of the WAL.
  checkpoint(context.store);
  return nullptr;
}

Result<Json> handle_secret_rules(Context& context, const Json&) {
  Json rules = Json::array();
  for (const auto& detector : kDetectors)
    rules.push_back({{"id", detector.id},
                     {"label", detector.label},
                     {"on", setting_on(context.store, "vaultRule." + std::string(detector.id), true)}});
  return rules;
}

// Quick unlock is never on here, so there is nothing to disable.
Result<Json> handle_quick_disable(Context&, const Json&) { return nullptr; }

// No platform signer exists here, so no signature can be checked: always "failed", never opened.
Result<Json> handle_quick_signature(Context&, const Json& params) {
  auto signature = params::text(params, "signature", 4096);
  if (!signature) return std::unexpected(signature.error());
  // Only the form is checked. The answer is "failed" for any well-formed signature.
  if (!std::ranges::all_of(*signature, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return fail(en("The signature must be lower-case hexadecimal."));
  return Json{{"result", "failed"}};
}

}  // namespace qm::host_side::vault
