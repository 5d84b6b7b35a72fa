// The Paste Stack. Items are kept in arrival order (stack_items.n); answers list them in paste order,
// next first: newest first for "lifo" (the default), oldest first for "fifo". Positions in stackTake,
// stackMove and stackRemove index that list. A copy joining while collecting is appended, so in "fifo"
// the positions the page holds stay right; in "lifo" the new item takes position 0.
#include "stack.h"

#include <algorithm>

#include "capture.h"
#include "params.h"
#include "settings.h"
#include "state.h"

namespace qm::host_side::stack {

namespace {

// Older items fall off beyond this, so a stack left collecting cannot grow without end.
constexpr std::int64_t kMaxItems = 1000;

// One `stack_items` row. `n` is its arrival number: it orders the list, and every delete here
// targets a row by it rather than by position.
struct Item {
  std::int64_t n;
  std::string text;
  std::string type;
};

// Any stored value other than "fifo" counts as "lifo", including a missing one.
Result<bool> is_fifo(Store& store) {
  auto order = settings::get(store, "pasteStackOrder");
  if (!order) return std::unexpected(order.error());
  return *order == "fifo";
}

// Items in paste order.
Result<std::vector<Item>> items(Store& store) {
  auto fifo = is_fifo(store);
  if (!fifo) return std::unexpected(fifo.error());
  std::vector<Item> list;
  // Sorting by `n` ascending for "fifo" and descending for "lifo" yields paste order directly, so
  // index 0 is always the next item. For example, arrivals n = 1, 2, 3 list as 3, 2, 1 under
  // "lifo".
  auto read = store.each(*fifo ? "SELECT n, text, type FROM stack_items ORDER BY n ASC"
                               : "SELECT n, text, type FROM stack_items ORDER BY n DESC",
                         {}, [&](const Row& row) { list.push_back({row.integer(0), row.text(1), row.text(2)}); });
  if (!read) return std::unexpected(read.error());
  return list;
}

// Builds the answer that several handlers share. Items go out without `n`, so the page can refer
// to them only by their position in this list.
Result<Json> view(Store& store) {
  auto on = collecting(store);
  if (!on) return std::unexpected(on.error());
  auto fifo = is_fifo(store);
  if (!fifo) return std::unexpected(fifo.error());
  auto list = items(store);
  if (!list) return std::unexpected(list.error());
  Json out = Json::array();
  for (const auto& item : *list) out.push_back({{"text", item.text}, {"type", item.type}});
  return Json{{"collecting", *on}, {"order", *fifo ? "fifo" : "lifo"}, {"items", std::move(out)}};
}

// Each handler that alters the stack sends its "stackChanged" push through here before answering.
// The answer passes through unchanged.
Result<Json> changed(Context& context, Json answer) {
  context.writer.push("stackChanged");
  return answer;
}

// Only bounds the value by kMaxItems; each caller checks it against the current list size itself.
Result<std::int64_t> position(const Json& params, std::string_view key) {
  return params::whole(params, key, 0, kMaxItems);
}

// Takes the item at `at` off the stack; nothing when there is none.
Result<std::optional<Item>> take(Context& context, std::int64_t at) {
  auto list = items(context.store);
  if (!list) return std::unexpected(list.error());
  // An out-of-range index gives an empty optional rather than an error, so handle_stack_next on an
  // empty stack answers null.
  if (at < 0 || at >= static_cast<std::int64_t>(list->size())) return std::optional<Item>();
  Item item = (*list)[static_cast<std::size_t>(at)];
  // Deletes by the row's `n`, so the row removed is exactly the one just read at that position.
  if (auto gone = context.store.exec("DELETE FROM stack_items WHERE n = ?", {item.n}); !gone)
    return std::unexpected(gone.error());
  // Reached only after the delete succeeded.
  capture::handed_out(context, item.text);
  return std::optional<Item>(std::move(item));
}

}  // namespace

Result<bool> collecting(Store& store) {
  auto on = state::get(store, "stackCollecting", false);
  if (!on) return std::unexpected(on.error());
  // Comparing with JSON true makes any other stored value, a string or number included, read as
  // not collecting.
  return *on == true;
}

Result<void> append(Store& store, std::string_view text, std::string_view type) {
  // A failed insert is returned as it is, and no trimming is done.
  if (auto added = store.exec("INSERT INTO stack_items (text, type) VALUES (?, ?)", {text, type}); !added) return added;
  // Trims after every insert, dropping rows whose `n` lies kMaxItems or more below the newest. For
  // example, with the newest n at 1500, every row with n ≤ 500 goes, leaving at most kMaxItems
  // rows.
  return store.exec("DELETE FROM stack_items WHERE n <= (SELECT max(n) FROM stack_items) - ?", {kMaxItems});
}

Result<Json> handle_stack(Context& context, const Json&) { return view(context.store); }

Result<Json> handle_stack_collect(Context& context, const Json& params) {
  auto on = params::flag(params, "on");
  if (!on) return std::unexpected(on.error());
  // The flag is stored before the view is built, so the answer already shows the new state.
  if (auto put = state::put(context.store, "stackCollecting", *on); !put) return std::unexpected(put.error());
  auto answer = view(context.store);
  if (!answer) return answer;
  return changed(context, std::move(*answer));
}

Result<Json> handle_stack_clear(Context& context, const Json&) {
  if (auto gone = context.store.exec("DELETE FROM stack_items"); !gone) return std::unexpected(gone.error());
  auto answer = view(context.store);
  if (!answer) return answer;
  return changed(context, std::move(*answer));
}

Result<Json> handle_stack_next(Context& context, const Json&) {
  auto item = take(context, 0);
  if (!item) return std::unexpected(item.error());
  // When nothing was taken, the answer is null and no "stackChanged" is pushed.
  if (!*item) return nullptr;
  std::int64_t left = 0;
  // Counted after the take, so `left` excludes the item just handed out.
  auto read = context.store.each("SELECT count(*) FROM stack_items", {}, [&](const Row& row) { left = row.integer(0); });
  if (!read) return std::unexpected(read.error());
  return changed(context, Json{{"text", (*item)->text}, {"left", left}});
}

Result<Json> handle_stack_take(Context& context, const Json& params) {
  auto at = position(params, "position");
  if (!at) return std::unexpected(at.error());
  auto item = take(context, *at);
  if (!item) return std::unexpected(item.error());
  if (!*item) return nullptr;
  return changed(context, Json{{"text", (*item)->text}});
}

Result<Json> handle_stack_move(Context& context, const Json& params) {
  auto from = position(params, "from");
  if (!from) return std::unexpected(from.error());
  auto to = position(params, "to");
  if (!to) return std::unexpected(to.error());
  auto list = items(context.store);
  if (!list) return std::unexpected(list.error());
  const auto size = static_cast<std::int64_t>(list->size());
  // A position past the end answers null, with no error and no push; handle_stack_remove fails in
  // the same case.
  if (*from >= size || *to >= size) return nullptr;
  // A move to the same position returns the unchanged view without a push.
  if (*from == *to) return view(context.store);
  auto fifo = is_fifo(context.store);
  if (!fifo) return std::unexpected(fifo.error());
  Item moving = (*list)[static_cast<std::size_t>(*from)];
  // Erases first and then inserts at `to` in the shortened list. For example, A,B,C,D moved from 0
  // to 2 gives B,C,A,D.
  list->erase(list->begin() + *from);
  list->insert(list->begin() + *to, std::move(moving));
  // Written back in arrival order, which is paste order reversed for "lifo".
  if (!*fifo) std::ranges::reverse(*list);
  // Replaces every row inside one transaction: it deletes all rows and reinserts them in arrival
  // order. The database assigns the new `n` values in insertion order, so the next read returns
  // the list in its new order.
  auto done = context.store.transaction([&]() -> Result<void> {
    if (auto gone = context.store.exec("DELETE FROM stack_items"); !gone) return gone;
    for (const auto& item : *list)
      if (auto added = context.store.exec("INSERT INTO stack_items (text, type) VALUES (?, ?)",
                                          {std::string_view(item.text), std::string_view(item.type)});
          !added)
        return added;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  auto answer = view(context.store);
  if (!answer) return answer;
  return changed(context, std::move(*answer));
}

Result<Json> handle_stack_remove(Context& context, const Json& params) {
  auto at = position(params, "position");
  if (!at) return std::unexpected(at.error());
  auto list = items(context.store);
  if (!list) return std::unexpected(list.error());
  // Unlike take and move, a position past the end is reported as an error here.
  if (*at >= static_cast<std::int64_t>(list->size())) return fail("There is no item at that position of the stack.");
  auto gone = context.store.exec("DELETE FROM stack_items WHERE n = ?", {(*list)[static_cast<std::size_t>(*at)].n});
  if (!gone) return std::unexpected(gone.error());
  // Answers null rather than the new view; the "stackChanged" push announces the change.
  return changed(context, nullptr);
}

}  // namespace qm::host_side::stack
