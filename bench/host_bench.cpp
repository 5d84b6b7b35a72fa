// Speed and memory of quillmoor-host with 100,000 clips: medians of `page` (free text, operators, no
// query) and `copied`, the time to the first answer after start, and resident memory; then `peek` and
// the transforms on 1 MB clips (alone with the argument "clips"). Two histories:
// short notes from a small vocabulary, where every word fills a page from the newest clips, and fragments
// of real text (C headers and licences on this machine), where words range from everywhere to nowhere.
// Each history is copied into the real binary through `copied`, as the clipboard watch does (the product's
// own index, never merged by a step of the bench's), then a newly started host answers over pipes. Every
// figure is printed with the load average of the moment, as the machine may be shared.
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/base.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace qm;

constexpr int kClips = 100000;
constexpr int kRuns = 41;

const char* kWords[] = {"invoice", "meeting", "project", "deadline", "report", "budget", "customer", "review",
                        "server", "deploy", "password", "address", "schedule", "thanks", "please", "update",
                        "the", "and", "for", "with", "from", "about", "tomorrow", "quarter", "design", "draft",
                        "Rechnung", "Besprechung", "Grüße", "привет", "встреча", "会議", "請求書", "ありがとう"};
const char* kApps[] = {"Slack", "Firefox", "Google Chrome", "Terminal", "Code", "Thunderbird", "LibreOffice",
                       "Gedit", "Signal", "Discord", "Obsidian", "KeePassXC"};

// `n` makes every text unique, so each becomes a clip of its own.
std::string realistic_text(std::mt19937& random, int n) {
  const std::string unique = std::to_string(n);
  auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
  switch (random() % 20) {
    case 0: return "https://example.com/" + word() + "/" + unique + "?utm_source=" + word();
    case 1: return R"({"id": )" + unique + R"(, "name": ")" + word() + R"(", "tags": [1, 2]})";
    case 2: return "function " + word() + unique + "(x) {\n  return x + " + std::to_string(random() % 10) + ";\n}\n";
    case 3: {  // some long ones
      std::string text;
      for (int i = 0; i < 400 + static_cast<int>(random() % 600); ++i) text += word() + (i % 15 == 14 ? ".\n" : " ");
      return text + "#" + unique;
    }
    default: {
      std::string text;
      for (int i = 0; i < 3 + static_cast<int>(random() % 30); ++i) text += word() + " ";
      return text + "#" + unique;
    }
  }
}

// Lines of the licences and the top-level C headers, in name order, so every run reads the same text.
std::vector<std::string> text_lines() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const char* folder : {"/usr/share/common-licenses", "/usr/include"})
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.is_regular_file(error)) files.push_back(entry.path());
  std::ranges::sort(files);
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// 1 to 30 consecutive lines from anywhere, and now and then a long stretch. An equal fragment picked
// twice is a repeat, which moves the earlier clip up, as copying the same thing again does.
std::function<std::string(std::mt19937&, int)> fragments_of(std::vector<std::string> lines) {
  return [lines = std::move(lines)](std::mt19937& random, int) {
    const std::size_t count = random() % 100 == 0 ? 100 + random() % 300 : 1 + random() % 30;
    const std::size_t start = random() % lines.size();
    std::string text;
    for (std::size_t i = start; i < std::min(lines.size(), start + count); ++i) text += lines[i] + "\n";
    return text;
  };
}

class Host {
 public:
  Host(const std::string& binary, const std::filesystem::path& dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string data = dir.string();
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--data-dir"), data.data(), nullptr};
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Host() {
    ::close(to_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(from_);
  }
  pid_t pid() const { return pid_; }

  // `count` texts sent with `copied` as the clipboard watch sends them, up to 64 ahead of the replies.
  bool copy_history(int count, const std::function<std::string(std::mt19937&, int)>& text_for) {
    std::mt19937 random(42);
    int sent = 0, answered = 0;
    while (answered < count) {
      while (sent < count && sent - answered < 64) {
        const std::string text = text_for(random, sent);
        const Json params{{"text", text}, {"source", kApps[random() % std::size(kApps)]}};
        std::string line = dump_json(Json{{"id", next_id_++}, {"method", "copied"}, {"params", params}}) + "\n";
        if (!write_all(line)) return false;
        ++sent;
      }
      std::string reply;
      do {
        if (!read_line(reply)) return false;
      } while (!reply.starts_with("{\"id\":"));
      ++answered;
    }
    return true;
  }

  // One request and its reply; the reply line (pushes are skipped).
  std::string call(const std::string& method, const Json& params) {
    const auto id = next_id_++;
    if (!write_all(dump_json(Json{{"id", id}, {"method", method}, {"params", params}}) + "\n")) return {};
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (std::string reply; read_line(reply);)
      if (reply.starts_with(prefix)) return reply;
    return {};
  }

 private:
  bool write_all(const std::string& line) {
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool read_line(std::string& line) {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::uint64_t next_id_ = 1;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double timed(Host& host, const std::string& method, const std::function<Json(int)>& params) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    host.call(method, params(i));
    times.push_back(ms_since(start));
  }
  return median(times);
}

// The one-minute load average, printed beside every figure.
double load() {
  double one = -1;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &one) != 1) one = -1;
    std::fclose(file);
  }
  return one;
}

