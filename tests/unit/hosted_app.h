// The real host on a temporary data folder, started as set-up starts it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/host.h"
#include "test_support.h"

namespace qm::test {

class HostedApp {
 public:
  HostedApp() {
    // XDG_DATA_HOME is set before the app is made, so the data_dir it resolves lies inside the
    // temporary home.
    env_.set("XDG_DATA_HOME", home_.path.c_str()).set("QUILLMOOR_HOST_TRACE", nullptr);
    app::Config config;
    config.identifier = "com.quillmoorapp.desktop";
    app_ = app::App::detached(config);
    data_ = *app_.data_dir();
    std::filesystem::create_directories(data_);
    // A failed start is only recorded; tests read started() themselves.
    started_ = host::start_host(app_, data_, "1.0.2").has_value();
  }
  ~HostedApp() {
    // The host ends when its stdin closes.
    if (auto state = app_.state<host::AppState>()) {
      // Holding stdin_mutex keeps any writer off the descriptor while it closes, and -1 marks it
      // as closed.
      std::lock_guard lock(state->stdin_mutex);
      if (state->stdin_fd >= 0) ::close(state->stdin_fd);
      state->stdin_fd = -1;
    }
  }
  HostedApp(const HostedApp&) = delete;
  HostedApp& operator=(const HostedApp&) = delete;

  Json call(std::string_view method, Json params) const {
    auto answer = host::host_call(app_, method, std::move(params));
    // A failure is a non-fatal expectation that yields a null Json, so the test goes on.
    EXPECT_TRUE(answer) << method << ": " << (answer ? "" : answer.error().text);
    return answer ? *answer : Json();
  }

  std::vector<Json> clips() const {
    auto page = host::host_call(app_, "page", {{"query", ""}, {"limit", 200}});
    EXPECT_TRUE(page && page->is_array()) << (page ? dump_json(*page) : page.error().text);
    return page && page->is_array() ? page->get<std::vector<Json>>() : std::vector<Json>{};
  }

  const app::App& app() const { return app_; }
  const std::string& data() const { return data_; }
  bool started() const { return started_; }

 private:
  // Declared first, so it is destroyed last, after app_ and env_.
  TempDir home_;
  EnvGuard env_;
  app::App app_ = app::App::detached({});
  std::string data_;
  bool started_ = false;
};

}  // namespace qm::test
