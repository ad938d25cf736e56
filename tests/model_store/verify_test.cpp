// File digests and their comparison with the catalog's text; the Content-Range readers.
#include <gtest/gtest.h>

#include "download_fixture.hpp"
#include "models/download.hpp"
#include "models/verify.hpp"

namespace morvane::models::testing {
namespace {

TEST(ModelVerification, DigestsWholeFilesOfAnySize) {
    TempDir dir;
    // Empty, one short read, and sizes around the 256 KiB buffer and the 64 KiB hashing pieces.
    for (const size_t size : {size_t{0}, size_t{3}, size_t{65536}, size_t{262144}, size_t{262145}, size_t{700001}}) {
        SCOPED_TRACE(size);
        const std::string bytes = size == 3 ? std::string("abc") : pattern_bytes(size);
        write_file(dir / "f", bytes);
        auto digest = sha256_file_hex(dir / "f");
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, sha256_hex(bytes));
    }
    write_file(dir / "f", "");
    // The known SHA-256 values of empty input and "abc" check the result without the helper, which
    // might share a mistake with the code under test.
    EXPECT_EQ(*sha256_file_hex(dir / "f"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    write_file(dir / "f", "abc");
    EXPECT_EQ(*sha256_file_hex(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ModelVerification, UnreadableFilesAreReported) {
    TempDir dir;
    auto missing = sha256_file_hex(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot open file for verification: No such file or directory (os error 2)");
    // Opening a directory for reading succeeds on Linux and the first read fails, so this reaches
    // the second message and not the one for opening.
    auto directory = sha256_file_hex(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "failed reading file for verification: Is a directory (os error 21)");
}

TEST(ModelVerification, ExpectedDigestsAreTrimmedAndLowered) {
    const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = computed;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& expected : {computed, upper, computed + "\n", "  " + upper + "\t\r\n", "\u00A0" + computed}) {
        EXPECT_TRUE(verify_sha256(expected, computed)) << expected;
    }
    // Nothing to compare with: accepted unverified (the download refuses such entries itself).
    for (const std::optional<std::string>& expected : {std::optional<std::string>(), std::optional<std::string>(""),
                                                       std::optional<std::string>(" \n ")})
        EXPECT_TRUE(verify_sha256(expected, computed));
}

TEST(ModelVerification, MismatchesShowBothDigests) {
    const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // The catalog's text as given, and the form in which the error shows it: trimmed and lowered,
    // but otherwise unaltered.
    struct Case {
        std::string expected;
        std::string shown;
    };
    // The whole text has to match. One digit too few or one too many fails, even though the rest
    // agrees.
    const Case cases[] = {
        {computed.substr(0, 63), computed.substr(0, 63)},
        {" " + computed.substr(0, 63) + "G\n", computed.substr(0, 63) + "g"},
        {computed + "0", computed + "0"},
        {"BA7816BF-", "ba7816bf-"},
    };
    for (const auto& c : cases) {
        auto verified = verify_sha256(c.expected, computed);
        ASSERT_FALSE(verified) << c.expected;
        EXPECT_EQ(verified.error(), "SHA-256 verification failed (expected " + c.shown + ", got " + computed + ")");
    }
}

TEST(ContentRange, CompleteLength) {
    // The total is read after the last slash, so "a/b/9" gives 9 and the range before it is not
    // checked. Blanks round the number and a single plus are accepted. UINT64_MAX still fits, one
    // more gives none instead of wrapping to 0, and a total of 0 counts as unknown.
    const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
        {"bytes 1000-16074286/16074287", 16074287},
        {"bytes 0-0/ 5 ", 5},
        {"bytes 0-0/+7", 7},
        {"a/b/9", 9},
        {"bytes 0-0/18446744073709551615", UINT64_MAX},
        {"bytes 0-0/18446744073709551616", std::nullopt},
        {"bytes 0-0/*", std::nullopt},
        {"bytes 0-0/0", std::nullopt},
        {"bytes 0-0/-1", std::nullopt},
        {"bytes 0-0/1 2", std::nullopt},
        {"bytes 0-0/", std::nullopt},
        {"bytes 0-0", std::nullopt},
        {"bytes 0-0/++1", std::nullopt},
    };
    for (const auto& [value, total] : cases) EXPECT_EQ(parse_content_range_total(value), total) << value;
}

TEST(ContentRange, FirstByte) {
    // The unit is matched in either case and must be followed by a blank. The total is not needed,
    // so "bytes 1000-" gives 1000. A start that is absent or too large for 64 bits gives none,
    // which keeps it apart from a real start at 0.
    const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
        {"bytes 1000-1999/2000", 1000},
        {" Bytes  0-1/2", 0},
        {"bytes 1000-", 1000},
        {"bytes */2000", std::nullopt},
        {"bytes=1000-1999/2000", std::nullopt},
        {"bytes1000-1999/2000", std::nullopt},
        {"items 1000-1999/2000", std::nullopt},
        {"bytes -5/10", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
    };
    for (const auto& [value, first] : cases) EXPECT_EQ(parse_content_range_start(value), first) << value;
}

}  // namespace
}  // namespace morvane::models::testing
