// Debian's minisign as the tests' independent signer: key pairs and signatures made at run time,
// handed over as the Base64 texts the build's key and the manifest carry.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::testing {

inline std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

inline bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string base64_of(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

/// A key pair made by `minisign -G` (no password) in `dir`.
struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;

    static MinisignKey make(const std::filesystem::path& dir, std::string_view name) {
        MinisignKey k{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key")};
        const std::string command = "minisign -G -f -W -p " + shell_quote(k.public_file.string()) + " -s " +
                                    shell_quote(k.secret_file.string()) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign -G failed");
        return k;
    }

    /// The public-key file as the build's setting holds it: Base64 of the whole file.
    std::string public_base64() const { return base64_of(file_text(public_file)); }

    /// Signs `file` with `trusted_comment` (prehashed, or the legacy form) and answers the
    /// signature file's Base64, as the manifest's `signature` holds it.
    std::string sign(const std::filesystem::path& file, std::string_view trusted_comment, bool legacy = false) const {
        const auto sig = std::filesystem::path(file.string() + ".minisig");
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                    shell_quote(secret_file.string()) + " -x " + shell_quote(sig.string()) + " -t " +
                                    shell_quote(trusted_comment) + " -m " + shell_quote(file.string()) +
                                    " >/dev/null 2>&1 </dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign -S failed");
        return base64_of(file_text(sig));
    }
};

}  // namespace morvane::testing
