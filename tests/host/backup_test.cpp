// Backups through the real host: a history saved in one data folder and restored into a fresh one answers
// the same pages and holds the same picture bytes; files that are not whole backups are named by their
// problem; a kill during a restore leaves one whole store; exports read back.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <zip.h>

#include <fstream>
#include <set>
#include <sstream>

#include "host_process.h"

namespace qm::host_test {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string png(int n) { return std::string("\x89PNG\r\n\x1a\n", 8) + "picture number " + std::to_string(n); }

// A zip made of these entries, in order.
std::string make_zip(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path file = folder / "made.zip";
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  for (const auto& [name, bytes] : entries)
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
  EXPECT_EQ(zip_close(zip), 0);
  std::string made = read_file(file);
  fs::remove(file);
  return made;
}

// The entries of a zip, in order.
std::vector<std::pair<std::string, std::string>> zip_entries(const fs::path& folder, const std::string& bytes) {
  const fs::path file = folder / "read.zip";
  write_file(file, bytes);
  std::vector<std::pair<std::string, std::string>> entries;
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
  EXPECT_NE(zip, nullptr);
  for (zip_int64_t i = 0; zip && i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t facts;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &facts);
    std::string content(facts.size, '\0');
    zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(entry, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
    zip_fclose(entry);
    entries.emplace_back(facts.name, std::move(content));
  }
  if (zip) zip_discard(zip);
  fs::remove(file);
  return entries;
}

// A database file's bytes after `sql` ran on them.
std::string changed_database(const fs::path& folder, const std::string& bytes, const std::string& sql) {
  const fs::path file = folder / "forged.db";
  write_file(file, bytes);
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(raw);
  std::string changed = read_file(file);
  fs::remove(file);
  return changed;
}

// A host whose HOME (so its backup folder) is a folder of the test's own.
struct Host {
  TempDir data;
  TempDir home;
  HostProcess process;
  explicit Host(std::vector<std::string> env = {})
      : process(HostProcess::data_dir_args(data.path()), with_home(std::move(env), home.path())) {}
  static std::vector<std::string> with_home(std::vector<std::string> env, const fs::path& home) {
    env.push_back("HOME=" + home.string());
    return env;
  }
  fs::path backups() const { return home.path() / "Quillmoor Backups"; }
};

// What a restored history must answer the same: every clip row, a label's rows, slots, snippets, pictures.
struct Answers {
  Json page, label_page, found, slots, snippets;
  std::map<std::string, std::string> pictures;  // id -> bytes
  bool operator==(const Answers&) const = default;
};

Answers answers(HostProcess& host, const fs::path& data, const std::string& label) {
  Answers a;
  a.page = host.result("page", {{"limit", 1000}});
  a.label_page = host.result("page", {{"limit", 1000}, {"labelId", label}});
  a.found = host.result("page", {{"limit", 1000}, {"query", "\"clip 97\""}});
  a.slots = host.result("slots");
  a.snippets = host.result("snippets", {{"query", ""}});
  for (const auto& row : host.result("page", {{"query", "type:image"}, {"limit", 1000}}))
    a.pictures[row["id"]] = read_file(data / "items" / (row["id"].get<std::string>() + ".png"));
  return a;
}

// 1,000 clips: text from several apps, pictures, a label over some, pins, two slots and two snippets.
std::string fill(HostProcess& host, const fs::path& data) {
  for (int i = 0; i < 980; ++i)
    host.result("copied", {{"text", "clip " + std::to_string(i) + (i % 7 == 0 ? ", with \"quotes\"\nand lines" : "")},
                           {"source", i % 3 == 0 ? "Firefox" : "Terminal"}});
  for (int i = 0; i < 20; ++i) {
    const fs::path incoming = data / "incoming" / (std::to_string(i) + ".png");
    write_file(incoming, png(i));
    host.result("copiedPicture", {{"path", incoming.string()}, {"width", 10 + i}, {"height", 20}});
    fs::remove(incoming);
  }
  const Json rows = host.result("page", {{"limit", 1000}});
  EXPECT_EQ(rows.size(), 1000u);
  const std::string label = host.result("createLabel", {{"name", "Work"}})["id"];
  for (std::size_t i = 0; i < rows.size(); i += 9) host.result("addToLabel", {{"labelId", label}, {"clipId", rows[i]["id"]}});
  for (std::size_t i = 0; i < rows.size(); i += 50) host.result("pin", {{"id", rows[i]["id"]}, {"on", true}});
  host.result("slotSave", {{"slot", 2}, {"text", "slot two"}});
  host.result("slotSave", {{"slot", 7}, {"text", "Grüße"}});
  host.result("saveSnippet", {{"name", "Be right back"}, {"keyword", "brb"}, {"group", ""}, {"body", "be right back"}});
  host.result("saveSnippet", {{"name", "Signature"}, {"keyword", ";sig"}, {"group", "Mail"}, {"body", "Regards,\nAnn"}});
  return label;
}

TEST(HostBackup, RoundTripIntoAFreshDataFolderSealedAndNot) {
  for (const std::string passphrase : {"", "correct horse battery staple"}) {
    SCOPED_TRACE(passphrase.empty() ? "unsealed" : "sealed");
    Host source;
    const std::string label = fill(source.process, source.data.path());
    const Answers saved = answers(source.process, source.data.path(), label);
    ASSERT_EQ(saved.pictures.size(), 20u);
    const fs::path file = source.process.result("saveBackup", {{"passphrase", passphrase}})["path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), source.backups());
    EXPECT_EQ(file.extension(), passphrase.empty() ? ".zip" : ".quillmoorbackup");
    // Only the finished file is there: no temp file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(source.backups()), fs::directory_iterator()), 1);
    const std::string bytes = read_file(file);
    // Sealed, the archive's own names (and so the history) are inside the payload, not readable.
    EXPECT_EQ(bytes.find("items/") == std::string::npos, !passphrase.empty());

    Host target;
    target.process.result("copied", {{"text", "only on the new computer"}});
    const fs::path incoming = target.data.path() / "incoming" / "old.png";
    write_file(incoming, png(99));
    const std::string old_picture = target.process.result("copiedPicture", {{"path", incoming.string()}, {"width", 1}, {"height", 1}})["id"];
    EXPECT_EQ(target.process.result("openBackup", {{"data", base64(bytes)}, {"passphrase", passphrase}}),
              Json({{"clips", 1000}, {"current", 2}}));
    auto restored = target.process.call("restoreBackup");
    EXPECT_EQ(restored.message["result"], Json({{"clips", 1000}}));
    const auto pushed = push_names(restored.before);
    for (const char* event : {"clipsChanged", "stackChanged", "slotsChanged", "keywordsChanged", "hotkeysChanged", "picturesAdded"})
      EXPECT_NE(std::ranges::find(pushed, event), pushed.end()) << event;
    EXPECT_TRUE(saved == answers(target.process, target.data.path(), label));
    EXPECT_EQ(saved.found.size(), 11u);  // clip 97 and clip 970 to 979
    // The search index keeps up with new copies after the switch.
    target.process.result("copied", {{"text", "zebra crossing"}});
    EXPECT_EQ(target.process.result("page", {{"query", "zebra"}}).size(), 1u);
    EXPECT_FALSE(fs::exists(target.data.path() / "items" / (old_picture + ".png")));
    // The restore used up what was opened.
    EXPECT_FALSE(target.process.error("restoreBackup").empty());
    EXPECT_FALSE(fs::exists(target.data.path() / "restore" / "1"));
  }
}

TEST(HostBackup, FilesThatAreNotWholeBackupsAnswerTheirProblem) {
  Host host;
  host.process.result("copied", {{"text", "kept"}});
  const std::string plain = read_file(host.process.result("saveBackup", {{"passphrase", ""}})["path"].get<std::string>());
  const std::string sealed = read_file(host.process.result("saveBackup", {{"passphrase", "tangerine-47"}})["path"].get<std::string>());
  const std::string manifest = R"({"format":"quillmoor-backup","version":1,"sealed":false})";
  std::string flipped = sealed;
  flipped[flipped.size() / 2] ^= 0x20;  // inside the stored payload
  const struct {
    const char* name;
    std::string data;  // base64 unless raw
    std::string passphrase;
    const char* problem;
  } cases[] = {
      {"sealed without a passphrase", base64(sealed), "", "needsPassphrase"},
      {"sealed with a wrong passphrase", base64(sealed), "Tangerine-47", "wrongPassphrase"},
      {"sealed, cut short", base64(sealed.substr(0, sealed.size() / 2)), "tangerine-47", "damaged"},
      {"sealed, a byte changed", base64(flipped), "tangerine-47", "damaged"},
      {"unsealed, cut short", base64(plain.substr(0, plain.size() - 40)), "", "damaged"},
      {"random bytes", base64(std::string(4096, '\x5a') + "\x01\x02\x03"), "", "notABackup"},
      {"not base64", "%%%%", "", "notABackup"},
      {"some other zip", base64(make_zip(host.home.path(), {{"notes.txt", "hello"}})), "", "notABackup"},
      {"an entry climbing out", base64(make_zip(host.home.path(), {{"manifest.json", manifest}, {"../x", "escaped"}})), "", "notABackup"},
      {"an absolute entry", base64(make_zip(host.home.path(), {{"manifest.json", manifest}, {(host.home.path() / "escaped").string(), "escaped"}})), "", "notABackup"},
      {"a newer format",
       base64(make_zip(host.home.path(), {{"manifest.json", R"({"format":"quillmoor-backup","version":2})"}})), "", "unsupportedVersion"},
      {"no database inside", base64(make_zip(host.home.path(), {{"manifest.json", manifest}})), "", "damaged"},
      {"a database that is not one",
       base64(make_zip(host.home.path(), {{"manifest.json", manifest}, {"quillmoor.db", std::string(8192, 'x')}})), "", "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.process.result("openBackup", {{"data", c.data}, {"passphrase", c.passphrase}}), Json({{"problem", c.problem}}));
    EXPECT_FALSE(host.process.error("restoreBackup").empty());
  }
  EXPECT_FALSE(fs::exists(host.data.path() / "restore" / "x"));
  EXPECT_FALSE(fs::exists(host.home.path() / "escaped"));
  // The right passphrase opens it after all; a problem never changed the history.
  EXPECT_EQ(host.process.result("openBackup", {{"data", base64(sealed)}, {"passphrase", "tangerine-47"}}),
            Json({{"clips", 1}, {"current", 1}}));
  const Exit exit = host.process.finish();
  EXPECT_EQ(exit.log.find("tangerine"), std::string::npos) << exit.log;
}

TEST(HostBackup, RestoreNeedsTheLastOpenAndForgetsItAfterTenMinutes) {
  Host host({"QUILLMOOR_HOST_CLOCK=held"});
  EXPECT_FALSE(host.process.error("restoreBackup").empty());
  host.process.result("copied", {{"text", "kept"}});
  const std::string data = base64(read_file(host.process.result("saveBackup")["path"].get<std::string>()));
  host.process.result("openBackup", {{"data", data}});
  host.process.result("advanceClock", {{"ms", 10 * 60 * 1000 + 1}});
  EXPECT_FALSE(host.process.error("restoreBackup").empty());
  EXPECT_FALSE(fs::exists(host.data.path() / "restore" / "1"));

  // A newer open that fails forgets the one before it.
  host.process.result("openBackup", {{"data", data}});
  EXPECT_EQ(host.process.result("openBackup", {{"data", "AAAA"}}), Json({{"problem", "notABackup"}}));
  EXPECT_FALSE(host.process.error("restoreBackup").empty());

  host.process.result("openBackup", {{"data", data}});
  host.process.result("advanceClock", {{"ms", 9 * 60 * 1000}});
  EXPECT_EQ(host.process.result("restoreBackup"), Json({{"clips", 1}}));
}

// A backup is a file from anywhere. One whose rows would name files outside the data folder, whose
// database holds objects of its own (a view that never ends, a trigger) or whose picture declares more
// pixels than a picture may have is refused before anything is restored, and the jobs after it run.
TEST(HostBackup, ForgedBackupsAreRefusedAndLaterJobsRun) {
  Host host;
  host.process.result("copied", {{"text", "kept"}});
  const fs::path incoming = host.data.path() / "incoming" / "1.png";
  write_file(incoming, png(1));
  const std::string picture = host.process.result("copiedPicture", {{"path", incoming.string()}, {"width", 1}, {"height", 1}})["id"];
  const std::string genuine = read_file(host.process.result("saveBackup")["path"].get<std::string>());
  const auto entries = zip_entries(host.home.path(), genuine);
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_EQ(entries[1].first, "quillmoor.db");
  // The user's own file: a trim after restoring a row whose id is its path would delete it.
  const fs::path victim = host.home.path() / "victim";
  write_file(victim.string() + ".png", "the user's own picture");

  const std::string endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS id, 2 AS kind FROM r";
  const struct {
    const char* name;
    std::string sql;      // run on the backup's database
    std::string picture;  // the picture's bytes instead, when given
  } cases[] = {
      {"an absolute clip id", "UPDATE clips SET id = '" + victim.string() + "' WHERE kind = 2", ""},
      {"a clip id climbing out", "UPDATE clips SET id = '../../../victim' WHERE kind = 2", ""},
      {"a clip id with a slash", "UPDATE clips SET id = 'a/b' WHERE kind = 0", ""},
      {"clips as a view that never ends", "DROP TABLE clips; CREATE VIEW clips AS " + endless, ""},
      {"a view beside the tables", "CREATE VIEW everything AS " + endless, ""},
      {"a trigger of its own", "CREATE TRIGGER wipe AFTER INSERT ON slots BEGIN DELETE FROM clips; END", ""},
      {"one of ours doing something else",
       "DROP TRIGGER clips_search_insert; CREATE TRIGGER clips_search_insert AFTER INSERT ON clips BEGIN "
       "DELETE FROM slots; END",
       ""},
      {"a table of its own", "CREATE TABLE extra (x)", ""},
      {"a picture past the pixel bound", "", png_header(20000, 20000) + "deflated zeros"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto forged = entries;
    if (!c.sql.empty()) forged[1].second = changed_database(host.home.path(), forged[1].second, c.sql);
    if (!c.picture.empty()) forged[2].second = c.picture;
    EXPECT_EQ(host.process.result("openBackup", {{"data", base64(make_zip(host.home.path(), forged))}}),
              Json({{"problem", "cannotRestore"}}));
    EXPECT_FALSE(host.process.error("restoreBackup").empty());
  }
  EXPECT_EQ(read_file(victim.string() + ".png"), "the user's own picture");
  // The runner goes on: an export runs, and the genuine backup still opens and restores.
  EXPECT_EQ(host.process.result("exportHistory", {{"format", "csv"}})["clips"], 2);
  EXPECT_EQ(host.process.result("openBackup", {{"data", base64(genuine)}}), Json({{"clips", 2}, {"current", 2}}));
  EXPECT_EQ(host.process.result("restoreBackup"), Json({{"clips", 2}}));
  EXPECT_EQ(read_file(host.data.path() / "items" / (picture + ".png")), png(1));
}

// An opened backup is a whole copy of its database in restore/<n>/, and a save works in backup-work-*:
// what a kill leaves of either goes when the host starts again.
TEST(HostBackup, WhatAKillLeftOfAnOpenedBackupGoesAtTheNextStart) {
  TempDir data;
  TempDir home;
  const std::vector<std::string> env{"HOME=" + home.path().string()};
  {
    HostProcess host(HostProcess::data_dir_args(data.path()), env);
    host.result("copied", {{"text", "kept"}});
    const std::string backup = read_file(host.result("saveBackup")["path"].get<std::string>());
    host.result("openBackup", {{"data", base64(backup)}});
    host.kill_now();
  }
  ASSERT_TRUE(fs::exists(data.path() / "restore" / "1" / "quillmoor.db"));
  write_file(data.path() / "backup-work-Ab12Cd" / "quillmoor.db", "a snapshot a killed save left");

  HostProcess host(HostProcess::data_dir_args(data.path()), env);
  // Jobs run in order: once a later one has answered, the clearing at start has run.
  EXPECT_EQ(host.result("exportHistory", {{"format", "csv"}})["clips"], 1);
  EXPECT_FALSE(fs::exists(data.path() / "restore"));
  EXPECT_FALSE(fs::exists(data.path() / "backup-work-Ab12Cd"));
  EXPECT_EQ(host.result("count"), 1);
  EXPECT_EQ(host.finish().status, 0);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A restore moves the opened backup's pictures into items/ before its switch commits: a kill between the
// two leaves them there, named by no clip, beside the old history. The next start removes them and
// nothing else: the history's own picture, a file clip's thumbnail, a file no clip could name and a
// picture written a moment ago (another host on the folder may be storing its copy) stay.
TEST(HostBackup, PicturesAKilledRestoreMovedInGoAtTheNextStart) {
  Host source;
  const fs::path source_incoming = source.data.path() / "incoming" / "from-backup.png";
  write_file(source_incoming, png(1));
  const std::string moved = source.process.result("copiedPicture", {{"path", source_incoming.string()}, {"width", 1}, {"height", 1}})["id"];
  const std::string backup = read_file(source.process.result("saveBackup")["path"].get<std::string>());

  TempDir data;
  TempDir home;
  const std::vector<std::string> env{"HOME=" + home.path().string()};
  const fs::path items = data.path() / "items";
  std::string own, file_clip;
  {
    HostProcess host(HostProcess::data_dir_args(data.path()), env);
    const fs::path incoming = data.path() / "incoming" / "own.png";
    write_file(incoming, png(2));
    own = host.result("copiedPicture", {{"path", incoming.string()}, {"width", 1}, {"height", 1}})["id"];
    file_clip = host.result("copied", {{"text", "/tmp/a.txt"}, {"files", {"/tmp/a.txt"}}})["id"];
    write_file(items / (file_clip + ".png"), png(3));
    host.result("fileThumbnail", {{"id", file_clip}});
    host.result("openBackup", {{"data", base64(backup)}});
    host.kill_now();
  }
  // Where a kill after the restore's first step leaves the backup's picture.
  fs::rename(data.path() / "restore" / "1" / "items" / (moved + ".png"), items / (moved + ".png"));
  fs::last_write_time(items / (moved + ".png"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_file(items / "notes.txt", "not a picture of ours");
  const std::string in_flight = "0f0e0d0c-0b0a-4908-8706-050403020100";
  write_file(items / (in_flight + ".png"), png(4));
  const std::set<std::string> kept{own + ".png", file_clip + ".png", "notes.txt", in_flight + ".png"};

  HostProcess host(HostProcess::data_dir_args(data.path()), env);
  // Jobs run in order: once a later one has answered, the clearing at start has run.
  EXPECT_EQ(host.result("exportHistory", {{"format", "csv"}})["clips"], 2);
  EXPECT_FALSE(fs::exists(data.path() / "restore"));
  EXPECT_EQ(names_in(items), kept);
  EXPECT_EQ(read_file(items / (own + ".png")), png(2));

  // A restore of a history holding the same file clip keeps its thumbnail too.
  const std::string own_backup = read_file(host.result("saveBackup")["path"].get<std::string>());
  EXPECT_EQ(host.result("openBackup", {{"data", base64(own_backup)}})["clips"], 2);
  EXPECT_EQ(host.result("restoreBackup"), Json({{"clips", 2}}));
  // The restore's own sweep takes every file no clip names.
  EXPECT_EQ(names_in(items), (std::set<std::string>{own + ".png", file_clip + ".png", "notes.txt"}));
  EXPECT_EQ(host.finish().status, 0);
}

// Clip ids of the history in a data folder, read by a host started on it; the store must also pass
// integrity_check and every picture row must have its file.
std::set<std::string> reopened_ids(const fs::path& data) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open((data / "quillmoor.db").c_str(), &raw), SQLITE_OK);
  Owned<sqlite3, sqlite3_close> db(raw);
  std::string integrity;
  sqlite3_exec(raw, "PRAGMA integrity_check", [](void* out, int, char** values, char**) {
    *static_cast<std::string*>(out) += values[0];
    return 0;
  }, &integrity, nullptr);
  EXPECT_EQ(integrity, "ok");
  db.reset();
  HostProcess host(HostProcess::data_dir_args(data));
  std::set<std::string> ids;
  for (const auto& row : host.result("page", {{"limit", 1000}})) {
    ids.insert(row["id"].get<std::string>());
    if (row["type"] == "image") {
      EXPECT_TRUE(fs::exists(data / "items" / (row["id"].get<std::string>() + ".png"))) << row;
    }
  }
  return ids;
}

TEST(HostBackup, AKillDuringARestoreLeavesTheOldOrTheRestoredStoreWhole) {
  Host source;
  fill(source.process, source.data.path());
  const std::string data = base64(read_file(source.process.result("saveBackup")["path"].get<std::string>()));
  std::set<std::string> restored_ids;
  for (const auto& row : source.process.result("page", {{"limit", 1000}})) restored_ids.insert(row["id"].get<std::string>());

  TempDir old_store;
  std::set<std::string> old_ids;
  {
    HostProcess host(HostProcess::data_dir_args(old_store.path()));
    for (int i = 0; i < 30; ++i) old_ids.insert(host.result("copied", {{"text", "old " + std::to_string(i)}})["id"].get<std::string>());
    EXPECT_EQ(host.finish().status, 0);
  }
  // The moments after the request at which the host is killed: from before the job starts to after it ends.
  std::set<bool> seen;
  for (const int micros : {0, 500, 2000, 5000, 10000, 20000, 40000, 80000, 160000, -1}) {
    SCOPED_TRACE(micros);
    TempDir dir;
    fs::copy(old_store.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    {
      HostProcess host(HostProcess::data_dir_args(dir.path()));
      ASSERT_EQ(host.result("openBackup", {{"data", data}})["clips"], 1000);
      if (micros < 0) {
        host.result("restoreBackup");
      } else {
        host.send(request_line(1, "restoreBackup"));
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
      }
      host.kill_now();
    }
    const auto ids = reopened_ids(dir.path());
    EXPECT_TRUE(ids == old_ids || ids == restored_ids) << ids.size() << " clips";
    seen.insert(ids == restored_ids);
  }
  EXPECT_EQ(seen, (std::set<bool>{false, true}));
}

// RFC 4180 rows.
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && !(text[i] == '"' && (i + 1 >= text.size() || text[i + 1] != '"')); ++i) {
        rows.back().back() += text[i];
        if (text[i] == '"') ++i;
      }
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back() == std::vector<std::string>(1)) rows.pop_back();
  return rows;
}

TEST(HostBackup, ExportsReadBackNewestFirst) {
  Host host;
  const std::vector<std::pair<std::string, std::string>> copies = {
      {"plain", "Terminal"}, {"a, comma", ""}, {"say \"hi\"", "Mail, the app"}, {"two\nlines\r\nhere", "Editor"},
      {"https://example.com/a?b=c", "Firefox"}, {"Grüße ✓", "Chat"}};
  for (const auto& [text, source] : copies) host.process.result("copied", {{"text", text}, {"source", source}});
  host.process.result("use", {{"id", host.process.result("page")[2]["id"]}});
  const Json rows = host.process.result("page", {{"limit", 1000}});

  const Json csv = host.process.result("exportHistory", {{"format", "csv"}});
  EXPECT_EQ(csv["clips"], copies.size());
  const fs::path csv_path = csv["path"].get<std::string>();
  EXPECT_EQ(csv_path.parent_path(), host.backups());
  EXPECT_EQ(csv_path.extension(), ".csv");
  const auto table = parse_csv(read_file(csv_path));
  ASSERT_EQ(table.size(), copies.size() + 1);
  EXPECT_EQ(table[0], (std::vector<std::string>{"time", "type", "app", "size", "uses", "preview"}));

  const Json json = host.process.result("exportHistory", {{"format", "json"}});
  EXPECT_EQ(json["clips"], copies.size());
  const Json exported = parse_json(read_file(json["path"].get<std::string>()));
  ASSERT_EQ(exported.value("clips", Json()).size(), copies.size());
  EXPECT_EQ(exported["format"], "quillmoor-history");

  for (std::size_t i = 0; i < copies.size(); ++i) {
    const auto& [text, source] = copies[copies.size() - 1 - i];
    SCOPED_TRACE(text);
    const Json& clip = exported["clips"][i];
    EXPECT_EQ(clip["preview"], text);
    EXPECT_EQ(clip["app"], source);
    EXPECT_EQ(clip["type"], rows[i]["type"]);
    EXPECT_EQ(clip["size"], text.size());
    EXPECT_EQ(clip["uses"], i == 2 ? 1 : 0);
    EXPECT_EQ(table[i + 1], (std::vector<std::string>{clip["time"], clip["type"], source, std::to_string(text.size()),
                                                      std::to_string(clip["uses"].get<int>()), text}));
  }
  EXPECT_FALSE(host.process.error("exportHistory", {{"format", "xml"}}).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(host.backups()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace qm::host_test
