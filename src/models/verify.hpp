// Model file verification: the SHA-256 digest of a file and its comparison with the catalog's.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::models {

/// The SHA-256 digest of the whole file as 64 lowercase hexadecimal digits, read in one pass
/// through a 256 KiB buffer. Failures: "cannot open file for verification: " or "failed reading
/// file for verification: " + the system's message.
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

/// Compares the catalog's digest with a computed one. None, or a blank text, passes (nothing to
/// verify); otherwise the expected text, trimmed of white space and with A-Z lowered, must equal
/// `computed` exactly, else "SHA-256 verification failed (expected <normalised>, got <computed>)".
std::expected<void, std::string> verify_sha256(const std::optional<std::string>& expected, std::string_view computed);

/// The expected text as verify_sha256 compares it: trimmed, A-Z lowered.
std::string normalize_sha256(std::string_view expected);

}  // namespace morvane::models
