// The system's message for a failed file or process call, as the model texts quote it.
#pragma once

#include <string>
#include <system_error>

namespace morvane::models {

/// "<message> (os error N)" for an errno value.
inline std::string system_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

inline std::string system_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace morvane::models
