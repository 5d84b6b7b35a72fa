// The client side of the command channel, apart from the shell so that a second start of the program
// hands its words over without loading the toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"

namespace qm::cli {

struct ChannelFile {
  uint16_t port;
  std::string token;
};
std::optional<ChannelFile> parse_cli_json(std::string_view text);

struct ClientAnswer {
  std::string out;
  int code;
};
// `out` when a string; `code` when an integer in [-2^63, 2^63-1] (its low 32 bits), else 1.
ClientAnswer read_cli_reply(const Json& reply);

struct Forwarded {
  bool delivered;
  int code;
  // Not delivered, but a channel took the connection and closed it before answering: an instance
  // runs and could not take the words just now.
  bool busy = false;
};
// Offers the words to a running instance and prints its `out` (stdout on code 0, else stderr).
// Prints nothing when not delivered.
Forwarded cli_forward(const std::vector<std::string>& words, const std::string& input);

}  // namespace qm::cli
