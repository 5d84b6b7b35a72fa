// The command channel. Requests are one JSON line on a loopback TCP connection; the only check is
// the per-run token, so it comes from getrandom(), is compared in constant time, and cli.json (which
// publishes it) is never readable by others, not even for an instant. Anything a peer without the
// token can do (wrong token, bad bytes, endless lines, idle or trickling connections) ends in a
// silent close and holds one of a capped number of places for a bounded time, but no thread: one
// loop reads every connection. At the cap the oldest silent one gives way, and another user's
// connection (its owner asked of the kernel for that one socket) is closed at accept. What a request
// means is decided by a pure function (decide_request); run_cli_request acts on it, on the pool once
// the whole line is in.
#include "channel/cli.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>

#include "base/fd.h"
#include "app/strand.h"
#include "clipboard/clipboard.h"
#include "desktop/desktop.h"
#include "windows/drawer.h"
#include "link/host.h"
#include "windows/notes.h"
#include "clipboard/pictures.h"

namespace qm::cli {

namespace {

constexpr std::string_view kTag = "[cli] ";
constexpr std::string_view kGnomeTag = "[gnome] ";
constexpr std::string_view kPicturePrefix = "quillmoor-gnome-";
constexpr std::chrono::milliseconds kLaunchDelay{1500};

std::string errno_text(int error) { return std::generic_category().message(error); }

// The kernel's TCP states (include/net/tcp_states.h) that the diagnostics answer with uid 0.
constexpr uint8_t kTcpTimeWait = 6;
constexpr uint8_t kTcpNewSynRecv = 12;

// ---- decisions ----

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words a quillmoor:// link stands for; nullopt for a link nobody knows.
std::optional<std::vector<std::string>> words_for_link(std::string_view link) {
  std::string_view rest = link.substr(kLinkPrefix.size());
  size_t mark = rest.find('?');
  std::string_view path = rest.substr(0, mark);
  std::optional<std::string_view> query;
  if (mark != std::string_view::npos) query = rest.substr(mark + 1);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string name(path);
  for (char& c : name) c = ascii_lower(c);

  if (name.empty() || name == "open") return std::vector<std::string>{"open"};
  if (name == "emoji" || name == "notes" || name == "snippets") return std::vector<std::string>{name};
  if (name == "search") {
    std::string value;
    if (query) {
      if (auto q = query_q_value(*query)) value = percent_decode_query(*q);
    }
    return std::vector<std::string>{"search-view", value};
  }
  return std::nullopt;
}

// The extension names the application once; it stands for both source and origin.
std::optional<capture::CopySource> gnome_source(std::string name) {
  if (name.empty()) return std::nullopt;
  return capture::CopySource{name, name};
}

Decision decide_gnome_copied(const std::vector<std::string>& words, std::string_view input) {
  std::string source = words.size() > 1 ? words[1] : "";
  std::string kind = words.size() > 2 ? words[2] : "text";
  if (kind == "files") {
    capture::Files files;
    size_t start = 0;
    while (start <= input.size()) {
      size_t end = input.find('\n', start);
      bool has_feed = end != std::string_view::npos;
      std::string_view line = input.substr(start, has_feed ? end - start : std::string_view::npos);
      if (has_feed && line.ends_with('\r')) line.remove_suffix(1);
      if (!line.empty()) files.paths.emplace_back(line);
      if (!has_feed) break;
      start = end + 1;
    }
    return GnomeCopied{std::move(files), gnome_source(std::move(source))};
  }
  // Never a source: nothing may tie a concealed copy to an application.
  if (kind == "concealed") return GnomeCopied{capture::Concealed{}, std::nullopt};
  if (input.empty()) return Ignore{};
  return GnomeCopied{capture::Text{std::string(input)}, gnome_source(std::move(source))};
}

}  // namespace

std::optional<std::string> query_q_value(std::string_view query) {
  while (true) {
    size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    if (field.starts_with("q=")) return std::string(field.substr(2));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string percent_decode_query(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  return to_valid_utf8(bytes);
}

bool is_acceptable_gnome_picture(const std::string& path, const std::optional<std::string>& runtime_dir) {
  std::string name = std::filesystem::path(path).filename().string();
  if (!is_valid_utf8(name) || !name.starts_with(kPicturePrefix) || !name.ends_with(".png")) return false;
  if (!runtime_dir || !desktop::parent_is_folder(path, *runtime_dir)) return false;
  std::error_code error;
  return std::filesystem::exists(path, error);
}

Decision decide_request(std::vector<std::string> words, std::string_view input) {
  if (words.empty()) return HostWords{};
  const std::string& first = words[0];
  if (first == "gnome-hello") return Hello{};
  if (first == "gnome-copied") return decide_gnome_copied(words, input);
  if (first == "gnome-picture") {
    if (words.size() < 3 || !is_acceptable_gnome_picture(words[2], env("XDG_RUNTIME_DIR"))) return Ignore{};
    return GnomePicture{words[2], words[1]};
  }
  if (first.starts_with(kLinkPrefix)) {
    auto linked = words_for_link(first);
    if (!linked) return UnknownLink{};
    words = std::move(*linked);
  }
  if (words[0] == "search-view") return SearchView{words.size() > 1 ? words[1] : ""};
  return HostWords{std::move(words)};
}

Json cli_reply(int code, std::string out) { return Json{{"code", code}, {"out", std::move(out)}}; }

namespace {

Json run_host_words(const app::App& app, std::vector<std::string> words, const std::string& input) {
  auto answer = host::host_call(app, "cli", Json{{"args", std::move(words)}, {"input", input}});
  if (!answer) return cli_reply(1, answer.error().text);
  if (!answer->is_object()) return *answer;
  if (auto copy = answer->find("copy"); copy != answer->end() && copy->is_string()) {
    auto set = clipboard::set_clipboard_text(app, copy->get<std::string>());
    if (!set) return cli_reply(1, set.error().text);
  }
  if (auto view = answer->find("view"); view != answer->end() && view->is_string()) {
    const auto& name = view->get_ref<const std::string&>();
    if (name == "all") drawer::show_drawer(app);
    else if (name == "notes") notes::open_notes_window(app);
    else drawer::show_drawer_view(app, name);
  }
  return *answer;
}

}  // namespace

namespace {

Json run_decision(const app::App& app, Decision decision, const std::string& input) {
  if (std::holds_alternative<Hello>(decision)) {
    desktop::last_gnome_hello_ms.store(desktop::now_ms());
  } else if (auto* copied = std::get_if<GnomeCopied>(&decision)) {
    // Outside Wayland the shell's own X11 watch sees every copy: a running extension would report
    // each a second time.
    if (!desktop::is_wayland_session()) return cli_reply(0, "");
    // Behind the copies already queued, whichever watch or channel request saw them.
    capture::queue_record(app, std::move(copied->copy), std::move(copied->source));
  } else if (auto* picture = std::get_if<GnomePicture>(&decision)) {
    // The file is left to no one else: it goes either way.
    if (!desktop::is_wayland_session()) ::unlink(picture->path.c_str());
    else pictures::import_gnome_picture(app, std::move(picture->path), std::move(picture->source));
  } else if (auto* search = std::get_if<SearchView>(&decision)) {
    drawer::show_drawer_view(app, "search:" + search->query);
  } else if (std::holds_alternative<UnknownLink>(decision)) {
    return cli_reply(kUnknownLinkCode, std::string(kUnknownLinkText));
  } else if (auto* host_words = std::get_if<HostWords>(&decision)) {
    return run_host_words(app, std::move(host_words->words), input);
  }
  return cli_reply(0, "");
}

}  // namespace

Json run_cli_request(const app::App& app, std::vector<std::string> words, const std::string& input) {
  return run_decision(app, decide_request(std::move(words), input), input);
}

// ---- token and cli.json ----

bool token_matches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

Result<std::string> make_token() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("getrandom failed: " + errno_text(errno));
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

std::string cli_json_text(uint16_t port, std::string_view token) {
  return dump_json(Json{{"port", port}, {"token", token}});
}

Result<void> write_cli_json(const std::string& folder, uint16_t port, std::string_view token) {
  auto suffix = make_token();
  if (!suffix) return std::unexpected(suffix.error());
  std::string temp = folder + "/.cli.json." + *suffix;
  std::string target = folder + "/cli.json";
  // Created 0600 with O_EXCL, so the token is never readable by others, even before the rename.
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return fail("cannot create " + temp + ": " + errno_text(errno));
  // The umask may have taken bits away; readers expect exactly 0600.
  (void)::fchmod(file.get(), 0600);
  std::string text = cli_json_text(port, token);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(file.get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int error = errno;
      ::unlink(temp.c_str());
      return fail("cannot write " + temp + ": " + errno_text(error));
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  file.reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail("cannot rename to " + target + ": " + errno_text(error));
  }
  return {};
}

std::optional<CliRequest> parse_cli_request(std::string_view line, std::string_view token) {
  Json value = parse_json(line);
  if (!value.is_object()) return std::nullopt;
  auto given = value.find("token");
  if (given == value.end() || !given->is_string()) return std::nullopt;
  if (!token_matches(given->get_ref<const std::string&>(), token)) return std::nullopt;
  CliRequest request;
  if (auto args = value.find("args"); args != value.end() && args->is_array()) {
    for (const auto& word : *args) {
      if (word.is_string()) request.words.push_back(word.get<std::string>());
    }
  }
  if (auto input = value.find("input"); input != value.end() && input->is_string()) {
    request.input = input->get<std::string>();
  }
  return request;
}

// ---- who is at the other end ----

namespace {

std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& address) {
  TcpEndpoint out;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    out.address[10] = out.address[11] = 0xff;
    std::memcpy(&out.address[12], &v4.sin_addr, 4);
    out.port = ntohs(v4.sin_port);
    return out;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(out.address.data(), &v6.sin6_addr, 16);
    out.port = ntohs(v6.sin6_port);
    return out;
  }
  return std::nullopt;
}

bool is_v4_mapped(const TcpEndpoint& end) {
  static constexpr std::array<uint8_t, 12> kPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(kPrefix.begin(), kPrefix.end(), end.address.begin());
}

// An inet_diag address and big-endian port back into an endpoint.
TcpEndpoint endpoint_from_diag(uint8_t family, const __be32 (&address)[4], __be16 port) {
  TcpEndpoint out;
  if (family == AF_INET) {
    out.address[10] = out.address[11] = 0xff;
    std::memcpy(&out.address[12], &address[0], 4);
  } else {
    std::memcpy(out.address.data(), address, 16);
  }
  out.port = ntohs(port);
  return out;
}

void endpoint_to_diag(const TcpEndpoint& end, __be32 (&address)[4], __be16& port) {
  if (is_v4_mapped(end)) std::memcpy(&address[0], &end.address[12], 4);
  else std::memcpy(address, end.address.data(), 16);
  port = htons(end.port);
}

enum class Peer { ours, closed, other };

// Another user's process can reach a loopback port as easily as ours, so the kernel decides whose the
// socket at the other end is. One its process has already closed names no owner.
Peer peer_of(int connection, const sockaddr_storage& peer_address) {
  sockaddr_storage local_address{};
  socklen_t length = sizeof local_address;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local_address), &length) != 0) return Peer::other;
  auto peer = endpoint_of(peer_address);
  auto ours = endpoint_of(local_address);
  if (!peer || !ours) return Peer::other;
  auto owner = tcp_socket_owner(*peer, *ours);
  if (owner.closed) return Peer::closed;
  return owner.uid && *owner.uid == ::geteuid() ? Peer::ours : Peer::other;
}

}  // namespace

