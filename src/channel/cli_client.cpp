// The client side of the command channel: a second start of the program hands its words over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/fd.h"
#include "channel/cli_client.h"
#include "desktop/desktop.h"

namespace qm::cli {

namespace {

// kConnectTime caps the wait for the non-blocking connect. kReplyTime becomes the socket's receive
// timeout, so a silent channel ends the read after 20 s.
constexpr std::chrono::milliseconds kConnectTime{1000};
constexpr std::chrono::seconds kReplyTime{20};

}  // namespace

// Returns nullopt unless the text is an object with a string token and a port from 0 to 65535. For
// example, {"port":70000,...} and {"port":-1,...} both fail; extra fields are ignored.
std::optional<ChannelFile> parse_cli_json(std::string_view text) {
  Json value = parse_json(text);
  if (!value.is_object()) return std::nullopt;
  auto port = value.find("port");
  auto token = value.find("token");
  if (port == value.end() || token == value.end() || !token->is_string()) return std::nullopt;
  // Non-negative integers parse as unsigned; a signed one here is negative.
  if (!port->is_number_unsigned() || port->get<uint64_t>() > 65535) return std::nullopt;
  return ChannelFile{static_cast<uint16_t>(port->get<uint64_t>()), token->get<std::string>()};
}

// Missing or malformed fields fall back to empty output and code 1, so a reply without a usable
// code reads as a failure.
ClientAnswer read_cli_reply(const Json& reply) {
  ClientAnswer answer{"", 1};
  if (!reply.is_object()) return answer;
  if (auto out = reply.find("out"); out != reply.end() && out->is_string()) answer.out = out->get<std::string>();
  auto code = reply.find("code");
  if (code == reply.end()) return answer;
  // The status is the low 32 bits, as a process exit status would be.
  if (code->is_number_unsigned()) {
    uint64_t value = code->get<uint64_t>();
    // Unsigned values above INT64_MAX keep code 1. Others are cut to their low 32 bits, e.g.
    // 4294967297 gives 1 and 4294967295 gives -1.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      answer.code = static_cast<int32_t>(static_cast<uint32_t>(value));
    }
  } else if (code->is_number_integer()) {
    answer.code = static_cast<int32_t>(static_cast<uint32_t>(code->get<int64_t>()));
  }
  return answer;
}

namespace {

// Connects non-blocking so the connect wait can be capped, then clears O_NONBLOCK so the later
// writes and reads block, with only receiving time-limited. Any failure returns an empty
// descriptor.
UniqueFd connect_loopback(uint16_t port) {
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd ready{socket_fd.get(), POLLOUT, 0};
    // A poll result of zero (time ran out) or below zero (error) both mean no connection.
    if (::poll(&ready, 1, static_cast<int>(kConnectTime.count())) <= 0) return {};
    int error = 0;
    socklen_t length = sizeof error;
    // Once the socket is writable, SO_ERROR holds the outcome of the pending connect.
    if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  }
  int flags = ::fcntl(socket_fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  timeval limit{static_cast<time_t>(kReplyTime.count()), 0};
  (void)::setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket_fd;
}

// What came back: a reply, or none, and then whether a channel took the connection and closed it
// (end or reset) before any answer.
struct Exchanged {
  std::optional<Json> reply;
  bool closed_on_us = false;
};

// A missing folder, an unreadable cli.json or a bad port/token gives an empty result, as if no
// channel were running. Otherwise it sends one JSON line and reads until the server ends the
// stream, then parses everything received as one JSON value.
Exchanged exchange(const std::vector<std::string>& words, const std::string& input) {
  auto folder = desktop::app_data_dir_path();
  if (!folder) return {};
  std::ifstream file(*folder + "/cli.json", std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  auto channel = parse_cli_json(text.str());
  if (!channel) return {};

  UniqueFd connection = connect_loopback(channel->port);
  if (!connection) return {};
  std::string line = dump_json(Json{{"args", words}, {"input", input}, {"token", channel->token}}) + "\n";
  if (!send_all(connection.get(), line)) {
    // EPIPE or ECONNRESET here means something accepted the connection and then dropped it.
    return {.reply = std::nullopt, .closed_on_us = errno == EPIPE || errno == ECONNRESET};
  }
  std::string reply;
  char buffer[8192];
  while (true) {
    ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset counts as closed on us only when no reply byte had arrived yet.
    if (got < 0) return {.reply = std::nullopt, .closed_on_us = errno == ECONNRESET && reply.empty()};
    if (got == 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  // An orderly close with nothing sent means the channel took the connection but gave no answer.
  if (reply.empty()) return {.reply = std::nullopt, .closed_on_us = true};
  Json value = parse_json(reply);
  if (value.is_discarded()) return {};
  return {.reply = std::move(value)};
}

}  // namespace

// On a reply, non-empty text is printed with a newline to stdout for code 0 and to stderr
// otherwise. Without one, busy says a channel closed the connection unanswered.
Forwarded cli_forward(const std::vector<std::string>& words, const std::string& input) {
  auto exchanged = exchange(words, input);
  if (!exchanged.reply) return {.delivered = false, .code = 0, .busy = exchanged.closed_on_us};
  ClientAnswer answer = read_cli_reply(*exchanged.reply);
  if (!answer.out.empty()) {
    std::FILE* stream = answer.code == 0 ? stdout : stderr;
    answer.out.push_back('\n');
    std::fwrite(answer.out.data(), 1, answer.out.size(), stream);
    std::fflush(stream);
  }
  return {true, answer.code};
}

}  // namespace qm::cli
