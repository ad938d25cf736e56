// Byte sources: bounds of every read, and the buffered file source returning exactly what the
// memory source returns for the same bytes, across buffer boundaries and for large reads.
#include "imaging/exif/byte_source.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace morvane::imaging::exif {
namespace {

using Bytes = std::vector<uint8_t>;

// Puts the given bytes in data.bin inside a fresh directory of its own and removes that directory
// on destruction, so the object has to outlive the reads made through path(). If the directory
// cannot be made, both paths stay empty.
class ScratchFile {
public:
    explicit ScratchFile(const Bytes& bytes) {
        // mkdtemp needs the six trailing X characters and overwrites them in place with the chosen
        // name, hence a mutable string.
        std::string pattern = ::testing::TempDir() + "exif-source-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        path_ = dir_ / "data.bin";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a test opens it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~ScratchFile() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

Bytes pattern_bytes(size_t n) {
    Bytes b(n);
    // The second term shifts the pattern by one in each following block of 256 bytes: b[0] is 0
    // but b[256] is 1. Without it the bytes would repeat every 256, and a read misplaced by that
    // distance would still match.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + (i >> 8)) & 0xFF);
    return b;
}

// Holds both kinds of source to the same rules through the base class. The source needs at least 4
// bytes, since size - 4 would wrap below that.
void expect_bounds(ByteSource& source) {
    const uint64_t size = source.size();
    uint8_t four[4] = {};
    // Ends exactly at the last byte; the next read starts one byte later and must fail as a whole.
    EXPECT_TRUE(source.read(size - 4, four));
    EXPECT_FALSE(source.read(size - 3, four));
    EXPECT_FALSE(source.read(size, four));
    // The wrapped sum would be 2, which a plain "end <= size" check would accept.
    EXPECT_FALSE(source.read(UINT64_MAX - 1, four));  // offset + length would wrap
    // An empty read is allowed at the very end, where offset equals size, but not one byte past
    // it.
    EXPECT_TRUE(source.read(size, std::span<uint8_t>()));
    EXPECT_FALSE(source.read(size + 1, std::span<uint8_t>()));
}

TEST(ExifByteSource, MemoryBounds) {
    const Bytes data = pattern_bytes(100);
    MemorySource source(data);
    EXPECT_EQ(source.size(), 100u);
    // Same address, so the vector has to outlive the source.
    EXPECT_EQ(source.bytes().data(), data.data());  // no copy
    expect_bounds(source);
    uint8_t out[3];
    ASSERT_TRUE(source.read(50, out));
    EXPECT_EQ(out[0], data[50]);
    EXPECT_EQ(out[2], data[52]);
}

TEST(ExifByteSource, FileMatchesMemoryForRandomReads) {
    // More than three buffers long, so one fill cannot serve the whole file.
    const Bytes data = pattern_bytes(3 * FileSource::kBufferBytes + 777);
    ScratchFile file(data);
    auto source = FileSource::open(file.path());
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->size(), data.size());
    expect_bounds(*source);

    // A fixed seed gives the same sequence of reads on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Mostly small reads, some straddling the buffer's end, some larger than the buffer.
        const size_t length = i % 10 == 0 ? rng() % (2 * FileSource::kBufferBytes) : rng() % 64;
        // The + 1 lets a read end exactly at the last byte. The length stays below two buffers and
        // the data exceeds three, so the subtraction cannot wrap.
        const uint64_t offset = rng() % (data.size() - length + 1);
        Bytes out(length, 0);
        ASSERT_TRUE(source->read(offset, out)) << offset << "+" << length;
        ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)))
            << offset << "+" << length;
    }
}

TEST(ExifByteSource, SmallForwardReadsShareOneBufferFill) {
    const Bytes data = pattern_bytes(100000);
    ScratchFile file(data);
    auto source = FileSource::open(file.path());
    ASSERT_TRUE(source.has_value());
    uint8_t header[12];
    // These reads lie wholly within the first buffer's worth of the file, so the first one fills
    // the buffer and the rest are served from it.
    for (uint64_t at = 0; at + sizeof header <= FileSource::kBufferBytes; at += 100) ASSERT_TRUE(source->read(at, header));
    EXPECT_EQ(source->read_calls(), 1u);
    // One byte more than the buffer can hold, the smallest size that has to go around it.
    Bytes big(FileSource::kBufferBytes + 1);
    ASSERT_TRUE(source->read(50000, big));  // bypasses the buffer
    EXPECT_EQ(source->read_calls(), 2u);
    // Succeeding without a new call shows that the large read left the buffer's contents in place.
    ASSERT_TRUE(source->read(100, header));  // still buffered
    EXPECT_EQ(source->read_calls(), 2u);
}

TEST(ExifByteSource, MovedSourceKeepsReading) {
    const Bytes data = pattern_bytes(500);
    ScratchFile file(data);
    auto opened = FileSource::open(file.path());
    ASSERT_TRUE(opened.has_value());
    FileSource moved = std::move(*opened);
    uint8_t out[2];
    // Reads the last two bytes, so the size must have moved along with the file.
    ASSERT_TRUE(moved.read(498, out));
    EXPECT_EQ(out[1], data[499]);
    // Reading from the old object is deliberate: it must fail instead of sharing the file with its
    // new owner.
    EXPECT_FALSE(opened->read(0, out));  // the moved-from source holds nothing
}

TEST(ExifByteSource, OpenFailuresAreValues) {
    const auto missing = FileSource::open(::testing::TempDir() + "no-such-dir-for-exif/none.jpg");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
    // A negative descriptor is reported as an error value too, without an exception.
    EXPECT_FALSE(FileSource::borrow(-1).has_value());
}

// expect_bounds() cannot be used here because size - 4 would wrap. With size 0, offset 0 is
// already the end: one byte fails, an empty read succeeds.
TEST(ExifByteSource, EmptyFile) {
    ScratchFile file(Bytes{});
    auto source = FileSource::open(file.path());
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->size(), 0u);
    uint8_t one[1];
    EXPECT_FALSE(source->read(0, one));
    EXPECT_TRUE(source->read(0, std::span<uint8_t>()));
}

}  // namespace
}  // namespace morvane::imaging::exif
