// Signatures made at run time by Debian's minisign, checked by ours: the good case and each way a
// signature, its trusted comment or its file can be wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>

#include "support/fixtures.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"

namespace morvane::updater {
namespace {

using morvane::testing::base64_of;
using morvane::testing::file_text;
using morvane::testing::MinisignKey;
using morvane::testing::TempDir;

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}


class MinisignCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!morvane::testing::have_minisign()) return;
        dir_ = new TempDir();
        ours_ = new MinisignKey(MinisignKey::make(dir_->path(), "ours"));
        other_ = new MinisignKey(MinisignKey::make(dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete ours_;
        delete other_;
        delete dir_;
        ours_ = other_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (ours_ == nullptr) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
        auto key = parse_public_key(ours_->public_base64());
        ASSERT_TRUE(key) << key.error();
        key_ = *key;
    }

    // A file of `bytes` signed by `signer` with `comment`; answers the signature file's path.
    std::filesystem::path signed_file(std::string_view name, std::string_view bytes, const MinisignKey& signer,
                                      std::string_view comment, bool legacy = false) {
        const auto path = dir_->path() / name;
        write(path, bytes);
        signer.sign(path, comment, legacy);
        return path.string() + ".minisig";
    }

    // Our full check of a file's bytes against a signature file's Base64.
    std::expected<void, std::string> check(std::string_view bytes, const std::string& signature_base64) {
        auto sig = parse_signature(signature_base64);
        if (!sig) return std::unexpected(sig.error());
        if (auto c = verify_trusted_comment(*sig, key_); !c) return c;
        return verify_bytes_signature(bytes, *sig, key_);
    }

    static inline TempDir* dir_ = nullptr;
    static inline MinisignKey* ours_ = nullptr;
    static inline MinisignKey* other_ = nullptr;
    PublicKey key_;
};

TEST_F(MinisignCheck, SignatureTable) {
    const std::string bytes = morvane::testing::noise_bytes(5000);
    const std::string comment = "morvane 1.0.6 linux-x86_64 morvane-1.0.6-linux-x86_64.tar.gz";
    const std::string good = file_text(signed_file("a.tar.gz", bytes, *ours_, comment));
    const std::string by_other = file_text(signed_file("b.tar.gz", bytes, *other_, comment));
    const std::string legacy = file_text(signed_file("c.tar.gz", bytes, *ours_, comment, true));

    auto replace_line = [](std::string text, size_t index, std::string_view line) {
        size_t start = 0;
        for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
        return text.replace(start, text.find('\n', start) - start, line);
    };
    std::string flipped_file = bytes;
    flipped_file[4321] = static_cast<char>(flipped_file[4321] ^ 0x01);
    std::string crlf;
    for (char c : good) {
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    const std::string global_line = good.substr(good.rfind('\n', good.size() - 2) + 1);
    std::string flipped_global = global_line;
    flipped_global[3] = flipped_global[3] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string file;
        std::string signature;  ///< Base64 of the signature file
        std::optional<std::string> error;  ///< the start of the refusal; none: accepted
    };
    const Case cases[] = {
        {"good", bytes, base64_of(good), std::nullopt},
        {"good with CR LF line ends", bytes, base64_of(crlf), std::nullopt},
        {"flipped byte in the file", flipped_file, base64_of(good), "the update file does not match its signature"},
        {"one byte more", bytes + "x", base64_of(good), "the update file does not match its signature"},
        {"other key", bytes, base64_of(by_other), "the update is signed with another key (key id "},
        {"altered trusted comment", bytes,
         base64_of(replace_line(good, 2, "trusted comment: morvane 1.0.7 linux-x86_64 morvane-1.0.6-linux-x86_64.tar.gz")),
         "the update's trusted comment does not match its signature"},
        {"flipped byte in the global signature", bytes,
         base64_of(good.substr(0, good.size() - global_line.size()) + flipped_global),
         "the update's trusted comment does not match its signature"},
        {"legacy signature", bytes, base64_of(legacy), "invalid update signature: legacy"},
        {"not Base64", bytes, "%%%%" + base64_of(good), "invalid update signature: not Base64"},
        {"Base64 with a line break", bytes, base64_of(good).insert(40, "\n"), "invalid update signature: not Base64"},
        {"Base64 cut short", bytes, base64_of(good).substr(0, 101), "invalid update signature: not Base64"},
        {"empty", bytes, "", "invalid update signature: not Base64"},
        {"three lines", bytes, base64_of(good.substr(0, good.size() - global_line.size())),
         "invalid update signature: a minisign signature has four lines"},
        {"a fifth line", bytes, base64_of(good + "more\n"), "invalid update signature: a minisign signature has four lines"},
        {"no untrusted comment", bytes, base64_of(replace_line(good, 0, "comment: x")),
         "invalid update signature: the first line is not an untrusted comment"},
        {"no trusted comment prefix", bytes, base64_of(replace_line(good, 2, "morvane 1.0.6 linux-x86_64 a")),
         "invalid update signature: the third line is not a trusted comment"},
        {"short signature line", bytes, base64_of(replace_line(good, 1, "RUSZb6rNCNvp8Q==")),
         "invalid update signature: the signature line is not a minisign signature"},
        {"short global signature", bytes, base64_of(replace_line(good, 3, "AAAA")),
         "invalid update signature: the global signature line is not a signature"},
        {"control character in the trusted comment", bytes,
         base64_of(replace_line(good, 2, std::string("trusted comment: morvane\x1b[2J"))),
         "invalid update signature: the trusted comment holds a control character"},
    };
    for (const Case& c : cases) {
        auto result = check(c.file, c.signature);
        if (!c.error) {
            EXPECT_TRUE(result) << c.name << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_TRUE(result.error().starts_with(*c.error)) << c.name << ": " << result.error();
        }
    }
    auto sig = parse_signature(base64_of(good));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->trusted_comment, comment);
}

