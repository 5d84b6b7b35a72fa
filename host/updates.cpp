// Decisions:
// - This build has no update source, so no connection is ever opened. A check asked for answers at once,
//   records its time and that it failed, and logs once a run why; it never pushes `updateAvailable`, and
//   there is no daily check to run. `latest` is always null.
// - `on` follows `checkUpdates`, on unless it is exactly false.
// - `source` is false: the pages then say that this build does not check, rather than offering a
//   switch and a check that can only fail.
#include "updates.h"

#include "clip_text.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::updates {

namespace {

constexpr std::int64_t kMaxVersionChars = 64;
bool told_no_source = false;  // the worker is the only caller

}  // namespace

Result<Json> handle_update_status(Context& context, const Json&) {
  auto on = settings::get(context.store, "checkUpdates");
  auto checked = state::get(context.store, "updateCheckedAt");
  auto dismissed = state::get(context.store, "updateDismissed");
  if (!on || !checked || !dismissed) return fail("The update status could not be read.");
  const bool asked = checked->is_string();
  return Json{{"on", *on != false},
              {"source", false},
              {"current", context.info.app_version.empty() ? Json(nullptr) : Json(context.info.app_version)},
              {"latest", nullptr},
              {"checkedAt", asked ? *checked : Json(nullptr)},
              {"failed", asked},
              {"dismissed", dismissed->is_string() ? *dismissed : Json(nullptr)}};
}

Result<Json> handle_dismiss_update(Context& context, const Json& params) {
  auto version = params::text(params, "version", kMaxVersionChars);
  if (!version) return std::unexpected(version.error());
  if (version->empty()) return fail("The version is empty.");
  if (auto put = state::put(context.store, "updateDismissed", *version); !put) return std::unexpected(put.error());
  return nullptr;
}

Result<Json> handle_check_for_updates(Context& context, const Json&) {
  if (auto put = state::put(context.store, "updateCheckedAt", iso_time(now_ms())); !put) return std::unexpected(put.error());
  if (!told_no_source) {
    told_no_source = true;
    log_line("[updates] ", "no update source in this build");
  }
  return nullptr;
}

}  // namespace qm::host_side::updates