// Copies `count` texts into the data folder through a host of its own, which then ends; the history is
// what a user's copies leave, and the next host starts on it as at login.
int copy_history(const std::string& binary, const std::filesystem::path& dir,
                 const std::function<std::string(std::mt19937&, int)>& text_for, int count = kClips) {
  auto start = Clock::now();
  {
    Host host(binary, dir);
    if (!host.copy_history(count, text_for)) return std::fprintf(stderr, "copying the history failed\n"), 1;
  }
  std::printf("  %d copies made through `copied` in %.1f s   (load %.2f)\n", count, ms_since(start) / 1000, load());
  return 0;
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// A fresh data folder for one history; removed afterwards unless QM_BENCH_KEEP is set.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    if (path_.empty()) return;
    if (std::getenv("QM_BENCH_KEEP") == nullptr)
      std::filesystem::remove_all(path_, ignored);
    else
      std::printf("  history kept in %s\n", path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Json page_of(const char* query) { return Json{{"query", query}, {"limit", 200}}; }

// The short-notes history: the overall goals, each query's median and memory. Sets `missed` on a miss.
int bench_notes(const std::string& binary, bool& missed) {
  BenchDir dir;
  if (dir.path().empty()) return 1;
  std::printf("quillmoor-host with %d short notes\n", kClips);
  if (int failed = copy_history(binary, dir.path(), realistic_text)) return failed;
  auto start = Clock::now();
  Host host(binary, dir.path());
  if (host.call("count", Json::object()).empty()) return std::fprintf(stderr, "the host did not answer\n"), 1;
  const double ready = ms_since(start);
  const char* free_words[] = {"invoice", "meeting budget", "grüße", "会議", "deploy server", "quarter"};
  const char* operators[] = {"type:url", "app:Slack", "type:json app:Code", "has:email after:7d", "-type:long app:Firefox"};
  const double free_text = timed(host, "page", [&](int i) { return page_of(free_words[i % std::size(free_words)]); });
  const double with_ops = timed(host, "page", [&](int i) { return page_of(operators[i % std::size(operators)]); });
  for (const char* query : free_words) std::printf("    %-28s %8.2f ms   (load %.2f)\n", query, timed(host, "page", [&](int) { return page_of(query); }), load());
  for (const char* query : operators) std::printf("    %-28s %8.2f ms   (load %.2f)\n", query, timed(host, "page", [&](int) { return page_of(query); }), load());
  const double plain = timed(host, "page", [&](int) { return page_of(""); });
  host.call("setSetting", Json{{"key", "maskSensitive"}, {"value", true}});  // every row is checked for secrets
  const double masked = timed(host, "page", [&](int) { return page_of(""); });
  const double copied = timed(host, "copied", [&](int i) {
    return Json{{"text", "a new copy number " + std::to_string(i) + " for the bench"}, {"source", "Slack"}};
  });
  const long rss = rss_kb(host.pid());
  std::printf("  %-32s %8.1f ms   (goal 100 ms)   (load %.2f)\n", "ready after start", ready, load());
  std::printf("  %-32s %8.2f ms   (goal 5 ms)   (load %.2f)\n", "page, free text (median)", free_text, load());
  std::printf("  %-32s %8.2f ms   (goal 5 ms)   (load %.2f)\n", "page, operators (median)", with_ops, load());
  std::printf("  %-32s %8.2f ms   (goal 5 ms)   (load %.2f)\n", "page, no query (median)", plain, load());
  std::printf("  %-32s %8.2f ms   (goal 5 ms)   (load %.2f)\n", "page, masking on (median)", masked, load());
  std::printf("  %-32s %8.2f ms   (goal 1 ms)   (load %.2f)\n", "copied (median)", copied, load());
  std::printf("  %-32s %8.1f MB   (goal 60 MB)   (load %.2f)\n", "resident memory", static_cast<double>(rss) / 1024, load());
  if (ready > 100 || free_text > 5 || with_ops > 5 || plain > 5 || masked > 5 || copied > 1 || rss > 60 * 1024) missed = true;
  return 0;
}

// The real-text history: every query on its own, common words, rare and absent ones, and a word as it is
// typed, letter by letter. Each must stay within 5 ms.
int bench_fragments(const std::string& binary, bool& missed) {
  BenchDir dir;
  if (dir.path().empty()) return 1;
  auto lines = text_lines();
  if (lines.empty()) return std::fprintf(stderr, "no header or licence text to read\n"), 1;
  std::printf("quillmoor-host with %d fragments of %zu lines of headers and licences\n", kClips, lines.size());
  if (int failed = copy_history(binary, dir.path(), fragments_of(std::move(lines)))) return failed;
  Host host(binary, dir.path());
  if (host.call("count", Json::object()).empty()) return std::fprintf(stderr, "the host did not answer\n"), 1;
  const char* queries[] = {"", "int", "struct", "window", "license", "unsigned long", "warranty", "free software",
                           "Copyright (C)", "zzqxj",
                           "w", "wi", "win", "wind", "windo", "window", "windowz",
                           "\"unsigned long\"", "-int struct", "type:long license", "app:Slack warranty",
                           "type:json app:Code"};
  auto run = [&](const char* label) {
    double worst = 0;
    for (const char* query : queries) {
      const double ms = timed(host, "page", [&](int) { return page_of(query); });
      std::printf("    %-28s %8.2f ms   (goal 5 ms)   (load %.2f)\n", query, ms, load());
      worst = std::max(worst, ms);
    }
    std::printf("  %-32s %8.2f ms   (goal 5 ms)   (load %.2f)\n", label, worst, load());
    if (worst > 5) missed = true;
  };
  run("page, slowest query (median)");
  // Pinned clips first: every 50th of the newest thousand is pinned.
  const Json rows = parse_json(host.call("page", Json{{"query", ""}, {"limit", 1000}}))["result"];
  for (std::size_t i = 0; i < rows.size(); i += 50) host.call("pin", Json{{"id", rows[i]["id"]}, {"on", true}});
  host.call("setSetting", Json{{"key", "pinToTop"}, {"value", true}});
  std::printf("  with pinToTop and %zu pinned clips\n", (rows.size() + 49) / 50);
  run("page, pinned first, slowest");
  return 0;
}

// Time 20 capture rules with patterns add to `copied`: medians with and without them, on a fresh history.
int bench_rules(const std::string& binary, bool& missed) {
  BenchDir dir;
  if (dir.path().empty()) return 1;
  Host host(binary, dir.path());
  auto copy = [](const char* run) {
    return [run](int i) {
      return Json{{"text", std::string(run) + " invoice ABC-" + std::to_string(i) + " from https://shop.example/?utm_source=x"},
                  {"source", "Slack"}};
    };
  };
  const double without = timed(host, "copied", copy("plain"));
  const char* patterns[] = {R"(^[A-Z]+-\d+$)", R"(\b\d{4}-\d{2}-\d{2}\b)", R"((?i)password\s*[:=])", R"(^\s*\d{4,8}\s*$)",
                            R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[a-z]{2,})", R"((a+)+$)", R"(^#?[0-9A-Fa-f]{6}$)",
                            R"(\bABC-\d+\b)", R"((?i)\binvoice\b)", R"(^https?://)"};
  for (int i = 0; i < 20; ++i) {
    Json rule = {{"id", ""}, {"name", "bench " + std::to_string(i)}, {"enabled", true},
                 {"pattern", patterns[i % std::size(patterns)]}, {"textContains", i % 3 == 0 ? "invoice -draft" : ""},
                 {"sourceContains", i % 4 == 0 ? "Slack | Mail" : ""}, {"addToLabel", i % 5 == 0 ? "Bench" : ""},
                 {"pin", i == 7}};
    if (!host.call("saveRule", Json{{"rule", rule}}).contains("\"result\"")) return std::fprintf(stderr, "saveRule failed\n"), 1;
  }
  const double with = timed(host, "copied", copy("ruled"));
  std::printf("quillmoor-host with 20 capture rules\n");
  std::printf("  %-32s %8.2f ms   (goal 1 ms)   (load %.2f)\n", "copied, time the rules add", with - without, load());
  if (with - without > 1) missed = true;
  // A pattern that backtracks forever in other engines, over a long text: the copy must still answer at once.
  const std::string long_text = std::string(100'000, 'a') + "!";
  const double long_ms = timed(host, "testRules", [&](int) { return Json{{"text", long_text}}; });
  std::printf("  %-32s %8.2f ms   (goal 50 ms)   (load %.2f)\n", "testRules, 100,001 characters", long_ms, load());
  if (long_ms > 50) missed = true;
  return 0;
}

// The clip panels' host side on a 1 MB text clip and a 1 MB JSON clip: `peek` and every transform, each
// a median from request to answer, so the Transform preview keeps up with the arrow keys.
int bench_clip_tools(const std::string& binary, bool& missed) {
  BenchDir dir;
  if (dir.path().empty()) return 1;
  Host host(binary, dir.path());
  std::string text;
  for (const auto& line : text_lines()) {
    if (text.size() + line.size() >= 1'000'000) break;
    text += line + "\n";
  }
  std::mt19937 random(7);
  std::string json = "[";
  for (int i = 0; json.size() < 990'000; ++i)
    json += std::string(i > 0 ? ", " : "") + R"({"id": )" + std::to_string(i) + R"(, "name": ")" +
            kWords[random() % std::size(kWords)] + R"(", "tags": [1, 2.5, null], "ok": true, "at": {"x": )" +
            std::to_string(random() % 1000) + "}}";
  json += "]";
  const Json titles = parse_json(host.call("transforms", Json::object()))["result"];
  if (!titles.is_array()) return std::fprintf(stderr, "transforms failed\n"), 1;
  std::printf("quillmoor-host on a 1 MB clip\n");
  for (const auto& [name, body] : {std::pair{"text", &text}, {"JSON", &json}}) {
    const Json id = parse_json(host.call("copied", Json{{"text", *body}}))["result"]["id"];
    if (!id.is_string()) return std::fprintf(stderr, "copied failed\n"), 1;
    const double peek = timed(host, "peek", [&](int) { return Json{{"id", id}}; });
    std::printf("  %-32s %8.2f ms   (goal 50 ms)   (load %.2f)\n", ("peek, " + std::string(name)).c_str(), peek, load());
    double slowest = 0;
    for (const auto& title : titles) {
      const double ms = timed(host, "transform", [&](int) { return Json{{"id", id}, {"title", title}}; });
      std::printf("    %-28s %8.2f ms   (load %.2f)\n", title.get<std::string>().c_str(), ms, load());
      slowest = std::max(slowest, ms);
    }
    std::printf("  %-32s %8.2f ms   (goal 50 ms)   (load %.2f)\n", ("transform, " + std::string(name) + ", slowest").c_str(), slowest, load());
    if (peek > 50 || slowest > 50) missed = true;
  }
  return 0;
}

// The Markdown preview of a 1 MB note of the usual kinds (headings, paragraphs with marks and links,
// nested lists and tasks, callouts, fences, tables); the preview reads its beginning, plain text all of it.
int bench_markdown(const std::string& binary, bool& missed) {
  BenchDir dir;
  if (dir.path().empty()) return 1;
  Host host(binary, dir.path());
  std::mt19937 random(11);
  auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
  std::string text;
  for (int n = 0; text.size() < 1'000'000; ++n) {
    text += "## Section " + std::to_string(n) + "\n\n";
    for (int line = 0; line < 4; ++line) {
      for (int w = 0; w < 12; ++w)
        text += w == 3 ? "**" + word() + "** " : w == 7 ? "[" + word() + "](https://example.com/" + word() + ") " : word() + " ";
      text += "`code` and *" + word() + "*\n";
    }
    text += "\n- " + word() + "\n  - [x] " + word() + "\n  - [ ] " + word() + "\n1. " + word() + "\n\n";
    text += "> [!note] " + word() + "\n> " + word() + " " + word() + "\n\n";
    text += "```cpp\nint main() { return " + std::to_string(n) + "; }\n```\n\n";
    text += "| Name | Value |\n|---|---:|\n| " + word() + " | " + std::to_string(n) + " |\n\n";
  }
  const Json id = parse_json(host.call("copied", Json{{"text", text}}))["result"]["id"];
  if (!id.is_string()) return std::fprintf(stderr, "copied failed\n"), 1;
  const double preview = timed(host, "markdownPreview", [&](int) { return Json{{"id", id}}; });
  const double plain = timed(host, "markdownPlain", [&](int) { return Json{{"id", id}}; });
  std::printf("quillmoor-host on a 1 MB Markdown clip\n");
  std::printf("  %-32s %8.2f ms   (goal 50 ms)   (load %.2f)\n", "markdownPreview (median)", preview, load());
  std::printf("  %-32s %8.2f ms   (load %.2f)\n", "markdownPlain, whole clip", plain, load());
  if (preview > 50) missed = true;
  return 0;
}

}  // namespace

// Backups against the shell's deadline for them: save (plain and sealed), open and restore over a history
// of `count` clips, each timed from request to answer.
int bench_backup(const std::string& binary, int count, bool& missed) {
  BenchDir dir;
  if (dir.path().empty()) return 1;
  std::printf("backups of %d short notes\n", count);
  if (int failed = copy_history(binary, dir.path(), realistic_text, count)) return failed;
  ::setenv("HOME", dir.path().c_str(), 1);  // the backup folder lands in the bench's folder
  Host host(binary, dir.path());
  auto result = [&](const std::string& method, const Json& params, double& ms) {
    auto start = Clock::now();
    Json reply = parse_json(host.call(method, params));
    ms = ms_since(start);
    if (!reply.contains("result")) std::fprintf(stderr, "%s failed: %s\n", method.c_str(), reply.dump().c_str());
    return reply.value("result", Json());
  };
  double save_ms = 0, sealed_ms = 0, open_ms = 0, restore_ms = 0, export_ms = 0;
  const std::string path = result("saveBackup", Json{{"passphrase", ""}}, save_ms).value("path", "");
  result("saveBackup", Json{{"passphrase", "bench passphrase"}}, sealed_ms);
  result("exportHistory", Json{{"format", "csv"}}, export_ms);
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string data(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  data.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                                       static_cast<int>(bytes.size()))));
  result("openBackup", Json{{"data", data}, {"passphrase", ""}}, open_ms);
  result("restoreBackup", Json::object(), restore_ms);
  std::printf("  backup file                      %8.1f MB   (load %.2f)\n", static_cast<double>(bytes.size()) / (1 << 20), load());
  for (auto [name, ms] : {std::pair{"saveBackup", save_ms}, {"saveBackup, sealed", sealed_ms}, {"exportHistory csv", export_ms},
                          {"openBackup", open_ms}, {"restoreBackup", restore_ms}}) {
    std::printf("  %-32s %8.0f ms   (deadline 10,000 ms)   (load %.2f)\n", name, ms, load());
    if (ms > 10000) missed = true;
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::string part = argc == 3 ? argv[2] : "";
  if ((argc != 2 && argc != 3) || (argc == 3 && part != "clips" && part != "search"))
    return std::fprintf(stderr, "usage: host_bench <quillmoor-host> [clips|search]\n"), 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, also into a file
  bool missed = false;
  if (part == "search") {  // only the two histories' searches
    if (int failed = bench_notes(argv[1], missed)) return failed;
    if (int failed = bench_fragments(argv[1], missed)) return failed;
    std::printf(missed ? "  some goals missed\n" : "  every goal met\n");
    return 0;
  }
  if (part == "clips") {  // only the clip panels' part
    if (int failed = bench_clip_tools(argv[1], missed)) return failed;
    if (int failed = bench_markdown(argv[1], missed)) return failed;
    std::printf(missed ? "  some goals missed\n" : "  every goal met\n");
    return 0;
  }
  if (int failed = bench_notes(argv[1], missed)) return failed;
  if (int failed = bench_fragments(argv[1], missed)) return failed;
  if (int failed = bench_rules(argv[1], missed)) return failed;
  if (int failed = bench_clip_tools(argv[1], missed)) return failed;
  if (int failed = bench_markdown(argv[1], missed)) return failed;
  for (int count : {10000, kClips})
    if (int failed = bench_backup(argv[1], count, missed)) return failed;
  std::printf(missed ? "  some goals missed\n" : "  every goal met\n");
  return 0;
}