TEST_F(MinisignCheck, StreamsAFileAcrossManyReads) {
    const std::string bytes = morvane::testing::noise_bytes((size_t{3} << 20) + 17);
    const auto sig_path = signed_file("big.tar.gz", bytes, *ours_, "morvane 1.0.6 linux-x86_64 big.tar.gz");
    auto sig = parse_signature(base64_of(file_text(sig_path)));
    ASSERT_TRUE(sig) << sig.error();
    const auto path = dir_->path() / "big.tar.gz";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    EXPECT_TRUE(verify_file_signature(fd, *sig, key_));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 100) << "the position is the caller's";
    // A change past the first megabyte is found too.
    const char changed = static_cast<char>(bytes[(size_t{2} << 20) + 5] ^ 0x80);
    ASSERT_EQ(::pwrite(fd, &changed, 1, (off_t{2} << 20) + 5), 1);
    auto bad = verify_file_signature(fd, *sig, key_);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the update file does not match its signature");
    ::close(fd);
}

TEST_F(MinisignCheck, PublicKeyText) {
    const std::string pub = file_text(ours_->public_file);
    EXPECT_EQ(ours_->public_base64().size(), 152u);
    // The key id minisign writes in the comment is the one we read.
    auto key = parse_public_key(base64_of(pub));
    ASSERT_TRUE(key);
    EXPECT_NE(pub.find(key_id_text(key->key_id)), std::string::npos) << pub;

    const std::string key_line = pub.substr(pub.find('\n') + 1);
    for (const std::string& bad : {std::string("not base64!"), base64_of(key_line), base64_of(pub + "extra\n"),
                                   base64_of("untrusted comment: x\nRWQ=\n"), std::string()}) {
        auto k = parse_public_key(bad);
        ASSERT_FALSE(k) << bad;
        EXPECT_TRUE(k.error().starts_with("invalid update key: ")) << k.error();
    }
}

}  // namespace
}  // namespace morvane::updater
