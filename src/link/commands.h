// The command dispatcher: pages call the shell by command name with an object of named arguments.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::commands {

enum class ArgType { text, flag, whole, number, texts, object, any };

struct Arg {
  std::string_view name;
  ArgType type;
  bool optional = false;
};

struct Context {
  app::App app;
  std::string window;
};

// A body gets arguments already checked against the command's list; absent optional ones are missing.
using Body = std::function<Result<Json>(const Context&, const Json& args)>;

// A body that answers later by itself: it starts the work and returns without waiting for it.
using Starter = std::function<void(const Context&, const Json& args, app::ReplyPtr reply)>;

struct Command {
  std::string_view name;
  bool async;  // async bodies run on the worker pool and may wait; sync ones run on the UI thread
  std::vector<Arg> args;
  Body body;
  // Instead of body: runs on the worker pool and holds no worker while the answer is awaited.
  Starter start = nullptr;
};

// Every command the shell answers.
std::span<const Command> command_table();

// Checks the arguments against the list: the first missing or mistyped one fails with a text naming
// it and the command. Optional arguments that are null are dropped.
Result<Json> decode_args(const Command& command, const Json& args);

// The page-command handler: false for an unknown name (the shell layer rejects it).
bool dispatch(app::App app, app::Invocation call);

// Bodies of this module, exposed for tests.
Json app_info();
// Only web pages, mail and calls: the text as given, or the refusal.
Result<void> check_openable_url(std::string_view url);

}  // namespace qm::commands
