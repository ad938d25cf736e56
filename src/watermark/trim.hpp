// Surrounding Unicode white space removed, the way the settings' texts and paths are compared.
#pragma once

#include <string_view>

#include "imaging/helpers/text_helpers.hpp"

namespace morvane::watermark {

/// From the first to the last non-blank character; white space inside the text is kept.
inline std::string_view trim_white_space(std::string_view text) {
    std::string_view cursor = text;
    auto first = imaging::next_trimmed_line(cursor);
    if (!first) return {};
    std::string_view last = *first;
    while (auto line = imaging::next_trimmed_line(cursor)) last = *line;
    return {first->data(), size_t(last.data() + last.size() - first->data())};
}

}  // namespace morvane::watermark
