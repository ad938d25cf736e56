// SHA-256 through OpenSSL's EVP interface, fed from one fixed 256 KiB buffer in 64 KiB pieces so
// memory does not depend on the file's size.
#include "models/verify.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "models/system_text.hpp"

namespace morvane::models {
namespace {

constexpr size_t kReadBytes = 256 * 1024;
// A full buffer is hashed as four pieces. The piece size does not affect the digest, since SHA-256
// depends only on the byte sequence.
constexpr size_t kHashPiece = 64 * 1024;

// Owns one descriptor and closes it on every way out of sha256_file_hex, the early failures
// included. A failed open leaves a negative value, which is not closed.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The characters with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

// Each round tries the whole table at both ends and another round follows whenever something was
// cut, so mixed runs such as tab, no-break space, tab disappear completely. The table holds no
// empty entry, so every cut shortens the text and the loop ends; a text of white space alone comes
// back empty.
std::string_view trim_white_space(std::string_view text) {
    for (bool again = true; again;) {
        again = false;
        for (auto w : kWhiteSpace) {
            if (text.starts_with(w)) {
                text.remove_prefix(w.size());
                again = true;
            }
            if (text.ends_with(w)) {
                text.remove_suffix(w.size());
                again = true;
            }
        }
    }
    return text;
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected("cannot open file for verification: " + system_text(errno));
    // The kernel may read ahead further for a file read front to back.
    (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("failed reading file for verification: cannot start SHA-256"));

    std::vector<unsigned char> buffer(kReadBytes);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal that interrupts the read before any data arrives is no failure, so the same
            // read is tried again.
            if (errno == EINTR) continue;
            return std::unexpected("failed reading file for verification: " + system_text(errno));
        }
        if (got == 0) break;
        for (size_t at = 0; at < static_cast<size_t>(got); at += kHashPiece) {
            // A read may return less than the buffer holds. For 100000 bytes the pieces are 65536
            // and 34464, and stale bytes after them are never hashed.
            const size_t n = std::min(kHashPiece, static_cast<size_t>(got) - at);
            EVP_DigestUpdate(ctx.get(), buffer.data() + at, n);
        }
    }

    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first, so 0xAF becomes "af"; 32 bytes give the 64 digits
        // reserved above.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

std::string normalize_sha256(std::string_view expected) {
    std::string out(trim_white_space(expected));
    // Only ASCII capitals change, independent of the locale. Other characters stay, so a malformed
    // digest fails the comparison and shows up in its message.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::expected<void, std::string> verify_sha256(const std::optional<std::string>& expected, std::string_view computed) {
    if (!expected) return {};
    const std::string wanted = normalize_sha256(*expected);
    // Only the expected side is normalised, so `computed` must already be lowercase, as
    // sha256_file_hex produces it.
    if (wanted.empty() || wanted == computed) return {};
    return std::unexpected("SHA-256 verification failed (expected " + wanted + ", got " + std::string(computed) + ")");
}

}  // namespace morvane::models
