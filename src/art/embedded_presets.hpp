// The presets document built into the program (resources/art-presets.json); its definition is
// generated at configure time from that file as a byte array.
#pragma once

#include <string_view>

namespace morvane::art {

/// The document's bytes, exactly as in the file (UTF-8, CRLF line ends); valid for the whole run.
std::string_view embedded_art_presets_document();

}  // namespace morvane::art
