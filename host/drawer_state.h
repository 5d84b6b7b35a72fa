// Small state of the drawer and the settings sheet: the timed pause, hover defaults, quick-action order,
// excluded apps, screenshot folders, header tips and emoji recents.
#pragma once

#include "context.h"

namespace qm::host_side {

// Runs once before the first request: picks up a timed pause that was running when the host ended.
void start_up(Context& context);

}  // namespace qm::host_side

namespace qm::host_side::drawer_state {

// A folder as typed, with a leading "~" read as HOME.
std::string expand_home(const std::string& folder);
// Hover keys the user never set, answered as the defaults of the look in use.
void fill_hover_defaults(Json& settings_map);
// Schedules the end of a timed pause stored in the settings.
void watch_pause(Context& context);

Result<Json> handle_pause_for(Context& context, const Json& params);
Result<Json> handle_reset_hover(Context& context, const Json& params);
Result<Json> handle_set_quick_action_order(Context& context, const Json& params);
Result<Json> handle_excluded_apps(Context& context, const Json& params);
Result<Json> handle_set_excluded_apps(Context& context, const Json& params);
Result<Json> handle_screenshot_folders(Context& context, const Json& params);
Result<Json> handle_set_screenshot_folders(Context& context, const Json& params);
Result<Json> handle_header_tips(Context& context, const Json& params);
Result<Json> handle_show_header_tip(Context& context, const Json& params);
Result<Json> handle_dismiss_header_tip(Context& context, const Json& params);
Result<Json> handle_emoji_recents(Context& context, const Json& params);
Result<Json> handle_use_emoji(Context& context, const Json& params);

}  // namespace qm::host_side::drawer_state
