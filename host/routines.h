// Routines the host notices on its own: tracking links cleaned on copy, one-time codes armed to burn, and
// the offers `takeNudge` hands out (a snippet for a text copied again and again, a rule for a chore done
// by hand again and again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace qm::host_side::routines {

// Adds an offer to the queue `takeNudge` answers from; false when the queue is full. Writes no
// transaction of its own, so it joins the caller's.
Result<bool> queue_offer(Store& store, Json offer);

// The text to keep for a copied text: without tracking parameters when it is such a link and
// `cleanTrackingURLs` is on; nullopt to keep it as it came.
Result<std::optional<std::string>> cleaned_link(Store& store, std::string_view text);

// True when the text, trimmed, is 4 to 8 ASCII digits: a one-time code.
bool is_one_time_code(std::string_view text);
// Sets the burn flag of the stored copy `id` when its text is a one-time code and `routineOtpBurn` is
// on; true when it did (the caller pushes `codeArmed`).
Result<bool> arm_code(Store& store, std::string_view id, std::string_view text);

// Chores whose repetition by hand is offered as a rule.
enum class Chore { skip, pin, label };
struct ByHand {
  Chore chore = Chore::skip;
  std::int64_t label = 0;  // the label a clip was filed under, for Chore::label
};

// The apps of the clips a by-hand chore is about to change; read before it, as a delete takes them
// away. Clips from no known app and clips the chore would leave as they are (already pinned, already
// under the label) count for nothing and are left out.
Result<std::vector<std::string>> apps_before(Store& store, const ByHand& done, const std::vector<std::string>& ids);
// Counts a chore done by hand on clips of `apps`. The fifth from one app queues a rule offer and pushes
// `nudge`, unless `routineRuleNudge` is off. The chore itself is already done, so a failure here is
// logged, not answered.
void note_by_hand(Context& context, const ByHand& done, const std::vector<std::string>& apps);

}  // namespace qm::host_side::routines
