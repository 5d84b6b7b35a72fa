// The Vault through the real host: known answers of its primitives, sealing and opening checked by an
// independent implementation (python3-cryptography) from the database file, locking checked in the
// process's memory, back-off across a restart, a kill during a password change, and no secret leaking
// into files or logs. scrypt at 2^17 takes most of a second (far more on a loaded machine), so replies to
// the calls that run it are awaited with a long deadline and each test runs it a few times only.
#include <openssl/evp.h>
#include <signal.h>
#include <sqlite3.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "clip_text.h"
#include "host_process.h"
#include "vault_crypto.h"

namespace qm::host_test {
namespace {

namespace fs = std::filesystem;
namespace crypto = host_side::vault_crypto;

constexpr auto kSlow = std::chrono::seconds(100);
const std::string kPassword = "correct horse 47";
const std::string kCheck = std::string(QM_TEST_FIXTURES) + "/vault_check.py";

// A call whose reply may take several scrypt runs: its own id range, a long deadline.
Json slow(HostProcess& host, std::string_view method, const Json& params) {
  static std::uint64_t next = 1;
  const std::uint64_t id = next++;
  host.send(request_line(id, method, params));
  const auto deadline = Clock::now() + kSlow;
  while (auto line = host.read_line(deadline))
    if (line->contains("id") && (*line)["id"] == id) {
      EXPECT_TRUE(line->contains("result")) << method << ": " << *line;
      return line->value("result", Json(nullptr));
    }
  ADD_FAILURE() << "no reply to " << method;
  return nullptr;
}

std::string unlock(HostProcess& host, const std::string& password = kPassword) {
  return slow(host, "vaultUnlock", {{"password", password}}).value("result", "");
}

// Runs a program, feeding `input`; its output and exit status.
std::pair<std::string, int> run(const std::string& command, const std::string& input = "") {
  const fs::path in = fs::temp_directory_path() / ("vault-in-" + std::to_string(::getpid()));
  std::ofstream(in) << input;
  FILE* pipe = ::popen((command + " < '" + in.string() + "'").c_str(), "r");
  std::string out;
  std::array<char, 4096> chunk{};
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  fs::remove(in);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The Vault opened from the database file alone by python3-cryptography; null for a wrong password.
Json open_outside(const fs::path& data, const std::string& password) {
  auto [out, status] = run("/usr/bin/python3 " + kCheck + " open '" + (data / "quillmoor.db").string() + "' -", password + "\n");
  return status == 0 ? parse_json(out) : Json(nullptr);
}

bool in_memory(pid_t pid, const std::string& hex) {
  return run("/usr/bin/python3 " + kCheck + " scan " + std::to_string(pid) + " " + hex).first == "found\n";
}

// Those of `texts` that a reader of the process's writable memory finds there.
std::vector<std::string> found_in_memory(pid_t pid, const std::vector<std::string>& texts) {
  std::string command = "/usr/bin/python3 " + kCheck + " scan " + std::to_string(pid);
  for (const auto& text : texts) command += " " + crypto::hex(text);
  std::istringstream answers(run(command).first);
  std::vector<std::string> found;
  std::string answer;
  for (std::size_t i = 0; i < texts.size() && std::getline(answers, answer); ++i)
    if (answer != "absent") found.push_back(texts[i]);
  return found;
}

// Runs SQL on the host's database; the first column of the rows, as text.
std::vector<std::string> sql(const fs::path& data, const std::string& statement) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open((data / "quillmoor.db").c_str(), &raw), SQLITE_OK);
  Owned<sqlite3, sqlite3_close> db(raw);
  sqlite3_busy_timeout(raw, 5000);
  std::vector<std::string> rows;
  auto collect = [](void* out, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
    return 0;
  };
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, statement.c_str(), collect, &rows, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  return rows;
}

const Json kCard = {{"label", "Travel"}, {"name", "Ann Lee"}, {"number", "4111 1111 1111 1111"},
                    {"expiry", "0931"}, {"cvv", "123"}, {"notes", "for trips"}};

TEST(VaultCrypto, KnownAnswers) {
  auto bytes = [](std::string_view hex) { return *crypto::from_hex(hex); };
  auto scrypt_hex = [](std::string_view password, std::string_view salt, std::uint64_t n, std::size_t length) {
    auto key = crypto::scrypt(password, salt, n, 8, 1, length);
    return key ? crypto::hex(key->view()) : std::string("refused");
  };
  std::string salt;
  for (int i = 0; i < 16; ++i) salt.push_back(static_cast<char>(i));
  struct Case {
    std::string what, got, expected;
  } cases[] = {
      {"scrypt, RFC 7914", scrypt_hex("pleaseletmein", "SodiumChloride", 16384, 64),
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2"
       "d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"},
      {"scrypt, ours (2^17: over OpenSSL's default memory cap)", scrypt_hex("correct horse battery staple", salt, 131072, 32),
       "1b2946da71f41179e83b99dc33842d15741b87c4121c8c7f3781c1df864fb58b"},
      {"AES-256-GCM", crypto::hex(*crypto::seal(std::string(32, '\0'), std::string(12, '\0'), "", std::string(16, '\0'))),
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"X25519, RFC 7748 6.1",
       crypto::hex(crypto::x25519(bytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"),
                                  bytes("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"))
                       ->view()),
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // A flipped bit of the sealed bytes fails the tag.
  std::string sealed = *crypto::seal(std::string(32, 'k'), std::string(12, 'n'), "aad", "secret");
  sealed[2] ^= 1;
  EXPECT_FALSE(crypto::open(std::string(32, 'k'), std::string(12, 'n'), "aad", sealed));
}

TEST(HostVault, SealsWithoutThePasswordOpensWithIt) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  EXPECT_EQ(host.result("vaultStatus")["setUp"], false);
  EXPECT_EQ(unlock(host), "none");
  EXPECT_EQ(slow(host, "vaultSetUp", {{"password", kPassword}}), Json({{"ok", true}}));
  EXPECT_EQ(slow(host, "vaultSetUp", {{"password", kPassword}}).contains("failure"), true);
  EXPECT_EQ(sql(dir.path(), "SELECT n || '/' || r || '/' || p || ' ' || length(salt) FROM vault_record"),
            std::vector<std::string>{"131072/8/1 32"});

  // Added while locked: the entry has the brand and last four, never the number.
  const std::string card = host.result("vaultSaveCard", kCard)["id"];
  host.result("setSetting", {{"key", "vaultDetection"}, {"value", true}});
  const std::string token = "ghp_Zq81vXw3LmN0pQr7StUv2WxYz4AbCdEf9GhIj";
  EXPECT_EQ(host.result("copied", {{"text", token}, {"source", "Terminal"}}), Json::object());
  const Json items = host.result("vaultItems");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["brand"], "Visa");
  EXPECT_EQ(items[0]["last4"], "1111");
  EXPECT_EQ(items[0]["cardLabel"], "Travel");
  EXPECT_EQ(dump_json(items).find("4111 1111"), std::string::npos);
  EXPECT_EQ(items[1]["kind"], "secret");
  EXPECT_EQ(items[1]["title"], "API key");
  EXPECT_EQ(items[1]["source"], "Terminal");
  EXPECT_TRUE(items[1].contains("expires"));
  const std::string secret = items[1]["id"];
  EXPECT_EQ(host.result("page", {{"limit", 10}}), Json::array());

  // The fingerprints' key is the install's own, private, outside the database.
  EXPECT_EQ(fs::status(dir.path() / "vault-fingerprint.key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::file_size(dir.path() / "vault-fingerprint.key"), 32u);

  // Another implementation opens the card from the file with the password alone.
  const Json outside = open_outside(dir.path(), kPassword);
  ASSERT_TRUE(outside.is_object());
  EXPECT_EQ(outside["items"][card]["number"], "4111111111111111");
  EXPECT_EQ(outside["items"][secret]["text"], token);
  EXPECT_TRUE(open_outside(dir.path(), "not the password").is_null());

  EXPECT_EQ(host.result("vaultUse", {{"id", card}}), Json({{"locked", true}}));
  EXPECT_EQ(host.result("vaultCard", {{"id", card}}), Json({{"locked", true}}));
  EXPECT_EQ(unlock(host), "ok");
  struct Use {
    std::string id, field, text;
  } uses[] = {{card, "", "4111111111111111"}, {card, "number", "4111111111111111"}, {card, "name", "Ann Lee"},
              {card, "expiry", "09/31"},     {card, "cvv", "123"},                  {secret, "", token}};
  for (const auto& use : uses) {
    Json params{{"id", use.id}};
    if (!use.field.empty()) params["field"] = use.field;
    EXPECT_EQ(host.result("vaultUse", params), Json({{"text", use.text}})) << use.field;
  }
  EXPECT_EQ(host.result("vaultCard", {{"id", card}}),
            Json({{"card", {{"label", "Travel"}, {"name", "Ann Lee"}, {"number", "4111 1111 1111 1111"},
                            {"expiry", "09/31"}, {"cvv", "123"}, {"notes", "for trips"}}}}));

  // A flipped byte, or one item's payload under another's id, fails instead of opening.
  const std::string second = host.result("vaultSaveCard", {{"label", ""}, {"name", ""}, {"number", "5555555555554444"},
                                                           {"expiry", "01/30"}, {"cvv", ""}, {"notes", ""}})["id"];
  sql(dir.path(), "UPDATE vault_items SET sealed = (SELECT sealed FROM vault_items WHERE id = '" + card +
                      "') WHERE id = '" + second + "'");
  EXPECT_TRUE(host.result("vaultUse", {{"id", second}}).contains("failure"));
  sql(dir.path(), "UPDATE vault_items SET sealed = substr(sealed, 1, 100) || (CASE substr(sealed, 101, 1) WHEN '0' "
                  "THEN '1' ELSE '0' END) || substr(sealed, 102) WHERE id = '" + secret + "'");
  EXPECT_TRUE(host.result("vaultUse", {{"id", secret}}).contains("failure"));
  EXPECT_TRUE(host.result("vaultUse", {{"id", card}}).contains("text"));

  // An item whose key is another (a restored backup of an erased Vault) is there but `elsewhere`.
  sql(dir.path(), "UPDATE vault_items SET key_id = '00' WHERE id = '" + second + "'");
  for (const auto& item : host.result("vaultItems")) EXPECT_EQ(item.value("elsewhere", false), item["id"] == second);
  EXPECT_TRUE(host.result("vaultUse", {{"id", second}}).contains("failure"));

  host.result("vaultDelete", {{"id", card}});
  EXPECT_EQ(host.result("vaultItems").size(), 2u);
  const std::string salt = sql(dir.path(), "SELECT salt FROM vault_record")[0];
  EXPECT_EQ(host.result("vaultReset"), nullptr);
  const Json status = host.result("vaultStatus");
  EXPECT_EQ(status["setUp"], false);
  EXPECT_EQ(status["unlocked"], false);
  EXPECT_EQ(status["count"], 0);
  EXPECT_EQ(slow(host, "vaultSetUp", {{"password", kPassword}}), Json({{"ok", true}}));
  EXPECT_NE(sql(dir.path(), "SELECT salt FROM vault_record")[0], salt);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, DetectionFollowsItsSwitches) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string card_text = "card 4111 1111 1111 1111";
  struct Case {
    std::string what;
    bool set_up, detection, card_rule;
    std::string stored;  // "clip", "vault" or "nowhere"
  } cases[] = {
      {"off", false, false, true, "clip"},
      {"on, no password", false, true, true, "nowhere"},
      {"on, its rule off", true, true, false, "clip"},
      {"on", true, true, true, "vault"},
      {"off again", true, false, true, "clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.set_up && !host.result("vaultStatus")["setUp"].get<bool>()) {
      EXPECT_EQ(slow(host, "vaultSetUp", {{"password", kPassword}}), Json({{"ok", true}}));
    }
    host.result("setSetting", {{"key", "vaultDetection"}, {"value", c.detection}});
    host.result("setSetting", {{"key", "vaultRule.cardNumber"}, {"value", c.card_rule}});
    const std::size_t items = host.result("vaultItems").size();
    const Json answer = host.result("copied", {{"text", card_text}});
    EXPECT_EQ(answer.contains("id"), c.stored == "clip");
    EXPECT_EQ(host.result("vaultItems").size(), items + (c.stored == "vault" ? 1 : 0));
    if (answer.contains("id")) host.result("delete", {{"ids", Json::array({answer["id"]})}});
    EXPECT_EQ(host.result("page", {{"query", "4111"}}), Json::array());
    EXPECT_EQ(host.result("stats")["today"], 0);
  }
  const Json rules = host.result("secretRules");
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules[1], Json({{"id", "cardNumber"}, {"label", "Card numbers"}, {"on", true}}));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, EachDetectorHasItsOwnSwitch) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  slow(host, "vaultSetUp", {{"password", kPassword}});
  host.result("setSetting", {{"key", "vaultDetection"}, {"value", true}});
  struct Case {
    std::string rule, text, title;
  } cases[] = {
      {"privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----", "Private key"},
      {"cardNumber", "card 4111 1111 1111 1111", "Card number"},
      {"apiKey", "my key ghp_Zq81vXw3LmN0pQr7StUv2WxYz4AbCdEf9GhIj here", "API key"},
      {"namedSecret", "db password: hunter22!", "Password or token"},
      {"linkPassword", "see https://ann:s3cret@example.org/x", "Link with a password"},
      {"randomToken", "aB3dE5fG7hJ9kL1mN2pQ4rS6", "Token"},
      {"password", "Tr0ub4dor&3x", "Password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    for (const auto& other : cases)
      host.result("setSetting", {{"key", "vaultRule." + other.rule}, {"value", other.rule != c.rule}});
    const Json kept = host.result("copied", {{"text", c.text}});
    ASSERT_TRUE(kept.contains("id"));
    host.result("delete", {{"ids", Json::array({kept["id"]})}});
    host.result("setSetting", {{"key", "vaultRule." + c.rule}, {"value", true}});
    EXPECT_EQ(host.result("copied", {{"text", c.text}}), Json::object());
    const Json newest = host.result("vaultItems")[0];
    EXPECT_EQ(newest["title"], c.title);
    EXPECT_EQ(newest["label"], c.title);
  }
  EXPECT_EQ(host.result("page", {{"limit", 10}}), Json::array());
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, CapturedSecretsExpireByTheTimerCardsNever) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_HOST_CLOCK=held"});
  slow(host, "vaultSetUp", {{"password", kPassword}});
  host.result("setSetting", {{"key", "vaultDetection"}, {"value", true}});
  host.result("vaultSaveCard", kCard);
  const std::int64_t before = host_side::now_ms();
  host.result("copied", {{"text", "token = 9f8e7d6c5b4a39281706aBcD"}});
  // The same secret again is kept once.
  host.result("copied", {{"text", "token = 9f8e7d6c5b4a39281706aBcD"}});
  auto expires = [&] { return sql(dir.path(), "SELECT expires_ms FROM vault_items WHERE kind = 'secret'"); };
  ASSERT_EQ(expires().size(), 1u);
  EXPECT_GE(std::stoll(expires()[0]), before + 168 * 3'600'000LL);
  struct Choice {
    int hours;
    bool expires;
  } choices[] = {{1, true}, {0, false}, {24, true}};
  for (const auto& c : choices) {
    EXPECT_EQ(host.result("vaultSettings", {{"expiryHours", c.hours}}), nullptr);
    EXPECT_EQ(host.result("vaultStatus")["expiryHours"], c.hours);
    const Json secret = host.result("vaultItems")[1];
    EXPECT_EQ(secret.contains("expires"), c.expires) << c.hours;
    EXPECT_FALSE(host.result("vaultItems")[0].contains("expires"));
  }
  // As if the day had passed: the timer deletes it without a call of the Vault's.
  sql(dir.path(), "UPDATE vault_items SET expires_ms = 1 WHERE kind = 'secret'");
  host.result("advanceClock", {{"ms", 60'000}});
  EXPECT_EQ(sql(dir.path(), "SELECT kind FROM vault_items"), std::vector<std::string>{"card"});
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, CardsAreTidiedAndCheckedBeforeSaving) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  struct Format {
    Json typed, tidy;
  } formats[] = {
      {{{"number", "4111111111111111"}, {"expiry", "1229"}, {"cvv", "12a3"}},
       {{"number", {{"text", "4111 1111 1111 1111"}, {"brand", "Visa"}}}, {"expiry", "12/29"}, {"cvv", "123"}}},
      {{{"number", "3782-822463-10005"}, {"expiry", "4"}, {"cvv", ""}},
       {{"number", {{"text", "3782 822463 10005"}, {"brand", "American Express"}}}, {"expiry", "04"}, {"cvv", ""}}},
      {{{"number", "2221 0000"}, {"expiry", "07/2031"}, {"cvv", "99999"}},
       {{"number", {{"text", "2221 0000"}, {"brand", "Mastercard"}}}, {"expiry", "07/31"}, {"cvv", "9999"}}},
      {{{"number", ""}, {"expiry", ""}, {"cvv", ""}},
       {{"number", {{"text", ""}, {"brand", ""}}}, {"expiry", ""}, {"cvv", ""}}},
  };
  for (const auto& f : formats) EXPECT_EQ(host.result("vaultCardFormat", f.typed), f.tidy) << f.typed;

  slow(host, "vaultSetUp", {{"password", kPassword}});
  auto with = [](Json card, const char* key, const char* value) {
    card[key] = value;
    return card;
  };
  struct Problem {
    Json card;
    std::string field;
  } problems[] = {
      {with(kCard, "number", "4111 1111 1111 1112"), "number"},
      {with(kCard, "number", ""), "number"},
      {with(kCard, "expiry", "13/30"), "expiry"},
      {with(kCard, "expiry", "1"), "expiry"},
      {with(kCard, "cvv", "12"), "cvv"},
      {with(with(kCard, "number", "378282246310005"), "cvv", "123"), "cvv"},
      {with(kCard, "label", std::string(61, 'x').c_str()), "label"},
  };
  for (const auto& p : problems) {
    const Json answer = host.result("vaultSaveCard", p.card);
    EXPECT_EQ(answer.value("field", ""), p.field) << p.card;
    if (p.field != "number") {
      EXPECT_EQ(dump_json(answer).find("4111"), std::string::npos);
    }
  }
  EXPECT_EQ(host.result("vaultItems"), Json::array());
  const std::string id = host.result("vaultSaveCard", kCard)["id"];
  EXPECT_EQ(host.result("vaultSaveCard", with(with(kCard, "label", "Home"), "id", id.c_str())), Json({{"id", id}}));
  EXPECT_EQ(host.result("vaultItems")[0]["cardLabel"], "Home");
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, ParamsAreCheckedAndNeverQuoted) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string value = "Zx9!secretvalue";
  struct Bad {
    std::string method;
    Json params;
  } bad[] = {
      {"vaultUnlock", {{"password", 12345678}}},
      {"vaultUnlock", {{"password", "x\U0001F600yz123"}}},  // 7 code points
      {"vaultSetUp", Json::array({value})},
      {"vaultChangePassword", {{"current", value}}},
      {"vaultUse", {{"id", value + "/.."}}},
      {"vaultUse", {{"id", "abc"}, {"field", value}}},
      {"vaultCard", {{"id", nullptr}}},
      {"vaultCardFormat", {{"number", 4111}}},
      {"vaultCardFormat", {{"number", std::string(65, '4')}}},
      {"vaultSaveCard", {{"label", "a"}, {"name", Json::array()}, {"number", "4111111111111111"}}},
      {"vaultSettings", {{"graceSeconds", 45}}},
      {"vaultSettings", {{"expiryHours", 24}, {"graceSeconds", 0}}},
      {"vaultDelete", {{"id", 7}}},
      {"vaultQuickEnable", {{"signature", value}}},
      {"vaultQuickUnlock", {{"signature", "ABCD"}}},
  };
  for (const auto& b : bad) {
    const std::string error = host.error(b.method, b.params);
    EXPECT_EQ(error.find(value), std::string::npos) << b.method;
  }
  // No platform signer here: a signature never opens the Vault.
  EXPECT_EQ(host.result("vaultQuickUnlock", {{"signature", "00ff"}}), Json({{"result", "failed"}}));
  EXPECT_EQ(host.result("vaultQuickEnable", {{"signature", "00ff"}}), Json({{"result", "failed"}}));
  EXPECT_EQ(host.result("vaultQuickDisable"), nullptr);
  EXPECT_EQ(host.result("vaultStatus")["quickUnlock"], false);
  EXPECT_EQ(slow(host, "vaultSetUp", {{"password", "short"}}), Json({{"failure", "Use at least 8 characters."}}));
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, WrongPasswordsPauseAcrossARestartWhileCopiesGoOn) {
  TempDir dir;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    slow(host, "vaultSetUp", {{"password", kPassword}});
    // scrypt runs off the worker: a copy sent after the unlock is answered before it.
    host.send(request_line(900, "vaultUnlock", {{"password", "wrong password 1"}}));
    host.send(request_line(901, "copied", {{"text", "copied meanwhile"}}));
    std::vector<std::uint64_t> order;
    const auto deadline = Clock::now() + kSlow;
    while (order.size() < 2)
      if (auto line = host.read_line(deadline); line && line->contains("id")) {
        order.push_back((*line)["id"].get<std::uint64_t>());
        if ((*line)["id"] == 900) {
          EXPECT_EQ((*line)["result"], Json({{"result", "wrong"}}));
        }
      } else if (!line) {
        break;
      }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{901, 900}));
    EXPECT_EQ(unlock(host, "wrong password 2"), "wrong");
    EXPECT_EQ(unlock(host, "wrong password 3"), "wrong");
    const Json paused = slow(host, "vaultUnlock", {{"password", kPassword}});
    EXPECT_EQ(paused["result"], "paused");
    EXPECT_GE(paused["wait"].get<int>(), 25);
    EXPECT_EQ(slow(host, "vaultChangePassword", {{"current", kPassword}, {"next", "another one 8"}})["result"], "paused");
  }
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  EXPECT_GT(host.result("vaultStatus")["pauseLeft"].get<int>(), 0);
  EXPECT_EQ(unlock(host), "paused");
  // As if the pause had passed: the right password opens and clears the count.
  sql(dir.path(), "UPDATE state SET value = '{\"untilMs\":1,\"wrong\":3}' WHERE key = 'vaultBackoff'");
  EXPECT_EQ(unlock(host), "ok");
  EXPECT_EQ(host.result("vaultStatus")["pauseLeft"], 0);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, TheKeyLeavesMemoryWhenItLocks) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_HOST_CLOCK=held"});
  slow(host, "vaultSetUp", {{"password", kPassword}});
  const std::string card = host.result("vaultSaveCard", kCard)["id"];
  const std::string key = open_outside(dir.path(), kPassword).value("secret", "");
  ASSERT_EQ(key.size(), 64u);
  const pid_t pid = host.pid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(in_memory(pid, key));

  struct Case {
    std::string what;
    std::function<void()> lock;
  } cases[] = {
      {"vaultLock", [&] { host.result("vaultLock"); }},
      {"grace ran out", [&] { host.result("advanceClock", {{"ms", 60'000}}); }},
      {"reset", [&] { host.result("vaultReset"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unlock(host), "ok");
    EXPECT_EQ(host.result("vaultStatus")["unlocked"], true);
    EXPECT_TRUE(in_memory(pid, key));
    host.result("advanceClock", {{"ms", 59'000}});
    EXPECT_EQ(host.result("vaultStatus")["unlocked"], true);
    c.lock();
    EXPECT_FALSE(in_memory(pid, key));
    EXPECT_EQ(host.result("vaultStatus")["unlocked"], false);
  }
  // Ask always (grace 0): the use retried after the password is served once, then it is locked.
  slow(host, "vaultSetUp", {{"password", kPassword}});
  const std::string again = host.result("vaultSaveCard", kCard)["id"];
  host.result("vaultSettings", {{"graceSeconds", 0}});
  EXPECT_EQ(unlock(host), "ok");
  EXPECT_EQ(host.result("vaultUse", {{"id", again}}), Json({{"text", "4111111111111111"}}));
  EXPECT_EQ(host.result("vaultUse", {{"id", again}}), Json({{"locked", true}}));
  EXPECT_EQ(unlock(host), "ok");
  host.result("advanceClock", {{"ms", 10'000}});
  EXPECT_EQ(host.result("vaultCard", {{"id", again}}), Json({{"locked", true}}));
  (void)card;
  EXPECT_EQ(host.finish().status, 0);
}

// Every plaintext that passed through the host (typed into a card, captured, answered, the password)
// is gone from its memory once the Vault locks, whichever way it locks. The name is short enough to
// live inside a string object rather than on the heap.
TEST(HostVault, NoPlaintextStaysInMemoryOnceLocked) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_HOST_CLOCK=held"});
  const std::string password = "Canary#Pass9w", number = "4929123456789015", grouped = "4929 1234 5678 9015";
  const std::string name = "Ida Canarywing", notes = "canary notes: the door code is 5e1f";
  const std::string secret = "ghp_CanaryZq81vXw3LmN0pQr7StUv2WxYz4Ab";
  host.result("setSetting", {{"key", "vaultDetection"}, {"value", true}});
  struct Case {
    std::string what;
    std::function<void()> lock;
  } cases[] = {
      {"vaultLock", [&] { host.result("vaultLock"); }},
      {"grace ran out", [&] { host.result("advanceClock", {{"ms", 60'000}}); }},
      {"reset", [&] { host.result("vaultReset"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!host.result("vaultStatus")["setUp"].get<bool>()) {
      EXPECT_EQ(slow(host, "vaultSetUp", {{"password", password}}), Json({{"ok", true}}));
    }
    host.result("vaultCardFormat", {{"number", grouped}, {"expiry", "09/31"}, {"cvv", "123"}});
    const std::string card = host.result("vaultSaveCard", {{"label", "Travel"}, {"name", name}, {"number", grouped},
                                                           {"expiry", "09/31"}, {"cvv", "123"}, {"notes", notes}})["id"];
    EXPECT_EQ(host.result("copied", {{"text", secret}, {"source", "Terminal"}}), Json::object());
    ASSERT_EQ(unlock(host, password), "ok");
    EXPECT_EQ(host.result("vaultCard", {{"id", card}})["card"]["notes"], notes);
    for (const auto& item : host.result("vaultItems"))
      for (const char* field : {"", "number", "name"}) {
        Json params{{"id", item["id"]}};
        if (*field != '\0' && item["kind"] == "card") params["field"] = field;
        EXPECT_TRUE(host.result("vaultUse", params).contains("text")) << field;
      }
    c.lock();
    EXPECT_EQ(host.result("vaultStatus")["unlocked"], false);
    EXPECT_EQ(found_in_memory(host.pid(), {number, grouped, name, notes, secret, password}), std::vector<std::string>{});
  }
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostVault, StdinEndAndSigtermEndAnUnlockedHost) {
  for (const bool term : {false, true}) {
    SCOPED_TRACE(term ? "SIGTERM" : "stdin ended");
    TempDir dir;
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    slow(host, "vaultSetUp", {{"password", kPassword}});
    EXPECT_EQ(unlock(host), "ok");
    if (term) {
      ::kill(host.pid(), SIGTERM);
      EXPECT_EQ(host.finish().status, -SIGTERM);
    } else {
      EXPECT_EQ(host.finish().status, 0);
    }
  }
}

// A kill at any moment of a password change leaves exactly one password that opens every item.
class HostVaultKill : public ::testing::TestWithParam<int> {};

TEST_P(HostVaultKill, DuringAPasswordChange) {
  TempDir dir;
  const std::string next = "the next password";
  std::vector<std::string> ids;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    slow(host, "vaultSetUp", {{"password", kPassword}});
    for (const char* number : {"4111111111111111", "5555555555554444", "378282246310005"}) {
      Json card = kCard;
      card["number"] = number;
      card["cvv"] = std::string(number).size() == 15 ? "1234" : "123";
      ids.push_back(host.result("vaultSaveCard", card)["id"]);
    }
    host.send(request_line(1, "vaultChangePassword", {{"current", kPassword}, {"next", next}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    host.kill_now();
  }
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  EXPECT_EQ(sql(dir.path(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::string old_result = unlock(host, kPassword);
  const std::string new_result = unlock(host, next);
  EXPECT_NE(old_result == "ok", new_result == "ok") << old_result << " " << new_result;
  for (const auto& id : ids) EXPECT_TRUE(host.result("vaultUse", {{"id", id}}).contains("text")) << id;
  EXPECT_EQ(host.finish().status, 0);
}

INSTANTIATE_TEST_SUITE_P(Delays, HostVaultKill, ::testing::Values(0, 100, 300, 600, 900, 1200));

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(HostVault, NoCanaryLeaksIntoFilesOrLogs) {
  TempDir dir, home;
  const fs::path trace = home.path() / "trace";
  const std::string name = "Quentin Canaryfield", notes = "canary notes 5e1f", token = "sk_live_Canary7x9Q2w4E6r8T0y";
  const std::string password_copy = "Canary#Pass9word";
  std::string everything;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()), {"QUILLMOOR_HOST_TRACE=" + trace.string(), "HOME=" + home.path().string()});
    slow(host, "vaultSetUp", {{"password", kPassword}});
    host.result("setSetting", {{"key", "vaultDetection"}, {"value", true}});
    host.result("vaultCardFormat", {{"number", "4111 1111 1111 1111"}, {"expiry", "09/31"}, {"cvv", "123"}});
    host.result("vaultSaveCard", {{"label", "Canary"}, {"name", name}, {"number", "4111 1111 1111 1111"},
                                  {"expiry", "09/31"}, {"cvv", "123"}, {"notes", notes}});
    for (const auto& text : {token, password_copy, std::string("4111111111111111")})
      EXPECT_EQ(host.result("copied", {{"text", text}}), Json::object());
    EXPECT_EQ(unlock(host, "a wrong canary"), "wrong");
    EXPECT_EQ(unlock(host), "ok");
    for (const auto& item : host.result("vaultItems")) {
      host.result("vaultUse", {{"id", item["id"]}});
      host.result("vaultCard", {{"id", item["id"]}});
    }
    everything += dump_json(host.result("cli", {{"args", Json::array({"stats"})}}));
    slow(host, "saveBackup", {{"passphrase", ""}});
    slow(host, "vaultChangePassword", {{"current", kPassword}, {"next", "the next password"}});
    Exit exit = host.finish();
    EXPECT_EQ(exit.status, 0);
    everything += exit.log;
  }
  for (const auto& root : {dir.path(), home.path()})
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) everything += read_all(entry.path());
  EXPECT_TRUE(fs::exists(trace));
  for (const std::string& canary : std::vector<std::string>{"4111 1111 1111 1111", "4111111111111111", name, notes, token, password_copy,
                                   kPassword, std::string("a wrong canary")})
    EXPECT_EQ(everything.find(canary), std::string::npos) << canary;
}

TEST(HostVault, BackupsCarryItemsSealedButNeverTheKey) {
  TempDir dir, home;
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"HOME=" + home.path().string()});
  slow(host, "vaultSetUp", {{"password", kPassword}});
  const std::string card = host.result("vaultSaveCard", kCard)["id"];
  host.result("copied", {{"text", "a clip"}});
  const std::string wrapped = sql(dir.path(), "SELECT wrapped FROM vault_record")[0];
  const fs::path file = slow(host, "saveBackup", {{"passphrase", ""}})["path"].get<std::string>();
  const std::string bytes = read_all(file);

  // The snapshot inside: items, no record.
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  zip_stat_t facts;
  ASSERT_EQ(zip_stat(zip, "quillmoor.db", 0, &facts), 0);
  std::string db(facts.size, '\0');
  zip_file_t* entry = zip_fopen(zip, "quillmoor.db", 0);
  zip_fread(entry, db.data(), db.size());
  zip_fclose(entry);
  zip_discard(zip);
  TempDir snapshot;
  std::ofstream(snapshot.path() / "quillmoor.db", std::ios::binary) << db;
  EXPECT_EQ(sql(snapshot.path(), "SELECT count(*) FROM vault_record"), std::vector<std::string>{"0"});
  EXPECT_EQ(sql(snapshot.path(), "SELECT id FROM vault_items"), std::vector<std::string>{card});
  EXPECT_EQ(db.find(wrapped), std::string::npos);

  // Restored after the Vault was erased: the item is back, sealed to a key this computer no longer has.
  host.result("vaultReset");
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          static_cast<int>(bytes.size()))));
  slow(host, "openBackup", {{"data", encoded}, {"passphrase", ""}});
  slow(host, "restoreBackup", Json::object());
  const Json items = host.result("vaultItems");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], card);
  EXPECT_EQ(items[0]["elsewhere"], true);
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