TcpOwner tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote, std::chrono::milliseconds deadline) {
  const uint8_t family = is_v4_mapped(local) && is_v4_mapped(remote) ? AF_INET : AF_INET6;
  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
  if (!diag) return {};
  static std::atomic<uint32_t> sequence{0};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, found by its exact ends: no table walk
  ask.header.nlmsg_seq = ++sequence;
  ask.request.sdiag_family = family;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  endpoint_to_diag(local, ask.request.id.idiag_src, ask.request.id.idiag_sport);
  endpoint_to_diag(remote, ask.request.id.idiag_dst, ask.request.id.idiag_dport);
  ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof ask)) {
    return {};
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  alignas(nlmsghdr) char buffer[8192];
  while (true) {
    const ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd ready{diag.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
      continue;
    }
    auto left = static_cast<int>(got);  // NLMSG_OK compares with an int
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != ask.header.nlmsg_seq) continue;
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return {};  // an error: no such socket
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
      const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (endpoint_from_diag(answer->idiag_family, answer->id.idiag_src, answer->id.idiag_sport) != local ||
          endpoint_from_diag(answer->idiag_family, answer->id.idiag_dst, answer->id.idiag_dport) != remote) {
        return {};
      }
      // A socket its process has closed (no inode) or one waiting out its time has no owner left: the
      // kernel says uid 0 for it, which is nobody's, not root's.
      if (answer->idiag_inode == 0 || answer->idiag_state == kTcpTimeWait) return {.uid = std::nullopt, .closed = true};
      if (answer->idiag_state == kTcpNewSynRecv) return {};
      return {.uid = answer->idiag_uid, .closed = false};
    }
  }
}

