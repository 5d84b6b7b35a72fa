// Backup files: a zip with manifest.json first, the database snapshot and items/<id>.png, optionally sealed
// (the same zip encrypted whole inside an outer zip). The format is written down in host/README.md.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace qm::host_side::backup {

inline constexpr std::string_view kFormat = "quillmoor-backup";
inline constexpr int kFormatVersion = 1;
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kDatabaseName = "quillmoor.db";
inline constexpr std::string_view kPayloadName = "payload";
inline constexpr std::string_view kItemsFolder = "items/";

// Why a file cannot be opened, as the page's codes.
enum class Problem {
  needsPassphrase,
  wrongPassphrase,
  damaged,
  unsupportedVersion,
  notAnEncryptedBackup,
  notABackup,
  cannotRestore,
};
std::string_view problem_code(Problem problem);

// One file to put in an archive under `name`.
struct Entry {
  std::string name;
  std::filesystem::path file;
  bool compress = true;
};

// Writes a finished, synced archive at `part` (a new temp name): the manifest first, then the entries.
Result<void> write_archive(const std::filesystem::path& part, const std::string& manifest,
                           const std::vector<Entry>& entries);
// Seals the finished archive `inner` with `passphrase` into a new archive at `part`; `work` holds the
// encrypted payload meanwhile. `manifest` gets the seal's parameters.
Result<void> write_sealed(const std::filesystem::path& part, const std::filesystem::path& inner,
                          const std::filesystem::path& work, std::string_view passphrase, Json manifest);

// What an opened backup left in the staging folder; the files are not synced yet.
struct Unpacked {
  Json manifest;
  std::filesystem::path database;
  std::filesystem::path items;  // items/<id>.png, maybe none
};
// Checks and unpacks a backup file's bytes into the empty folder `staging`.
std::expected<Unpacked, Problem> unpack(std::string_view bytes, std::string_view passphrase,
                                        const std::filesystem::path& staging);

// Base64 as the page's btoa writes it (one line, padded); from_base64 answers nothing when it is not.
std::string to_base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view text);

// A new empty file in `folder` with a name nobody else uses, to be published or removed.
Result<std::filesystem::path> new_part(const std::filesystem::path& folder);
// Syncs `part` and gives it the name "<stem><extension>" in its folder, or "<stem> (2)<extension>" ...
// when taken; never replaces a file. The folder is synced too. Answers the final path.
Result<std::filesystem::path> publish(const std::filesystem::path& part, const std::string& stem,
                                      std::string_view extension);
Result<void> sync_path(const std::filesystem::path& path, bool folder = false);

// Removes a path (file or folder) when it goes out of scope, unless kept.
class Leftover {
 public:
  explicit Leftover(std::filesystem::path path = {}) : path_(std::move(path)) {}
  ~Leftover();
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qm::host_side::backup
