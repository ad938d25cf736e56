// Orientation lookup across every container: the value table, wrong types, truncation at every
// length, damaged directories, and the file source agreeing with the memory source.
#include "imaging/exif/orientation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "exif_builders.hpp"

namespace morvane::imaging {
namespace {

using namespace exif::test;

struct OrientationCase {
    const char* name;
    std::optional<uint32_t> stored;  ///< empty: no orientation tag
    uint16_t type;                   ///< TIFF type of the tag
    uint16_t expected;
};

const OrientationCase kCases[] = {
    {"1", 1, 3, 1},       {"2", 2, 3, 2},       {"3", 3, 3, 3},       {"4", 4, 3, 4},
    {"5", 5, 3, 5},       {"6", 6, 3, 6},       {"7", 7, 3, 7},       {"8", 8, 3, 8},
    {"zero", 0, 3, 1},    {"nine", 9, 3, 1},    {"max", 65535, 3, 1}, {"absent", std::nullopt, 3, 1},
    {"long6", 6, 4, 6},   {"long8", 8, 4, 8},   {"long_huge", 0x10006, 4, 1},
    {"byte6", 6, 1, 1},   {"sshort6", 6, 8, 1}, {"undefined6", 6, 7, 1},
};

TEST(ExifOrientationTable, EveryContainerByteOrderAndValue) {
    for (Container c : kAllContainers) {
        for (bool big : {false, true}) {
            for (const auto& tc : kCases) {
                const Bytes file = wrap(c, make_orientation_tiff(big, tc.stored, tc.type));
                EXPECT_EQ(read_exif_orientation(file), tc.expected)
                    << container_name(c) << (big ? " MM " : " II ") << tc.name;
            }
        }
    }
}

TEST(ExifOrientationTable, UnknownOrEmptyInputsGiveOne) {
    const Bytes block = make_orientation_tiff(false, 6);
    EXPECT_EQ(read_exif_orientation(std::span<const uint8_t>()), 1);
    EXPECT_EQ(read_exif_orientation(Bytes{0xFF, 0xD8}), 1);
    Bytes gif{'G', 'I', 'F', '8', '9', 'a'};
    gif.insert(gif.end(), block.begin(), block.end());
    EXPECT_EQ(read_exif_orientation(gif), 1);
    Bytes big_tiff = block;  // BigTIFF magic 43: not a classic TIFF structure
    big_tiff[2] = 43;
    EXPECT_EQ(read_exif_orientation(big_tiff), 1);
    // A block that is not a TIFF structure inside a valid JPEG.
    EXPECT_EQ(read_exif_orientation(wrap_jpeg(Bytes{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0})), 1);
}

TEST(ExifOrientationTable, OnlyThePrimaryDirectoryCounts) {
    // Orientation in IFD1 (the thumbnail) and in the Exif IFD is not the image's.
    Writer w(false);
    w.text("II").u16(42).u32(8);
    const size_t link = write_ifd(w, {long_field(false, 0x8769, {0})});
    const uint32_t ifd1 = static_cast<uint32_t>(w.size());
    w.put_u32_at(link, ifd1);
    write_ifd(w, {short_field(false, 0x0112, {6})});
    const uint32_t exif_ifd = static_cast<uint32_t>(w.size());
    write_ifd(w, {short_field(false, 0x0112, {8})});
    w.put_u32_at(8 + 2 + 8, exif_ifd);
    EXPECT_EQ(read_exif_orientation(wrap_jpeg(w.data())), 1);
}

TEST(ExifOrientationTable, FirstOrientationEntryWins) {
    const Bytes block = make_tiff(true, {short_field(true, 0x0112, {3}), short_field(true, 0x0112, {6})});
    EXPECT_EQ(read_exif_orientation(wrap_png(block)), 3);
}

TEST(ExifOrientationDamage, TruncatedAtEveryLengthNeverCrashes) {
    for (Container c : kAllContainers) {
        for (bool big : {false, true}) {
            const Bytes file = wrap(c, make_orientation_tiff(big, 6));
            ASSERT_EQ(read_exif_orientation(file), 6) << container_name(c);
            for (size_t cut = 0; cut < file.size(); ++cut) {
                const uint16_t got = read_exif_orientation(std::span<const uint8_t>(file.data(), cut));
                EXPECT_TRUE(got == 1 || got == 6) << container_name(c) << " cut " << cut << " gave " << got;
            }
        }
    }
}

TEST(ExifOrientationDamage, TruncatedBlockInsideAnIntactContainer) {
    // The container's lengths are consistent, but the TIFF structure inside is cut short.
    const Bytes block = make_orientation_tiff(false, 6);
    for (Container c : kAllContainers) {
        for (size_t cut = 0; cut < block.size(); ++cut) {
            const Bytes file = wrap(c, Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut)));
            const uint16_t got = read_exif_orientation(file);
            EXPECT_TRUE(got == 1 || got == 6) << container_name(c) << " block cut " << cut;
            // IFD0 at 8: count (2), three 12-byte entries reach past the orientation entry's value.
            if (cut >= 8 + 2 + 3 * 12) {
                EXPECT_EQ(got, 6) << container_name(c) << " block cut " << cut;
            }
        }
    }
}

