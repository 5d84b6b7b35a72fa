// The marks a page row carries: `sensitive` while masking is on, and the smart action of a text clip.
#include <time.h>

#include <cstdlib>

#include "clip_marks.h"
#include "host_process.h"

namespace qm::host_test {
namespace {

using host_side::clip_marks::looks_sensitive;
using host_side::clip_marks::smart_of;

// Sets the local time zone for one scope (POSIX rules, so no zone files are needed).
class TimeZone {
 public:
  explicit TimeZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", rule, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

struct SensitiveCase {
  const char* name;
  std::string text;
  bool sensitive;
};

TEST(ClipMarks, SecretsAreSensitiveAndEverydayTextIsNot) {
  const SensitiveCase cases[] = {
      {"prefixed API key", "sk-proj-4fG7hK2mN9pQ3rS8tV1wX6yZ", true},
      {"GitHub token in a sentence", "use ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8 for CI", true},
      {"AWS access key id", "AKIAIOSFODNN7EXAMPLE", true},
      {"key in an export line", "export STRIPE_KEY=sk_live_51Hc9xYzAbCdEfGh12345678", true},
      {"JWT",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
       "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       true},
      {"private key block", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----",
       true},
      {"card number in groups", "4111 1111 1111 1111", true},
      {"card number with dashes in a line", "Card: 5555-5555-5555-4444 exp 12/27", true},
      {"American Express number", "378282246310005", true},
      {"password in an env file", "DB_PASSWORD=hunter22", true},
      {"API key in JSON", R"({"api_key": "a8f3k2l9q0w7e6r5t4y3"})", true},
      {"bearer token", "Authorization: Bearer 9f8e7d6c5b4a39281706a5b4c3d2e1f0", true},
      {"password inside a link", "postgres://admin:s3cret@db.internal:5432/app", true},
      {"token in a link", "https://api.example.com/v1/items?access_token=ya8Xk2Lm9Qp4Rt7Wz1&page=2", true},
      {"random token alone", "Xk9fQ2mZ7pL4vR8wT1yBn3Hs", true},
      {"password alone", "Tr0ub4dor&3x", true},

      {"prose", "Meeting moved to Thursday at 3pm, see the agenda.", false},
      {"link without secrets", "https://example.com/docs/getting-started?page=2&lang=en#install", false},
      {"code naming a token", "const token = await getToken(userId42);", false},
      {"code passing a password", "def check(password):\n    return len(password) >= 12", false},
      {"password field copied from another", "password = user.password", false},
      {"a label, not a password", "Password: Required.", false},
      {"placeholder", "API_TOKEN=${API_TOKEN_FROM_VAULT_2024}", false},
      {"phone number", "+1 (555) 010-0199", false},
      {"short phone number", "555-0100", false},
      {"international phone number", "+44 20 7946 0958", false},
      {"timestamp", "1700000000123", false},
      {"card-length number failing Luhn", "4111 1111 1111 1112", false},
      {"git commit", "3f786850e387550fdab836ed7e6dc881de23001b", false},
      {"UUID", "550e8400-e29b-41d4-a716-446655440000", false},
      {"class name", "MyVeryLongClassNameFactory2", false},
      {"path", "/home/maria/Projects/Build42/output7.log", false},
      {"e-mail address", "maria.Lopez42@example.com", false},
      {"hashtag", "#Summer2024Sale", false},
      {"library name", "sk-learn is a Python library", false},
      {"a count, not a token", "max_tokens: 4096", false},
      {"prose about keys", "The API key goes in the header, the token in the cookie.", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(looks_sensitive(row.text), row.sensitive) << row.text;
  }
}

struct SmartCase {
  const char* name;
  std::string preview;
  bool whole;
  std::optional<std::pair<std::string, std::string>> smart;  // kind, result
};

TEST(ClipMarks, SmartActionsFollowTheTextsShape) {
  TimeZone utc("UTC0");
  using Found = std::pair<std::string, std::string>;
  const SmartCase cases[] = {
      {"seconds", "1700000000", true, Found{"timestamp", "2023-11-14 22:13:20 +00:00"}},
      {"milliseconds, spaced", "  1700000000123\n", true, Found{"timestamp", "2023-11-14 22:13:20.123 +00:00"}},
      {"first 10-digit second", "1000000000", true, Found{"timestamp", "2001-09-09 01:46:40 +00:00"}},
      {"nine digits", "999999999", true, std::nullopt},
      {"the year 2100", "4102444800", true, std::nullopt},

      {"sum", "2+2", true, Found{"calculate", "4"}},
      {"brackets and a closing =", "(3 + 4) * 2 =", true, Found{"calculate", "14"}},
      {"fraction", "10 / 4", true, Found{"calculate", "2.5"}},
      {"power", "2^10", true, Found{"calculate", "1024"}},
      {"minus binds after power", "-2^2", true, Found{"calculate", "-4"}},
      {"repeating fraction", "1/3", true, Found{"calculate", "0.333333333333"}},
      {"binary rounding hidden", "0.1 + 0.2", true, Found{"calculate", "0.3"}},
      {"typeset signs", "9 \u00f7 3 \u2212 1 \u00d7 2", true, Found{"calculate", "1"}},
      {"subtraction", "100-25", true, Found{"calculate", "75"}},
      {"leading point", ".5*4", true, Found{"calculate", "2"}},
      {"a number alone", "42", true, std::nullopt},
      {"a negative number alone", "-5", true, std::nullopt},
      {"division by zero", "1/0", true, std::nullopt},
      {"overflow", "9^9^9", true, std::nullopt},
      {"phone number", "555-0100", true, std::nullopt},
      {"long phone number", "1-800-555-1234", true, std::nullopt},
      {"phone number with brackets", "(555) 123-4567", true, std::nullopt},
      {"date", "2024-01-15", true, std::nullopt},
      {"date with slashes", "12/25/2024", true, std::nullopt},
      {"version", "1.2.3", true, std::nullopt},
      {"words", "2 + two", true, std::nullopt},
      {"screen size", "1920x1080", true, std::nullopt},
      {"an equation", "2+2=4", true, std::nullopt},
      {"nesting past the limit", std::string(40, '(') + "1+1" + std::string(40, ')'), true, std::nullopt},

      {"tracking in a sentence",
       "Read this https://shop.example/item?id=7&utm_source=news&utm_medium=mail, thanks", true,
       Found{"clean", "Read this https://shop.example/item?id=7, thanks"}},
      {"only tracking, fragment kept", "https://x.example/?fbclid=abc#top", true, Found{"clean", "https://x.example/#top"}},
      {"link in brackets", "(see https://a.example/p?GCLID=1)", true, Found{"clean", "(see https://a.example/p)"}},
      {"link without tracking", "see https://a.example/p?id=1", true, std::nullopt},
      {"a text longer than its preview", "https://a.example/p?utm_source=x", false, std::nullopt},
      {"prose", "nothing to do here", true, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto smart = smart_of(row.preview, row.whole);
    EXPECT_EQ(smart.has_value(), row.smart.has_value()) << row.preview << " -> " << (smart ? smart->result : "");
    if (smart && row.smart) {
      EXPECT_EQ((Found{smart->kind, smart->result}), *row.smart);
    }
  }
}

TEST(ClipMarks, TimestampsReadInTheLocalZoneWithItsOffset) {
  const std::pair<const char*, const char*> zones[] = {
      {"IST-5:30", "2023-11-15 03:43:20 +05:30"},
      {"EST5", "2023-11-14 17:13:20 -05:00"},
  };
  for (const auto& [rule, shown] : zones) {
    SCOPED_TRACE(rule);
    TimeZone zone(rule);
    auto smart = smart_of("1700000000", true);
    ASSERT_TRUE(smart);
    EXPECT_EQ(smart->result, shown);
  }
}

Json page_rows(HostProcess& host) { return host.result("page", {{"query", ""}, {"limit", 200}}); }

Json row_with(const Json& rows, const std::string& id) {
  for (const auto& row : rows)
    if (row["id"] == id) return row;
  ADD_FAILURE() << "no row " << id;
  return Json::object();
}

TEST(ClipMarks, PageRowsCarryTheMarksAndMaskingFollowsTheSetting) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()), {"TZ=UTC0"});
  auto copy = [&](const std::string& text) { return host.result("copied", {{"text", text}})["id"].get<std::string>(); };
  const std::string key = copy("ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8");
  const std::string sum = copy("12 * 3");
  const std::string link = copy("https://shop.example/item?id=7&utm_source=news");
  const std::string when = copy("1700000000");
  const std::string words = copy("lunch at noon");
  // Only the first 1,000 characters are looked at, so a cleaned copy of them would drop the rest.
  const std::string long_link = copy("https://a.example/p?utm_source=x " + std::string(1200, 'w'));

  Json rows = page_rows(host);
  for (const auto& row : rows) EXPECT_FALSE(row.contains("sensitive")) << row;
  EXPECT_EQ(row_with(rows, sum)["smart"], Json({{"kind", "calculate"}, {"result", "36"}}));
  EXPECT_EQ(row_with(rows, link)["smart"], Json({{"kind", "clean"}, {"result", "https://shop.example/item?id=7"}}));
  EXPECT_EQ(row_with(rows, when)["smart"], Json({{"kind", "timestamp"}, {"result", "2023-11-14 22:13:20 +00:00"}}));
  for (const auto& id : {key, words, long_link}) EXPECT_FALSE(row_with(rows, id).contains("smart")) << id;

  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "masking on" : "masking off");
    auto set = host.call("setSetting", {{"key", "maskSensitive"}, {"value", on}});
    EXPECT_EQ(push_names(set.before), std::vector<std::string>{"clipsChanged"});
    rows = page_rows(host);
    for (const auto& row : rows) {
      if (!on) {
        EXPECT_FALSE(row.contains("sensitive")) << row;
        continue;
      }
      ASSERT_TRUE(row.contains("sensitive")) << row;
      EXPECT_EQ(row["sensitive"], row["id"] == key) << row;
    }
  }
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
