// Building and running the shell: the fixed application configuration and the builder's order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace qm::shell {

inline constexpr const char* kIdentifier = "com.quillmoorapp.desktop";
inline constexpr const char* kVersion = "1.0.2";

app::Config app_config();

inline constexpr std::chrono::seconds kReportsDeadline{3};
inline constexpr std::chrono::seconds kHostDeadline{3};
// The window-event handler: routes each event to the module of the window it names.
bool on_window_event(app::App app, const app::WindowEvent& event);
// Quit's order: stop the clipboard watches and send the copies already seen, then close the host's
// input and wait for it to end. Off the UI thread, while the loop still runs.
void quit_in_order(app::App app);

// Builds the application and runs its event loop; answers the exit status. `words` are the start-up
// words kept for after set-up (none for a start without words).
int run_shell(std::optional<std::vector<std::string>> words);

}  // namespace qm::shell
