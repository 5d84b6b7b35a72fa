/*
 * Queues jobs on one app strand, keyed by ActionOrder, so clipboard and key work runs one job at a
 * time.
 */
#include "link/turns.h"

#include "app/strand.h"

namespace qm::actions {

namespace {

struct ActionOrder {
  static constexpr std::string_view name = "actions";
};

}  // namespace

void run_in_turn(const app::App& app, std::move_only_function<void()> job) {
  app::strand_of<ActionOrder>(app).post(app, std::move(job));
}

}  // namespace qm::actions
