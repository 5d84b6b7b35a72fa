/*
 * Turns the shell's input lines into requests and writes replies and pushes back as single JSON
 * lines. LineReader::next buffers reads from the descriptor, hands out one line per call and wipes
 * the bytes it has handed out; parse_request then makes each line a Request or a LineFault.
 * Writer::reply and Writer::push build a message, and both end in write_line, which writes the
 * whole line under the mutex and drops every line after the first failed write.
 */
#include "protocol.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qm::host_side {

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::expected<Request, LineFault> parse_request(std::string_view line) {
  // CRLF line ends are accepted: a trailing carriage return is dropped before parsing.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Json message = parse_json(line);
  if (message.is_discarded()) return std::unexpected(LineFault{std::nullopt, "skipped a line that is not JSON"});
  if (!message.is_object())
    return std::unexpected(LineFault{std::nullopt, "skipped a JSON line that is not an object"});
  // Negative and fractional numbers parse as other number kinds, so this admits only whole ids >= 0.
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned())
    return std::unexpected(LineFault{std::nullopt, "skipped a line without an unsigned integer id"});
  Request request{.id = id->get<std::uint64_t>(), .method = {}, .params = nullptr, .expires = std::nullopt};
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || method->get_ref<const std::string&>().empty())
    return std::unexpected(LineFault{request.id, "The request has no method name."});
  request.method = method->get<std::string>();
  if (auto params = message.find("params"); params != message.end()) request.params = std::move(*params);
  // A non-integer "expires" is ignored rather than rejected, leaving the request without a
  // deadline.
  if (auto expires = message.find("expires"); expires != message.end() && expires->is_number_integer())
    request.expires = expires->get<std::int64_t>();
  return request;
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    // The search resumes at scanned_, so a long line arriving in many chunks is scanned only once
    // overall.
    if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      const std::size_t held = buffer_.size();
      buffer_.erase(0, end + 1);
      // erase moves the rest forward and leaves the old tail in the capacity.
      ::explicit_bzero(buffer_.data() + buffer_.size(), held - buffer_.size());
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    // After the input ends, bytes without a final line feed come out as the last line; the next
    // call answers nothing.
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return line;
    }
    char chunk[1 << 16];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      ::explicit_bzero(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) log_line(kTag, "cannot read requests: " + errno_text(errno));
      ended_ = true;
    }
  }
}

// Example: reply(7, {"n":1}) writes {"id":7,"result":{"n":1}}, and a failure writes
// {"id":7,"error":"<text>"}.
void Writer::reply(std::uint64_t id, const Result<Json>& outcome) {
  Json message = {{"id", id}};
  if (outcome)
    message["result"] = *outcome;
  else
    message["error"] = outcome.error().text;
  write_line(message);
}

void Writer::push(std::string_view event, Json members) {
  // The shell takes any line with a non-negative integer id for a reply.
  members.erase("id");
  members["event"] = event;
  write_line(members);
}

void Writer::write_line(const Json& message) {
  // dump_json replaces invalid UTF-8: one bad byte would end the shell's reader for good.
  std::string line = dump_json(message);
  line.push_back('\n');
  // The line is serialised before the lock is taken, so the lock covers only the writes.
  std::lock_guard lock(mutex_);
  // After a failure, later lines are dropped silently; only the first failure is logged.
  if (broken_) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure and is logged as EIO.
    if (n <= 0) {
      broken_ = true;
      log_line(kTag, "cannot write to the shell: " + errno_text(n < 0 ? errno : EIO));
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace qm::host_side
