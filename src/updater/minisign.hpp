// minisign public keys and signatures, checked with libsodium. Only prehashed signatures ("ED":
// Ed25519 over the BLAKE2b-512 digest of the file) are taken, so a file of any size is checked
// in one streamed pass; the legacy form ("Ed", over the whole file held at once) is refused. The
// trusted comment is covered by the global signature, so a release's identity written there
// (name, version, platform, archive name) cannot be changed without the signing key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvane::updater {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};  ///< over the BLAKE2b-512 digest of the file
    std::string trusted_comment;                ///< the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};  ///< over signature + trusted comment
};

/// The build's key: the Base64 text of a minisign public-key file (an "untrusted comment:" line,
/// then the Base64 of "Ed", the key id and the Ed25519 key). Failure: "invalid update key: " + why.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

/// The manifest's `signature`: the Base64 text of a minisign signature file (untrusted comment,
/// signature, trusted comment, global signature lines). Refuses malformed text and the legacy
/// algorithm; failure: "invalid update signature: " + why.
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);

/// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<unsigned char, 8>& id);

/// Checks the key id and the global signature over the trusted comment.
std::expected<void, std::string> verify_trusted_comment(const Signature& signature, const PublicKey& key);

/// What a release's trusted comment must read: "morvane <version> linux-x86_64 <archive name>".
std::string expected_trusted_comment(std::string_view version, std::string_view archive_name);

/// Streams the BLAKE2b-512 digest of the file behind `fd` (read from offset 0 with pread, so the
/// descriptor's position is left alone) and checks the signature over it. Also checks the key id.
/// Failure: "the update file does not match its signature", or the read error.
std::expected<void, std::string> verify_file_signature(int fd, const Signature& signature, const PublicKey& key);

/// The same check over bytes in memory (tests and small files).
std::expected<void, std::string> verify_bytes_signature(std::string_view bytes, const Signature& signature,
                                                        const PublicKey& key);

}  // namespace morvane::updater
