// What every method handler is given.
#pragma once

#include <filesystem>
#include <string>

#include "protocol.h"
#include "store.h"

namespace qm::host_side {

// Who we are, from the command line.
struct HostInfo {
  std::filesystem::path data_dir;
  std::string app_version = "1.0.2";
};

struct Context {
  Store& store;  // the worker thread's connection
  Writer& writer;  // for pushes
  const HostInfo& info;
};

}  // namespace qm::host_side