// ---- the server ----

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a request being answered may wait on the host and then on a slow reader.
constexpr std::chrono::seconds kStopWait{20};

}  // namespace

struct ChannelServer::Released {
  std::mutex mutex;
  std::condition_variable done;
  bool released = false;  // guarded by mutex
};

namespace {

// Told last, once everything else in the shared state is gone: a job that held the application
// handle has let go of it by then, so the owner may drop the application at once.
struct ReleaseSignal {
  std::shared_ptr<ChannelServer::Released> released;
  ~ReleaseSignal() {
    {
      std::lock_guard lock(released->mutex);
      released->released = true;
    }
    released->done.notify_all();
  }
};

}  // namespace

// Held by the loop and by every request being answered.
struct ChannelServer::Shared {
  ReleaseSignal signal;  // first, so it goes last
  app::App app;
  std::string token;
  ChannelLimits limits;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::mutex mutex;
  int answering = 0;  // connections whose whole request is in, until their reply is written; guarded by mutex
};

namespace {

struct ChannelOrder {
  static constexpr std::string_view name = "channel";
};

// A connection whose line is not complete yet: the loop's alone, never shared.
struct Reading {
  UniqueFd fd;
  std::string line;
  Clock::time_point deadline;  // for the whole line, so a trickle of bytes cannot hold it
  // Past the byte limit the rest is read to its end and only counted: `line` keeps the line's first
  // bytes and `tail` its last, where our writers put the token. The size so far; 0 while within it.
  size_t over = 0;
  std::string tail;
};

enum class Step { more, complete, drop };

// What is kept of each end of a line over the limit: room for the token and the JSON around it.
constexpr size_t kEndKept = 128;

void keep_tail(std::string& tail, std::string_view more) {
  tail.append(more);
  if (tail.size() > kEndKept) tail.erase(0, tail.size() - kEndKept);
}

// One read of a connection that poll found ready. A line that reaches the byte limit without its end
// goes on being read, counted and not kept.
Step read_some(Reading& reading, const ChannelLimits& limits, std::span<char> buffer) {
  const size_t room =
      reading.over > 0 ? buffer.size() : std::min(buffer.size(), limits.max_line_bytes - reading.line.size());
  const ssize_t got = ::recv(reading.fd.get(), buffer.data(), room, MSG_DONTWAIT);
  if (got < 0) return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? Step::more : Step::drop;
  if (got == 0) return Step::complete;  // the end of the stream ends the line too
  std::string_view chunk(buffer.data(), static_cast<size_t>(got));
  const size_t feed = chunk.find('\n');
  if (feed != std::string_view::npos) chunk = chunk.substr(0, feed + 1);
  if (reading.over > 0) {
    reading.over += chunk.size();
    keep_tail(reading.tail, chunk);
  } else {
    reading.line.append(chunk);
    if (feed == std::string_view::npos && reading.line.size() >= limits.max_line_bytes) {
      reading.over = reading.line.size();
      keep_tail(reading.tail, reading.line);
      reading.line.resize(std::min(reading.line.size(), kEndKept));
      reading.line.shrink_to_fit();
    }
  }
  return feed != std::string_view::npos ? Step::complete : Step::more;
}

// Whether a line over the limit shows the token where our writers put it: first (the GNOME extension)
// or last (the command line, whose JSON keys come in order). Nothing else of it can be parsed.
bool shows_token(const Reading& reading, std::string_view token) {
  constexpr std::string_view kFirst = R"({"token":")";
  constexpr std::string_view kLast = R"(,"token":")";
  std::string_view head = reading.line;
  if (head.starts_with(kFirst) && head.size() > kFirst.size() + token.size() &&
      head[kFirst.size() + token.size()] == '"' && token_matches(head.substr(kFirst.size(), token.size()), token)) {
    return true;
  }
  std::string_view tail = reading.tail;
  if (tail.ends_with('\n')) tail.remove_suffix(1);
  if (!tail.ends_with("\"}")) return false;
  tail.remove_suffix(2);
  if (tail.size() < kLast.size() + token.size()) return false;
  const auto at = tail.size() - token.size();
  return tail.substr(at - kLast.size(), kLast.size()) == kLast && token_matches(tail.substr(at), token);
}

