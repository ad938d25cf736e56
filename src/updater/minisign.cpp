// minisign formats: https://jedisct1.github.io/minisign/ describes the four-line signature file.
#include "updater/minisign.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace morvane::updater {
namespace {

// Parses minisign keys and signatures and checks Ed25519 signatures with libsodium. The parsers
// undo an outer Base64 layer, split the text into lines and cut fixed-size fields out of the inner
// Base64. File and byte checks compare the key id, compute a 64-byte BLAKE2b digest and verify the
// signature over that digest, not over the content. The trusted comment has its own signature and
// its own function, so a caller that relies on the comment must call that as well. Large files are
// hashed while a second thread reads ahead.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Blocks of the streamed read: small enough to stay in the cache between the copy and the hash.
constexpr size_t kBlockBytes = size_t{256} << 10;
// The blocks form a ring, so at most 4 x 256 KiB = 1 MiB is read ahead of the hash.
constexpr size_t kBlocks = 4;

// Called at the start of each verify function; call_once lets concurrent callers wait for the
// first and makes later calls cheap.
void init_sodium() {
    // sodium_init picks the fastest BLAKE2b and Ed25519 code for this processor.
    static std::once_flag once;
    // Below 0 only when no system randomness exists, which signature checks do not use.
    std::call_once(once, [] {
        if (sodium_init() < 0) return;
    });
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Room for the whole groups of four plus a partial one: 56 characters give 14 * 3 + 3 = 45
    // bytes, enough for the 42 of a key. The resize below cuts it to the decoded length.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // With no characters to ignore, a space or line break stops the decoder. Because `end` is
    // requested, stopping early is not an error by itself, so the comparison with the end of the
    // text is what refuses trailing characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Lines at "\n" (a "\r" before it dropped); a final line end is optional, nothing may follow it.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so the decoded string must outlive them. "a\r\nb\n" gives "a"
    // and "b", while "a\n\n" gives "a" and an empty line, which then fails the callers' line
    // counts.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool has_control(std::string_view text) {
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // and count as control characters.
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

// Copies N bytes without looking at the length of `bytes`; the parsers check the decoded size
// before they call it.
template <size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

std::expected<void, std::string> check_key_id(const Signature& signature, const PublicKey& key) {
    // Gives a mismatched key its own message. A matching id proves nothing by itself; the
    // signature check that follows decides.
    if (signature.key_id != key.key_id)
        return std::unexpected("the update is signed with another key (key id " + key_id_text(signature.key_id) +
                               ", this build trusts " + key_id_text(key.key_id) + ")");
    return {};
}

std::expected<void, std::string> check_digest(const unsigned char* digest, const Signature& signature,
                                              const PublicKey& key) {
    // The digest must be exactly crypto_generichash_BYTES_MAX (64) bytes, as both callers make it.
    if (crypto_sign_verify_detached(signature.signature.data(), digest, crypto_generichash_BYTES_MAX, key.key.data()) != 0)
        return std::unexpected(std::string("the update file does not match its signature"));
    return {};
}


std::string read_failure(int error) { return "cannot read the update file: " + std::generic_category().message(error); }

// pread until `size` bytes or the end; answers the count, or the error.
std::expected<size_t, int> read_block(int fd, unsigned char* out, size_t size, off_t at) {
    // pread may return less than asked, so it is repeated. A count below `size` therefore means
    // the end of the file: 600 KiB comes as 256, 256 and 88 KiB, then 0.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, out + got, size - got, at + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Feeds the whole file to `state`. The digest is the cost: a reader thread fills the next blocks
// while this one hashes, so the copies out of the page cache are off the critical path; a small
// file (or no thread to be had) is read in line.
std::expected<void, std::string> digest_file(int fd, crypto_generichash_state& state) {
    struct stat st {};
    // Above 1 MiB the reader thread is used; a file of exactly 1 MiB, or one whose fstat fails, is
    // read in line.
    const bool big = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > 4 * kBlockBytes;
    std::array<std::unique_ptr<unsigned char[]>, kBlocks> blocks;
    for (auto& b : blocks) b = std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes);
    if (!big) {
        for (off_t at = 0;;) {
            auto n = read_block(fd, blocks[0].get(), kBlockBytes, at);
            if (!n) return std::unexpected(read_failure(n.error()));
            if (*n == 0) return {};
            crypto_generichash_update(&state, blocks[0].get(), *n);
            at += static_cast<off_t>(*n);
        }
    }
    std::mutex mutex;
    std::condition_variable changed;
    // The mutex guards sizes, both counters, done and error. Block contents are used outside it,
    // since the counters say whose turn a block is: from `consumed` up to `produced` they belong
    // to the hashing side, the rest to the reader.
    std::array<size_t, kBlocks> sizes{};
    // These only grow; their difference is the number of filled blocks, 0 to 4, and the slot is
    // the counter modulo 4, so the sixth block (counter 5) goes into slot 1.
    uint64_t produced = 0, consumed = 0;
    bool done = false;
    int error = 0;
    std::thread reader;
    try {
        reader = std::thread([&] {
            for (off_t at = 0;;) {
                size_t slot;
                {
                    std::unique_lock lock(mutex);
                    // Waits while all four blocks are filled, since the next slot would still hold
                    // data that is not hashed.
                    changed.wait(lock, [&] { return produced - consumed < kBlocks; });
                    slot = produced % kBlocks;
                }
                // Read without the lock, so that hashing can go on meanwhile.
                auto n = read_block(fd, blocks[slot].get(), kBlockBytes, at);
                std::lock_guard lock(mutex);
                // End of file and a read error both finish the reader; `error` tells them apart.
                // Blocks produced earlier are still hashed before the other side stops.
                if (!n || *n == 0) {
                    error = n ? 0 : n.error();
                    done = true;
                    changed.notify_all();
                    return;
                }
                sizes[slot] = *n;
                ++produced;
                at += static_cast<off_t>(*n);
                changed.notify_all();
            }
        });
    } catch (const std::system_error&) {
        // No thread: the same work in line.
        for (off_t at = 0;;) {
            auto n = read_block(fd, blocks[0].get(), kBlockBytes, at);
            if (!n) return std::unexpected(read_failure(n.error()));
            if (*n == 0) return {};
            crypto_generichash_update(&state, blocks[0].get(), *n);
            at += static_cast<off_t>(*n);
        }
    }
    for (;;) {
        size_t slot, size;
        {
            std::unique_lock lock(mutex);
            // `done` alone does not end the loop, because filled blocks may remain when the reader
            // finishes.
            changed.wait(lock, [&] { return done || consumed < produced; });
            if (consumed == produced) break;  // done, and everything read was hashed
            slot = consumed % kBlocks;
            size = sizes[slot];
        }
        crypto_generichash_update(&state, blocks[slot].get(), size);
        std::lock_guard lock(mutex);
        // Counted only after the hash is done with the block; any earlier, the reader could
        // overwrite it during the update.
        ++consumed;
        changed.notify_all();
    }
    // The reader uses this function's locals by reference, so it has to end before they go, and
    // destroying a joinable std::thread would terminate the program. After the join `error` can be
    // read without the lock.
    reader.join();
    if (error != 0) return std::unexpected(read_failure(error));
    return {};
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The bytes 01 02 03 04 05 06 07 08 therefore print as "0807060504030201".
    std::string out;
    // minisign prints the id as a little-endian 64-bit number.
    for (size_t i = id.size(); i-- > 0;) {
        out.push_back(kHex[id[i] >> 4]);
        out.push_back(kHex[id[i] & 15]);
    }
    return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    auto fail = [](std::string_view why) { return std::unexpected("invalid update key: " + std::string(why)); };
    auto file = base64_decode(base64_file);
    if (!file) return fail("not Base64");
    const auto lines = split_lines(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("not a minisign public-key file");
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the offsets 2 and 10 below
    // follow.
    if (!raw || raw->size() != 42) return fail("the key line is not a minisign public key");
    if (raw->compare(0, 2, "Ed") != 0) return fail("not an Ed25519 key");
    PublicKey key;
    copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
    auto fail = [](std::string_view why) { return std::unexpected("invalid update signature: " + std::string(why)); };
    auto file = base64_decode(base64_file);
    if (!file) return fail("not Base64");
    const auto lines = split_lines(*file);
    if (lines.size() != 4) return fail("a minisign signature has four lines");
    if (!lines[0].starts_with(kUntrusted)) return fail("the first line is not an untrusted comment");
    auto raw = base64_decode(lines[1]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!raw || raw->size() != 74) return fail("the signature line is not a minisign signature");
    // The two marks differ only in case: "Ed" signs the file itself, "ED" its BLAKE2b digest, the
    // only form check_digest can verify. In a public key "Ed" is the expected mark.
    if (raw->compare(0, 2, "Ed") == 0)
        return fail("legacy (non-prehashed) signatures are refused; sign with a current minisign");
    if (raw->compare(0, 2, "ED") != 0) return fail("unknown signature algorithm");
    if (!lines[2].starts_with(kTrusted)) return fail("the third line is not a trusted comment");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return fail("the global signature line is not a signature");
    Signature sig;
    copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
    // Kept without its "trusted comment: " prefix, since the global signature covers only the text
    // after it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    if (has_control(sig.trusted_comment)) return fail("the trusted comment holds a control character");
    copy_into(sig.global_signature, *global);
    return sig;
}

std::expected<void, std::string> verify_trusted_comment(const Signature& signature, const PublicKey& key) {
    init_sodium();
    if (auto id = check_key_id(signature, key); !id) return id;
    // The signed message is the 64 signature bytes followed by the comment, so a 40-character
    // comment makes 104 bytes. This ties the comment to one file signature: a comment taken from
    // another signature fails here.
    std::string message(signature.signature.begin(), signature.signature.end());
    message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the update's trusted comment does not match its signature"));
    return {};
}

std::string expected_trusted_comment(std::string_view version, std::string_view archive_name) {
    // Version "1.2.3" and archive "a.tar.gz" give "morvane 1.2.3 linux-x86_64 a.tar.gz", with
    // single spaces and no line end.
    return "morvane " + std::string(version) + " linux-x86_64 " + std::string(archive_name);
}

// Reads from the start of the file with pread, so the descriptor's own offset neither matters nor
// moves. The trusted comment is not checked here.
std::expected<void, std::string> verify_file_signature(int fd, const Signature& signature, const PublicKey& key) {
    init_sodium();
    if (auto id = check_key_id(signature, key); !id) return id;
    crypto_generichash_state state;
    // No key and the full 64-byte length; other parameters would give a different digest and no
    // signature would match.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto hashed = digest_file(fd, state);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return check_digest(digest, signature, key);
}

std::expected<void, std::string> verify_bytes_signature(std::string_view bytes, const Signature& signature,
                                                        const PublicKey& key) {
    init_sodium();
    if (auto id = check_key_id(signature, key); !id) return id;
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // The one-call form of the streamed hash above: the same bytes give the same digest.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    return check_digest(digest, signature, key);
}

}  // namespace morvane::updater
