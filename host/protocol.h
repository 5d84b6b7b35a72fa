// The line protocol with the shell: requests in on stdin, replies and pushes out on stdout, one compact
// JSON object per line each way.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/base.h"

namespace qm::host_side {

inline constexpr std::string_view kTag = "[host] ";

struct Request {
  std::uint64_t id = 0;
  std::string method;
  Json params;  // null when the request had none
  // When the shell stops waiting for the answer, in milliseconds of the monotonic clock (the same
  // clock in every process of the machine); none: it waits as long as it takes.
  std::optional<std::int64_t> expires;
};

// A line that is not a request. With an id the sender gets `text` as an error reply; without one the
// line is only logged, and `text` never quotes the line, which may hold user data.
struct LineFault {
  std::optional<std::uint64_t> id;
  std::string text;
};

std::expected<Request, LineFault> parse_request(std::string_view line);

// Reads lines of any length from a file descriptor; the last line needs no line feed. Bytes it has
// handed out are overwritten where it kept them.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Nothing once the input has ended (or failed).
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
  bool ended_ = false;
};

// The one writer of stdout. Every reply and push is written whole under one lock, so lines from the
// worker and from other threads never interleave. Safe to call from any thread.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void reply(std::uint64_t id, const Result<Json>& outcome);
  // `members` is an object; the push gets `event` added and never carries an `id`.
  void push(std::string_view event, Json members = Json::object());

 private:
  void write_line(const Json& message);

  std::mutex mutex_;
  int fd_;
  bool broken_ = false;  // guarded by mutex_; set after the first failed write
};

}  // namespace qm::host_side