// Everything or nothing by the deadline; a client that stops reading does not hold a worker longer.
bool send_by(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) == 0) return false;
  }
  return true;
}

// A connection whose request is being answered; its place is given back when this goes.
class Answering {
 public:
  Answering(std::shared_ptr<ChannelServer::Shared> shared, UniqueFd connection)
      : shared_(std::move(shared)), connection_(std::move(connection)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->answering;
  }
  Answering(Answering&&) noexcept = default;
  ~Answering() {
    if (!shared_) return;
    connection_.reset();
    std::lock_guard lock(shared_->mutex);
    --shared_->answering;
  }
  ChannelServer::Shared& shared() const { return *shared_; }
  void reply(const Json& answer) const {
    (void)send_by(connection_.get(), dump_json(answer) + "\n", Clock::now() + shared_->limits.reply_time);
  }

 private:
  std::shared_ptr<ChannelServer::Shared> shared_;
  UniqueFd connection_;
};

void answer(Answering& answering, Decision decision, const std::string& input) {
  try {
    answering.reply(run_decision(answering.shared().app, std::move(decision), input));
  } catch (const std::exception& error) {
    log_line(kTag, std::string("request failed: ") + error.what());
  }
}

// On the channel's strand, in the order the lines came in, so copies keep their order on the way to
// the reports' queue. What may wait on the host or the UI goes on to the pool.
void take_request(Answering answering, const std::string& line) {
  auto& shared = answering.shared();
  if (!is_valid_utf8(line)) return;
  auto request = parse_cli_request(line, shared.token);
  if (!request) return;
  Decision decision = decide_request(std::move(request->words), request->input);
  if (std::holds_alternative<HostWords>(decision) || std::holds_alternative<SearchView>(decision)) {
    shared.app.spawn([answering = std::move(answering), decision = std::move(decision),
                      input = std::move(request->input)]() mutable { answer(answering, std::move(decision), input); });
    return;
  }
  answer(answering, std::move(decision), request->input);
}

