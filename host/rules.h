// Capture rules: the user's rules, run top to bottom on every copy while `captureRulesEnabled` is on,
// the ready-made ones, the tester, and the expiry of clips a rule gave a lifetime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clips.h"
#include "context.h"

namespace qm::host_side::rules {

// What the rules did to a copy. `skip`: store nothing. Otherwise `apply` finishes the job on the stored
// clip inside the copy's transaction (pin, burn, labels, expiry, and the rules' match counts).
struct Decision {
  bool skip = false;
  bool pin = false;
  bool burn = false;
  std::vector<std::string> labels;
  std::int64_t expire_minutes = 0;
  std::vector<std::string> matched;
  Result<void> apply(Store& store, std::string_view id) const;
};

// Runs the rules on a copy about to be stored; a rewriting rule changes `clip.text`. A skip is counted
// here, since no transaction follows it.
Result<Decision> on_copy(Context& context, clips::NewClip& clip);

struct PicturePlan {
  bool skip = false;
  bool compress = false;
};
// The rules' say on a picture copy from `source` (counted as matches).
Result<PicturePlan> picture_plan(Store& store, std::string_view source);

// Starts the timer that deletes clips whose rule lifetime ran out.
void watch_expiry(Context& context);

Result<Json> handle_capture_rules(Context& context, const Json& params);
Result<Json> handle_save_rule(Context& context, const Json& params);
Result<Json> handle_move_rule(Context& context, const Json& params);
Result<Json> handle_delete_rule(Context& context, const Json& params);
Result<Json> handle_add_starter_rule(Context& context, const Json& params);
Result<Json> handle_test_rules(Context& context, const Json& params);

}  // namespace qm::host_side::rules
