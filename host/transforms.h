// Text transforms: one table of titles for the Transform panel and for capture rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.h"

namespace qm::host_side::transforms {

// The titles in the order the panel lists them.
Json titles();
bool known(std::string_view title);
// The text the transform `title` makes of `text`; nothing when the title is unknown, the transform does
// not apply (a decode of something that is not encoded) or it changes nothing.
std::optional<std::string> apply(std::string_view title, std::string_view text);

Result<Json> handle_transforms(Context& context, const Json& params);
// {id, title}: the clip's text transformed, or null (no such text clip, or nothing changes).
Result<Json> handle_transform(Context& context, const Json& params);

}  // namespace qm::host_side::transforms