// A whole line over the limit is not run. Its sender is told, and the log says its size, only when it
// holds the token: anyone else's is closed unanswered, as any line without the token.
void refuse_over_limit(const std::shared_ptr<ChannelServer::Shared>& shared, Reading reading) {
  if (!shows_token(reading, shared->token)) return;
  log_line(kTag, "a request of " + std::to_string(reading.over) + " bytes is over the limit of " +
                     std::to_string(shared->limits.max_line_bytes) + " bytes and is not run");
  Answering answering(shared, std::move(reading.fd));
  app::strand_of<ChannelOrder>(shared->app).post(shared->app, [answering = std::move(answering)] {
    answering.reply(cli_reply(kTooLargeCode, std::string(kTooLargeText)));
  });
}

// The request line is in: the connection leaves the loop for the channel's strand.
void hand_over(const std::shared_ptr<ChannelServer::Shared>& shared, Reading reading) {
  if (reading.over > 0) return refuse_over_limit(shared, std::move(reading));
  Answering answering(shared, std::move(reading.fd));
  app::strand_of<ChannelOrder>(shared->app)
      .post(shared->app, [answering = std::move(answering), line = std::move(reading.line)]() mutable {
        take_request(std::move(answering), line);
      });
}

// A new connection takes a place; at the cap the oldest silent one gives way, so idle connections
// cannot lock the owner out, and with none silent the new one is closed at once.
void admit(ChannelServer::Shared& shared, std::vector<Reading>& reading, Reading connection) {
  int answering = 0;
  {
    std::lock_guard lock(shared.mutex);
    answering = shared.answering;
  }
  if (static_cast<int>(reading.size()) + answering >= shared.limits.max_connections) {
    if (reading.empty()) return;
    reading.erase(reading.begin());
  }
  reading.push_back(std::move(connection));
}

