// Redacted copies of picture clips: boxes painted opaque black on a copy, which goes on the clipboard.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "base/rgba.h"
#include "link/commands.h"
#include "tools/ocr.h"

namespace qm::redact {

using ocr::Area;

// The margin every box grows by on each side.
float redaction_pad(uint32_t width, uint32_t height);
// Paints the boxes, each grown by the pad and cut at the edges; bad boxes cover nothing.
void paint_areas(RgbaPicture& picture, const std::vector<Area>& areas);
// Reads the PNG, paints, puts the copy on the clipboard; the stored file is never written.
Result<void> redact_picture_job(const app::App& app, const std::string& path, const std::vector<Area>& areas);

// Command redact_picture {id, areas}: null once the copy is on the clipboard.
Result<Json> redact_picture_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::redact
