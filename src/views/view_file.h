#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "views/view.h"

// The view file: one JSON object per view (docs/formats/views.md), written
// and read only here.
namespace brenvik::views {

// The directory below a database's directory that holds its view files,
// and the files' suffix.
inline constexpr std::string_view kViewsDir = "views";
inline constexpr std::string_view kViewFileSuffix = ".json";

// The file's text: a two-space indented object.
std::string EncodeViewFile(const View& view);

// The view a file holds. Absent keys leave their field as View sets it.
// Fails with kCorruption for text that is not a JSON object, a field of the
// wrong type, or a view without a name or definition.
common::Result<View> DecodeViewFile(std::string_view text);

}  // namespace brenvik::views