// A peer that has already closed its socket (as the GNOME extension does right after writing) names
// no owner, but what it sent is all it will ever send: read at once, it goes on only as a whole line
// with the token. Only while the rest of its bytes are still on the way does it take a place.
void take_closed(const std::shared_ptr<ChannelServer::Shared>& shared, std::vector<Reading>& reading,
                 UniqueFd connection) {
  Reading closed{std::move(connection), {}, Clock::now() + shared->limits.request_time, 0, {}};
  std::vector<char> buffer(64 * 1024);
  Step step = Step::more;
  while (step == Step::more) {
    const size_t before = closed.line.size() + closed.over;
    step = read_some(closed, shared->limits, buffer);
    if (step == Step::more && closed.line.size() + closed.over == before) break;  // nothing more yet
  }
  if (step == Step::drop) return;
  if (step == Step::more) return admit(*shared, reading, std::move(closed));
  if (closed.over > 0) return hand_over(shared, std::move(closed));
  if (!is_valid_utf8(closed.line) || !parse_cli_request(closed.line, shared->token)) return;
  hand_over(shared, std::move(closed));
}

void accept_waiting(const std::shared_ptr<ChannelServer::Shared>& shared, std::vector<Reading>& reading) {
  while (true) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd connection(::accept4(shared->listener.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none left, or a failure the next poll retries
    }
    switch (peer_of(connection.get(), peer)) {
      case Peer::other: continue;  // another user's: closed unanswered, holding nothing
      case Peer::closed: take_closed(shared, reading, std::move(connection)); continue;
      case Peer::ours:
        admit(*shared, reading, {std::move(connection), {}, Clock::now() + shared->limits.request_time, 0, {}});
        continue;
    }
  }
}

