// Text transforms against the real host: each title on texts that show its rule, what it refuses, and
// the one list the Transform panel and capture rules share.
#include "host_process.h"

namespace qm::host_test {
namespace {

struct TransformCase {
  const char* title;
  std::string input;
  Json output;  // null: nothing to offer
};

std::string nested_lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(HostTransforms, EachTitleOnTextsThatShowItsRule) {
  const TransformCase cases[] = {
      {"UPPERCASE", "straße café ǆ 1", "STRAßE CAFÉ Ǆ 1"},
      {"UPPERCASE", "LOUD 42", nullptr},
      {"lowercase", "ÀÉÎ ΩMEGA Ǆ", "àéî ωmega ǆ"},
      {"Title Case", "hello wORLD, it's o'neil-smith\nélan 2nd", "Hello World, It's O'neil-Smith\nÉlan 2nd"},
      {"Title Case", "Already Titled", nullptr},
      {"Trim whitespace", "  \n a  \n\tb\t\r\nc \n\n  ", "a\n\tb\r\nc"},
      {"Trim whitespace", "tidy\nlines", nullptr},
      {"Base64 encode", "héllo", "aMOpbGxv"},
      {"Base64 decode", "aMOpbGxv", "héllo"},
      {"Base64 decode", " w5xuw69jb2Rl\nIOKckw== ", "Ünïcode ✓"},
      {"Base64 decode", "w5xuw69jb2RlIOKckw", "Ünïcode ✓"},
      {"Base64 decode", "Pz8_", "???"},
      {"Base64 decode", "Pz8/", "???"},
      {"Base64 decode", "not base64!", nullptr},
      {"Base64 decode", "aMO=pbGxv", nullptr},
      {"Base64 decode", "aMOpb", nullptr},
      {"Base64 decode", "//79", nullptr},  // bytes that are not UTF-8
      {"Base64 decode", "AAAA", nullptr},  // NUL bytes
      {"URL encode", "a b&c=d/é~_.-", "a%20b%26c%3Dd%2F%C3%A9~_.-"},
      {"URL encode", "plain-word", nullptr},
      {"URL decode", "a%20b%2Bc+d%C3%a9", "a b+c+dé"},
      {"URL decode", "100%", nullptr},
      {"URL decode", "50%zz", nullptr},
      {"URL decode", "%FF%FE", nullptr},
      {"URL decode", "%00", nullptr},
      {"Format JSON", R"({"b":1,"a":[1,"é"]})", "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"é\"\n  ]\n}"},
      {"Format JSON", "{\n  \"a\": 1\n}", nullptr},
      {"Format JSON", "{\"a\": 1", nullptr},
      {"Format JSON", "[" + nested_lists(500) + "]", nullptr},  // nested past the cap
      {"Minify JSON", "{\n  \"b\": 1,\n  \"a\": [1, 2]\n}", R"({"b":1,"a":[1,2]})"},
      {"Minify JSON", R"({"a":[1,2]})", nullptr},
      {"Minify JSON", "[ " + nested_lists(499) + " ]", nested_lists(500)},
      {"Minify JSON", "[ " + nested_lists(500) + " ]", nullptr},
      {"MD5 hash", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA-1 hash", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA-256 hash", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-256 hash", "é", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
      {"Sort lines", "pear\nApple\nbanana\napple\nÉclair\n", "Apple\napple\nbanana\npear\nÉclair\n"},
      {"Sort lines", "b\n\na", "\na\nb"},
      {"Sort lines", "a\nb\n", nullptr},
      {"Remove duplicate lines", "b\na\nb\na\nc\n", "b\na\nc\n"},
      {"Remove duplicate lines", "a\nA\na ", nullptr},
  };
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const Json titles = host.result("transforms");
  ASSERT_TRUE(titles.is_array());
  EXPECT_EQ(host.result("captureRules")["transforms"], titles);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " on " + c.input.substr(0, 40));
    EXPECT_NE(std::ranges::find(titles, Json(c.title)), titles.end());
    const Json copied = host.result("copied", {{"text", c.input}});
    ASSERT_TRUE(copied.contains("id")) << copied;
    EXPECT_EQ(host.result("transform", {{"id", copied["id"]}, {"title", c.title}}), c.output);
  }
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostTransforms, OnlyTextClipsAndKnownTitles) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string text = host.result("copied", {{"text", "some text"}})["id"];
  const std::string file = host.result("copied", {{"text", "/tmp/some file"}, {"files", {"/tmp/some file"}}})["id"];
  EXPECT_EQ(host.error("transform", {{"id", text}, {"title", "Upper case"}}), "That transform isn't available.");
  EXPECT_FALSE(host.error("transform", {{"id", text}}).empty());
  EXPECT_EQ(host.result("transform", {{"id", file}, {"title", "UPPERCASE"}}), nullptr);
  EXPECT_EQ(host.result("transform", {{"id", "00000000-0000-4000-8000-000000000000"}, {"title", "UPPERCASE"}}), nullptr);
  // Looking is all a transform does: the clip keeps its text.
  EXPECT_EQ(host.result("transform", {{"id", text}, {"title", "UPPERCASE"}}), "SOME TEXT");
  EXPECT_EQ(host.result("content", {{"id", text}}), "some text");
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
