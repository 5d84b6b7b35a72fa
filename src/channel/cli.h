// The local command channel: a loopback TCP listener for one-line JSON requests carrying the token
// published in cli.json, used by the program run a second time (its words, quillmoor:// links) and
// by the GNOME extension (gnome-hello, gnome-copied, gnome-picture). Also the client side.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "channel/cli_client.h"
#include "clipboard/capture.h"

namespace qm::cli {

inline constexpr std::string_view kUnknownLinkText = "That link is not one Quillmoor knows";
inline constexpr int kUnknownLinkCode = 64;
inline constexpr std::string_view kLinkPrefix = "quillmoor://";
// The answer to a request line over the channel's limit (ChannelLimits::max_line_bytes).
inline constexpr std::string_view kTooLargeText =
    "Quillmoor takes commands of up to 16 MB; this one, with its input, is larger and was not run.";
inline constexpr int kTooLargeCode = 1;

// ---- What a request means, decided without a display ----

struct Hello {};
struct GnomeCopied {
  capture::CopiedClip copy;  // text, files or concealed
  std::optional<capture::CopySource> source;
};
struct GnomePicture {
  std::string path;
  std::string source;
};
struct Ignore {};
struct SearchView {
  std::string query;  // the view is "search:" + query
};
struct UnknownLink {};
struct HostWords {
  std::vector<std::string> words;  // sent to host `cli`
};
using Decision = std::variant<Hello, GnomeCopied, GnomePicture, Ignore, SearchView, UnknownLink, HostWords>;

// Reads XDG_RUNTIME_DIR and the file system for gnome-picture; everything else is pure.
Decision decide_request(std::vector<std::string> words, std::string_view input);

// gnome-picture's rules: a "quillmoor-gnome-*.png" name, directly inside runtime_dir, existing.
bool is_acceptable_gnome_picture(const std::string& path, const std::optional<std::string>& runtime_dir);

// The text after "q=" of the first '&'-separated field starting with "q="; nullopt when there is none.
std::optional<std::string> query_q_value(std::string_view query);
// %XX becomes the byte, '+' a space; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode_query(std::string_view text);

// {"code":code,"out":out}
Json cli_reply(int code, std::string out);

// Runs a request and answers a CliReply. Blocking (it may call the host); never on the UI thread.
// Copies and pictures join the capture reports' queue and are answered before they reach the host.
Json run_cli_request(const app::App& app, std::vector<std::string> words, const std::string& input);

// ---- The server ----

struct CliRequest {
  std::vector<std::string> words;
  std::string input;
};
// nullopt unless the line is a JSON object whose `token` is a string equal to `token`.
std::optional<CliRequest> parse_cli_request(std::string_view line, std::string_view token);
// Compares in time that depends only on the lengths.
bool token_matches(std::string_view given, std::string_view expected);
// 32 lower-case hex digits from 16 bytes of getrandom().
Result<std::string> make_token();
// {"port":N,"token":"..."} without a trailing newline.
std::string cli_json_text(uint16_t port, std::string_view token);
// Writes cli.json in the folder through a 0600 temporary file renamed over it.
Result<void> write_cli_json(const std::string& folder, uint16_t port, std::string_view token);

// One end of a TCP connection; IPv4 addresses in their IPv4-mapped IPv6 form.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};
// What the kernel's socket diagnostics (NETLINK_SOCK_DIAG) say of exactly one TCP socket, asked by
// its four ends: its owner's uid, or that its process has already closed it (the kernel then names
// no owner), or nothing (no such socket, or no answer by the deadline).
struct TcpOwner {
  std::optional<uint32_t> uid;
  bool closed = false;
  bool operator==(const TcpOwner&) const = default;
};
TcpOwner tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote,
                          std::chrono::milliseconds deadline = std::chrono::milliseconds(500));

struct ChannelLimits {
  std::chrono::milliseconds request_time{5000};  // for the whole request line
  // Including the line feed. A longer line is read to its end and not run; when it carries the token it
  // is answered with kTooLargeText and logged once.
  size_t max_line_bytes = 16'000'000;
  // Handled at once. At the cap a new connection takes the place of the oldest one that has not sent
  // its line yet, and is closed at once when every one has.
  int max_connections = 32;
  std::chrono::milliseconds reply_time{5000};  // for writing the reply
};

// Listener, token and the loop that accepts and reads every connection. Destruction stops the loop
// and waits (with a deadline) for the requests being answered.
class ChannelServer {
 public:
  struct Shared;
  struct Released;
  ~ChannelServer();
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Binds 127.0.0.1 on a port the system picks and starts accepting.
  static Result<std::unique_ptr<ChannelServer>> start(const app::App& app, std::string token,
                                                      ChannelLimits limits = {});
  uint16_t port() const { return port_; }

 private:
  ChannelServer() = default;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Released> released_;
  uint16_t port_ = 0;
};

// Set-up step: listener, token, cli.json, server loop. Any failure leaves no channel (logged).
void open_command_channel(const app::App& app);

// Runs the kept start-up words as a request 1.5 s after start; the reply is dropped.
void start_launch_command(const app::App& app, std::vector<std::string> words);

}  // namespace qm::cli
