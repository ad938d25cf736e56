// Reading the presets document through the shared document reader.
#include "art/raw_presets.hpp"

#include "json/document_reader.hpp"

namespace morvane::art {

std::expected<std::vector<RawArtPreset>, std::string> parse_art_presets(std::string_view bytes) {
    return json::read_document<std::vector<RawArtPreset>>(bytes);
}

}  // namespace morvane::art