// Accepts and reads every connection until its line is in; nothing here waits on one client.
void serve(const std::shared_ptr<ChannelServer::Shared>& shared) {
  std::vector<Reading> reading;  // oldest first
  std::vector<pollfd> watched;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const auto now = Clock::now();
    std::erase_if(reading, [&](const Reading& r) { return r.deadline <= now; });
    int timeout = -1;
    if (!reading.empty()) {
      const auto first = std::ranges::min_element(reading, {}, &Reading::deadline)->deadline;
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(first - now).count());
    }
    watched.assign({{shared->listener.get(), POLLIN, 0}, {shared->wake_read.get(), POLLIN, 0}});
    for (const auto& r : reading) watched.push_back({r.fd.get(), POLLIN, 0});
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      log_line(kTag, "poll: " + errno_text(errno));
      return;
    }
    if (watched[1].revents != 0) return;
    std::vector<Step> steps(reading.size(), Step::more);
    for (size_t i = 0; i < reading.size(); ++i) {
      if (watched[i + 2].revents != 0) steps[i] = read_some(reading[i], shared->limits, buffer);
    }
    std::vector<Reading> still;
    for (size_t i = 0; i < reading.size(); ++i) {
      if (steps[i] == Step::more) still.push_back(std::move(reading[i]));
      else if (steps[i] == Step::complete) hand_over(shared, std::move(reading[i]));
    }
    reading = std::move(still);
    if ((watched[0].revents & POLLIN) != 0) accept_waiting(shared, reading);
  }
}

}  // namespace

Result<std::unique_ptr<ChannelServer>> ChannelServer::start(const app::App& app, std::string token,
                                                             ChannelLimits limits) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return fail("socket: " + errno_text(errno));
  int on = 1;
  (void)::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("bind: " + errno_text(errno));
  }
  if (::listen(listener.get(), 128) != 0) return fail("listen: " + errno_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("getsockname: " + errno_text(errno));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));

  // Built in place: the mutex and condition variable cannot move.
  std::unique_ptr<ChannelServer> server(new ChannelServer());
  server->released_ = std::make_shared<Released>();
  std::shared_ptr<Shared> shared(new Shared{{server->released_}, app, std::move(token), limits, std::move(listener),
                                            UniqueFd(wake[0]), UniqueFd(wake[1]), {}});
  server->port_ = ntohs(address.sin_port);
  server->shared_ = shared;
  app.run_thread("channel", [shared = std::move(shared)](std::stop_token stop) {
    // Quit wakes the loop the way the server's end does.
    std::stop_callback wake(stop, [&shared] {
      char byte = 1;
      (void)!::write(shared->wake_write.get(), &byte, 1);
    });
    try {
      serve(shared);
    } catch (const std::exception& error) {
      log_line(kTag, std::string("the channel stopped: ") + error.what());
    }
  });
  return server;
}

ChannelServer::~ChannelServer() {
  if (!shared_) return;
  char byte = 1;
  (void)!::write(shared_->wake_write.get(), &byte, 1);
  shared_.reset();
  // The loop and every request being answered hold the shared state until they are done.
  std::unique_lock lock(released_->mutex);
  if (!released_->done.wait_until(lock, Clock::now() + kStopWait, [&] { return released_->released; })) {
    log_line(kTag, "requests were still being answered when the channel closed");
  }
}

void open_command_channel(const app::App& app) {
  auto folder = desktop::app_data_dir_path();
  if (!folder) {
    log_line(kTag, "no data folder; the command channel stays closed");
    return;
  }
  auto token = make_token();
  if (!token) {
    log_line(kTag, token.error().text);
    return;
  }
  auto server = ChannelServer::start(app, *token);
  if (!server) {
    log_line(kTag, server.error().text);
    return;
  }
  if (auto written = write_cli_json(*folder, (*server)->port(), *token); !written) {
    log_line(kTag, written.error().text);
    return;
  }
  // The channel lives for the whole process.
  (void)server->release();
}

void start_launch_command(const app::App& app, std::vector<std::string> words) {
  app.spawn_after(kLaunchDelay, [app, words = std::move(words)]() mutable {
    try {
      (void)run_cli_request(app, std::move(words), "");
    } catch (const std::exception& error) {
      log_line(kTag, std::string("the start-up words failed: ") + error.what());
    }
  });
}

}  // namespace qm::cli
