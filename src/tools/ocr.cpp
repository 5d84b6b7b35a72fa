// Text recognition through the `tesseract` program (argv: path, "stdout", "tsv"), one process per request.
//
// The PNG is read only for its size, row by row (checked_png_size): decoding it whole would hit the
// picture decoder's memory limit on large screenshots (7680x2160 needs about 66 MB as RGBA), yet a
// corrupt body must still fail here, before tesseract is started.
#include "tools/ocr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/fd.h"
#include "clipboard/pictures.h"
#include "link/host.h"

// The process environment, which run_program copies to build tesseract's environment.
extern char** environ;

namespace qm::ocr {

namespace {

// Counts the C0 controls from tab to carriage return, space, next line, no-break space, the
// Unicode space separators and the line and paragraph separators as space when trimming.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Walks the text once, keeping the byte offset of the first non-space code point and the end of
// the last one; the answer is the bytes between them. For example, "  ab " gives start 2 and end
// 4, so "ab". Text that is all space, or empty, gives "".
std::string trim_unicode(std::string_view text) {
  size_t start = 0;
  size_t end = 0;
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    const CodePoint next = decode_utf8_at(text, i);
    if (!is_unicode_space(next.value)) {
      if (!seen) start = i;
      seen = true;
      end = i + next.length;
    }
    i += next.length;
  }
  return seen ? std::string(text.substr(start, end - start)) : std::string();
}

// Valid input comes back unchanged; otherwise each sequence decode_utf8_at marks invalid becomes
// kReplacementCharacter, and valid sequences are copied byte for byte.
std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const CodePoint next = decode_utf8_at(bytes, i);
    if (next.invalid()) {
      out += kReplacementCharacter;
    } else {
      out.append(bytes.substr(i, next.length));
    }
    i += next.length;
  }
  return out;
}

// Always yields at least one piece: empty text gives one empty piece, and a trailing separator
// gives a final empty piece, so "a\tb\t" yields "a", "b" and "".
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> pieces;
  while (true) {
    const size_t end = text.find(at);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

float parse_float(std::string_view column) {
  const std::string text = trim_unicode(column);
  // Blank or all-space columns read as 0, as does anything strtof does not consume to the end,
  // such as "12px".
  if (text.empty()) return 0.0f;
  // strtof also reads hexadecimal, which is no number in this table.
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size() || text.find_first_of("xX") != std::string::npos) return 0.0f;
  return value;
}

// Negative, zero and NaN become 0, and fractions are truncated ("3.7" gives 3). 4294967040 is the
// largest float below 2^32, so anything above it saturates and the cast can never overflow.
uint32_t parse_count(std::string_view column) {
  const float value = parse_float(column);
  if (std::isnan(value) || value <= 0.0f) return 0;
  if (value > 4294967040.0f) return 4294967295u;
  return static_cast<uint32_t>(value);
}

// The number, then the abbreviation from sigabbrev_np when it knows one: 9 gives "9 (SIGKILL)",
// and an unknown number gives just the digits.
std::string signal_words(int number) {
  std::string text = std::to_string(number);
  if (const char* name = ::sigabbrev_np(number)) text += std::string(" (SIG") + name + ")";
  return text;
}

// The raw waitpid status and every byte tesseract wrote to stdout.
struct Captured {
  int status = 0;
  std::string output;
};

// Starts tesseract with stdin and stderr on the null device and reads its stdout to the end.
std::expected<Captured, OcrError> run_program(const std::string& path, bool limit_threads) {
  int pipe_fds[2];
  // Both ends are close-on-exec, so the child keeps only the copy that dup2 places on descriptor
  // 1.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(Failed{std::strerror(errno)});
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // When limit_threads is set, any inherited OMP_THREAD_LIMIT is dropped and exactly one
  // OMP_THREAD_LIMIT=1 is appended. Otherwise the environment passes through as it is.
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (limit_threads && std::string_view(*entry).starts_with("OMP_THREAD_LIMIT=")) continue;
    env_texts.emplace_back(*entry);
  }
  if (limit_threads) env_texts.emplace_back("OMP_THREAD_LIMIT=1");
  std::vector<char*> envp;
  for (auto& entry : env_texts) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The strings are named locals so argv can hold non-const char pointers that stay valid through
  // the spawn.
  std::string program = "tesseract";
  std::string out = "stdout";
  std::string format = "tsv";
  std::string path_arg = path;
  char* argv[] = {program.data(), path_arg.data(), out.data(), format.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH; when the program is not found, ENOENT comes back and becomes
  // Missing.
  const int started = ::posix_spawnp(&pid, "tesseract", &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading. Otherwise read would never see end of file
  // after tesseract exits, and the loop below would block for good.
  write_end.reset();
  if (started == ENOENT) return std::unexpected(Missing{});
  if (started != 0) return std::unexpected(Failed{std::strerror(started)});
  Captured captured;
  char buffer[65536];
  // Reads until end of file. EINTR retries; any other read error just stops reading, and the exit
  // status then decides the outcome.
  while (true) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      captured.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // The child is always reaped, retrying on EINTR, so it never lingers as a zombie.
  while (::waitpid(pid, &captured.status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Failed{std::strerror(errno)});
  }
  return captured;
}

}  // namespace

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signal_words(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  if (WIFSTOPPED(status)) return "stopped (not terminated) by signal: " + signal_words(WSTOPSIG(status));
  if (WIFCONTINUED(status)) return "continued (WIFCONTINUED)";
  // Used for a status that none of the wait macros classify; it is shown in decimal and hex.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(status));
  return "unrecognised wait status: " + std::to_string(status) + " " + hex;
}

