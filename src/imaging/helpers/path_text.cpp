// The one NUL test of request paths.
#include "imaging/helpers/path_text.hpp"

namespace morvane::imaging {

std::expected<void, std::string> check_path_text(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kPathHasNul));
    return {};
}

}  // namespace morvane::imaging
