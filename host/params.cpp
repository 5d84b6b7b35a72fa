/*
 * Each reader checks that the params are an object, looks up its key, then checks the value's type
 * and range, and answers a failure sentence that begins with "The" and the key. checked_text holds
 * the text check shared by text, optional_text and texts, and clip_id adds the id shape on top of
 * text. No reader fills in a default: a missing key fails, except in optional_text.
 */
#include "params.h"

#include "clip_text.h"

namespace qm::host_side::params {

namespace {

std::string named(std::string_view key) { return "The " + std::string(key); }

// A negative max_chars means no length bound. A text within the bound is answered as a copy of the
// Json string.
Result<std::string> checked_text(const Json& value, std::string_view key, std::int64_t max_chars) {
  if (!value.is_string()) return fail(named(key) + " must be a text.");
  const auto& text = value.get_ref<const std::string&>();
  if (max_chars >= 0 && count_chars(text) > max_chars)
    return fail(named(key) + " is too long (at most " + std::to_string(max_chars) + " characters).");
  return text;
}

}  // namespace

Result<void> need_object(const Json& params) {
  if (!params.is_object()) return fail("The params must be an object.");
  return {};
}

Result<std::string> text(const Json& params, std::string_view key, std::int64_t max_chars) {
  if (!params.is_object()) return fail("The params must be an object.");
  auto found = params.find(key);
  if (found == params.end()) return fail(named(key) + " is missing.");
  return checked_text(*found, key, max_chars);
}

Result<std::optional<std::string>> optional_text(const Json& params, std::string_view key,
                                                 std::int64_t max_chars) {
  if (!params.is_object()) return fail("The params must be an object.");
  auto found = params.find(key);
  // Absent and null both become an empty optional, but a number or other non-text value still
  // fails.
  if (found == params.end() || found->is_null()) return std::optional<std::string>();
  auto checked = checked_text(*found, key, max_chars);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::string>(std::move(*checked));
}

Result<bool> flag(const Json& params, std::string_view key) {
  if (!params.is_object()) return fail("The params must be an object.");
  auto found = params.find(key);
  // A missing key and a non-boolean value give the same sentence.
  if (found == params.end() || !found->is_boolean()) return fail(named(key) + " must be true or false.");
  return found->get<bool>();
}

Result<std::int64_t> whole(const Json& params, std::string_view key, std::int64_t low, std::int64_t high) {
  if (!params.is_object()) return fail("The params must be an object.");
  auto found = params.find(key);
  const std::string range = " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
  if (found == params.end() || !found->is_number_integer()) {
    // A whole number sent as 3.0 is still whole.
    if (found != params.end() && found->is_number_float()) {
      // Only a float with no fraction inside low..high passes here: 3.0 gives 3, while 2.5
      // truncates to 2, and 2.0 differs from 2.5, so it fails.
      double value = found->get<double>();
      if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value >= static_cast<double>(low) &&
          value <= static_cast<double>(high))
        return static_cast<std::int64_t>(value);
    }
    return fail(named(key) + " must be a whole number" + range + ".");
  }
  // Checked before get<std::int64_t>, which would read an unsigned value above the int64 range as
  // a negative number that could fall inside a low bound.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(high))
    return fail(named(key) + " must be a whole number" + range + ".");
  std::int64_t value = found->get<std::int64_t>();
  // Both ends of the range are inclusive.
  if (value < low || value > high) return fail(named(key) + " must be a whole number" + range + ".");
  return value;
}

Result<std::string> clip_id(const Json& params, std::string_view key) {
  auto id = text(params, key);
  // A missing or non-text id keeps the failure sentence from text.
  if (!id) return id;
  if (!is_clip_id(*id)) return fail(named(key) + " is not a clip id.");
  return id;
}

Result<std::vector<std::string>> texts(const Json& params, std::string_view key, std::size_t max_items,
                                       std::int64_t max_chars) {
  if (!params.is_object()) return fail("The params must be an object.");
  auto found = params.find(key);
  if (found == params.end() || !found->is_array()) return fail(named(key) + " must be a list of texts.");
  // The entry count is checked before any entry is read.
  if (found->size() > max_items)
    return fail(named(key) + " holds too many entries (at most " + std::to_string(max_items) + ").");
  std::vector<std::string> out;
  for (const auto& item : *found) {
    auto checked = checked_text(item, key, max_chars);
    // The failure names the list and its limit rather than the failing entry, replacing
    // checked_text's own sentence.
    if (!checked) return fail("Every entry of " + std::string(key) + " must be a text" +
                              (max_chars >= 0 ? " of at most " + std::to_string(max_chars) + " characters." : "."));
    out.push_back(std::move(*checked));
  }
  return out;
}

}  // namespace qm::host_side::params