std::vector<OcrLine> read_tsv(std::string_view output) {
  struct Key {
    uint32_t page, block, paragraph, line;
    bool operator==(const Key&) const = default;
  };
  std::vector<OcrLine> lines;
  std::optional<Key> last;
  auto rows = split(output, '\n');
  // Starts at 1 to skip tesseract's header row.
  for (size_t i = 1; i < rows.size(); ++i) {
    auto columns = split(rows[i], '\t');
    // Only level-5 rows (words) with all 12 columns count. Text with tabs in it spans several
    // columns, so columns 11 and later are joined back with tabs.
    if (columns.size() < 12 || columns[0] != "5") continue;
    std::string joined(columns[11]);
    for (size_t c = 12; c < columns.size(); ++c) joined.append("\t").append(columns[c]);
    std::string text = trim_unicode(joined);
    if (text.empty()) continue;
    // The key is page, block, paragraph and line. It is compared only with the previous word, so a
    // line whose words are split apart by another line's words becomes two separate lines.
    const Key key{parse_count(columns[1]), parse_count(columns[2]), parse_count(columns[3]), parse_count(columns[4])};
    // Columns 6 to 9 are left, top, width and height in picture pixels.
    OcrWord word{text, parse_float(columns[6]), parse_float(columns[7]), parse_float(columns[8]),
                 parse_float(columns[9])};
    if (last && *last == key) {
      lines.back().text += " " + text;
      lines.back().words.push_back(std::move(word));
    } else {
      lines.push_back(OcrLine{text, {std::move(word)}});
      last = key;
    }
  }
  return lines;
}

std::expected<OcrResult, OcrError> run_tesseract(const std::string& path, bool limit_threads) {
  // The size check comes first, so a corrupt file fails as Unreadable without starting a process.
  // Any nonzero status, including death by signal, is Failed. The width and height come from the
  // PNG, not from tesseract.
  auto size = pictures::checked_png_size(path);
  if (!size) return std::unexpected(Unreadable{});
  auto ran = run_program(path, limit_threads);
  if (!ran) return std::unexpected(ran.error());
  if (ran->status != 0) return std::unexpected(Failed{"tesseract exited with " + wait_status_text(ran->status)});
  return OcrResult{read_tsv(lossy_utf8(ran->output)), {}, size->first, size->second};
}

Result<std::string> clip_picture_path(const app::App& app, std::string_view id) {
  // Allowing only letters, digits and '-' keeps '/' and '.' out of the id, so the path is always a
  // direct child of the items folder. An empty id is rejected.
  const bool valid = !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) return fail("No such picture");
  auto items = pictures::items_dir(app);
  if (!items) return fail("No such picture");
  return *items + "/" + std::string(id) + ".png";
}

// There is no trailing newline, and an empty list gives "".
std::string join_line_texts(const std::vector<OcrLine>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i].text;
  }
  return out;
}

Json scan_picture_job(const app::App& app, const std::string& id, const std::string& path) {
  // An interactive scan runs without the one-thread limit the background reader uses.
  auto result = run_tesseract(path, false);
  if (!result) {
    // Unreadable and Missing map straight to failure codes. Only Failed carries text, and that
    // text is logged and not sent to the page.
    return std::visit(
        [](const auto& error) -> Json {
          using E = std::decay_t<decltype(error)>;
          if constexpr (std::is_same_v<E, Unreadable>) {
            return {{"failure", "unreadable"}};
          } else if constexpr (std::is_same_v<E, Missing>) {
            return {{"failure", "missing"}};
          } else {
            log_line("[ocr] ", error.text);
            return {{"failure", "failed"}};
          }
        },
        result.error());
  }
  // The host stores the text for search before the page sees it; its answer does not matter.
  (void)host::host_call(app, "pictureText", {{"id", id}, {"text", join_line_texts(result->lines)}});
  // Each line carries its words with their boxes; faces is always an empty array.
  Json lines = Json::array();
  for (const auto& line : result->lines) {
    Json words = Json::array();
    for (const auto& w : line.words) words.push_back({{"text", w.text}, {"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}});
    lines.push_back({{"text", line.text}, {"words", std::move(words)}});
  }
  return {{"lines", std::move(lines)}, {"faces", Json::array()}, {"width", result->width}, {"height", result->height}};
}

Result<Json> scan_picture(const app::App& app, std::string_view id) {
  auto path = clip_picture_path(app, id);
  if (!path) return std::unexpected(path.error());
  return scan_picture_job(app, std::string(id), *path);
}

}  // namespace qm::ocr