TEST(ExifOrientationDamage, RandomByteCorruptionStaysInRange) {
    std::mt19937 rng(1234);
    for (Container c : kAllContainers) {
        const Bytes original = wrap(c, make_orientation_tiff(true, 5));
        for (int round = 0; round < 3000; ++round) {
            Bytes file = original;
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) file[rng() % file.size()] = static_cast<uint8_t>(rng());
            const uint16_t got = read_exif_orientation(file);
            EXPECT_TRUE(got >= 1 && got <= 8) << container_name(c) << " round " << round;
        }
    }
}

TEST(ExifOrientationDamage, SelfLinkedDirectoryStillAnswers) {
    Bytes block = make_tiff(false, {short_field(false, 0x0112, {7})}, 8);  // next IFD = IFD0 itself
    for (Container c : kAllContainers) EXPECT_EQ(read_exif_orientation(wrap(c, block)), 7) << container_name(c);
}

TEST(ExifOrientationDamage, HugeCountsAreNotTakenAtFaceValue) {
    // A SHORT orientation with 2^31 components: the data is 4 GiB (not inline), so its value field
    // is an offset far outside the block. A 32-bit size would wrap to 0 and read it as inline 6.
    Field huge = short_field(false, 0x0112, {6});
    huge.count = 0x80000000u;
    EXPECT_EQ(read_exif_orientation(wrap_jpeg(make_tiff(false, {huge}))), 1);

    // A directory declaring 65535 entries in a small block: the entries that are there still count.
    Bytes block = make_tiff(true, {short_field(true, 0x0112, {8})});
    block[8] = 0xFF;
    block[9] = 0xFF;
    EXPECT_EQ(read_exif_orientation(wrap_png(block)), 8);
}

TEST(ExifOrientationDamage, ExifAfterStartOfScanIsNotSeen) {
    Writer w;
    w.u8(0xFF).u8(0xD8);
    jpeg_segment(w, 0xE0, {'J', 'F', 'I', 'F', 0});
    w.u8(0xFF).u8(0xDA).u16(8).bytes({1, 1, 0, 0, 0x3F, 0});
    jpeg_segment(w, 0xE1, exif_payload(make_orientation_tiff(false, 6)));
    w.u8(0xFF).u8(0xD9);
    EXPECT_EQ(read_exif_orientation(w.data()), 1);
}

// --- file source --------------------------------------------------------------------------

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "exif-orientation-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
        const auto p = path_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(ExifOrientationFile, FileSourceAgreesWithMemory) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    int n = 0;
    for (Container c : kAllContainers) {
        for (const auto& tc : kCases) {
            const Bytes file = wrap(c, make_orientation_tiff(n % 2 == 0, tc.stored, tc.type));
            // Whole files, and a few truncations of each.
            for (size_t cut : {file.size(), file.size() / 2, file.size() - 1, size_t{20}}) {
                const Bytes bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(cut, file.size())));
                const auto path = dir.write("f" + std::to_string(n++), bytes);
                auto source = exif::FileSource::open(path);
                ASSERT_TRUE(source.has_value()) << source.error();
                EXPECT_EQ(read_exif_orientation(*source), read_exif_orientation(bytes))
                    << container_name(c) << " " << tc.name << " cut " << cut;
            }
        }
    }
}

TEST(ExifOrientationFile, HeaderWalkUsesFewReads) {
    // EXIF near the start of a large JPEG: one buffered read serves the whole walk.
    Bytes file = wrap_jpeg(make_orientation_tiff(false, 8));
    file.resize(file.size() + 500000, 0x55);
    ScratchDir dir;
    auto source = exif::FileSource::open(dir.write("big.jpg", file));
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(read_exif_orientation(*source), 8);
    EXPECT_LE(source->read_calls(), 2u);
}

TEST(ExifOrientationFile, BorrowedDescriptorStaysOpen) {
    ScratchDir dir;
    const auto path = dir.write("o.webp", wrap_webp(make_orientation_tiff(true, 3), true));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        auto source = exif::FileSource::borrow(fd);
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(read_exif_orientation(*source), 3);
    }
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

}  // namespace
}  // namespace morvane::imaging
