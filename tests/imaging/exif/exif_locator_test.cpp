// Finding the EXIF block in each container: the exact bytes returned, the marker/chunk/box rules
// that decide what is seen, and damaged structures that must yield nothing.
#include "imaging/exif/exif_locator.hpp"

#include <gtest/gtest.h>

#include "exif_builders.hpp"

namespace morvane::imaging::exif {
namespace {

using namespace test;

Bytes sample_block(bool big = false) { return make_orientation_tiff(big, 6); }

TEST(ExifLocator, EachEmbeddedContainerGivesTheBlockExactly) {
    const Bytes block = sample_block(true);
    for (Container c : {Container::Jpeg, Container::Png, Container::Webp, Container::Heif}) {
        const auto found = find_exif_block(wrap(c, block));
        ASSERT_TRUE(found.has_value()) << container_name(c);
        EXPECT_EQ(*found, block) << container_name(c);
    }
}

TEST(ExifLocator, TiffFileIsLocatedInPlaceAndNotCopied) {
    const Bytes file = sample_block();
    MemorySource source(file);
    EXPECT_EQ(locate_exif(source), (ExifLocation{ExifContainer::Tiff, 0, file.size()}));
    EXPECT_FALSE(find_exif_block(file).has_value());
}

TEST(ExifLocator, LocationPointsInsideTheSource) {
    const Bytes block = sample_block();
    const Bytes file = wrap_jpeg(block);
    MemorySource source(file);
    const auto where = locate_exif(source);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->container, ExifContainer::Jpeg);
    EXPECT_EQ(where->length, block.size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(where->offset),
                    file.begin() + static_cast<std::ptrdiff_t>(where->offset + where->length)),
              block);
}

// --- JPEG ---------------------------------------------------------------------------------

TEST(ExifLocatorJpeg, SkipsFillBytesStandaloneMarkersAndOtherApp1) {
    const Bytes block = sample_block();
    Writer w;
    w.u8(0xFF).u8(0xD8);
    w.u8(0xFF).u8(0xFF).u8(0xFF).u8(0xD0);  // fill bytes, then a restart marker without length
    w.u8(0xFF).u8(0x01);                    // TEM, no length
    jpeg_segment(w, 0xE1, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0});  // XMP-like APP1
    jpeg_segment(w, 0xE1, {'E', 'x', 'i', 'f', 0, 0});  // signature only: no block, keep looking
    w.u8(0xFF).u8(0xFF);
    jpeg_segment(w, 0xE1, exif_payload(block));
    w.bytes(jpeg_scan_tail());
    EXPECT_EQ(find_exif_block(w.data()), block);
}

TEST(ExifLocatorJpeg, StructuresThatYieldNothing) {
    const Bytes app1 = [] { Writer w; jpeg_segment(w, 0xE1, exif_payload(sample_block())); return w.take(); }();
    struct Case {
        const char* name;
        Bytes file;
    };
    auto jpeg = [](std::initializer_list<Bytes> parts) {
        Bytes out{0xFF, 0xD8};
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes overlong = app1;
    overlong[2] = 0xFF;  // segment length beyond the data
    Bytes short_length = app1;
    short_length[2] = 0;
    short_length[3] = 1;  // a length below 2
    const Case cases[] = {
        {"after end of image", jpeg({{0xFF, 0xD9}, app1})},
        {"after start of scan", jpeg({jpeg_scan_tail(), app1})},
        {"not a marker", jpeg({{0x00, 0xE1, 0x00, 0x04}, app1})},
        {"fill to the end", jpeg({Bytes(40, 0xFF)})},
        {"length past the end", jpeg({overlong})},
        {"length below two", jpeg({short_length})},
        {"exif in APP2", [&] { Bytes a = app1; a[1] = 0xE2; return jpeg({a}); }()},
        {"lower-case signature", [&] { Bytes a = app1; a[4] = 'e'; return jpeg({a}); }()},
    };
    for (const Case& c : cases) EXPECT_FALSE(find_exif_block(c.file).has_value()) << c.name;
}

// --- PNG ----------------------------------------------------------------------------------

TEST(ExifLocatorPng, ChunkRules) {
    const Bytes block = sample_block();
    auto png = [](std::initializer_list<std::pair<std::string_view, Bytes>> chunks) {
        Writer w;
        w.bytes(png_signature());
        for (const auto& [type, data] : chunks) png_chunk(w, type, data);
        return w.take();
    };
    // eXIf after the image data is still before IEND.
    EXPECT_EQ(find_exif_block(png({{"IHDR", png_ihdr()}, {"IDAT", Bytes(9, 1)}, {"eXIf", block}, {"IEND", {}}})),
              block);
    // The first eXIf wins, even an empty one.
    EXPECT_EQ(find_exif_block(png({{"IHDR", png_ihdr()}, {"eXIf", {}}, {"eXIf", block}})), Bytes{});
    // Nothing after IEND, nothing without eXIf.
    EXPECT_FALSE(find_exif_block(png({{"IHDR", png_ihdr()}, {"IEND", {}}, {"eXIf", block}})).has_value());
    EXPECT_FALSE(find_exif_block(png({{"IHDR", png_ihdr()}, {"IDAT", Bytes(9, 1)}, {"IEND", {}}})).has_value());
    // A chunk whose length runs past the end stops the walk.
    Bytes cut = png({{"IHDR", png_ihdr()}, {"tEXt", Bytes(30, 'a')}, {"eXIf", block}});
    cut[8 + 25 + 2] = 0xF0;  // a byte of the tEXt length
    EXPECT_FALSE(find_exif_block(cut).has_value());
}

// --- WebP ---------------------------------------------------------------------------------

TEST(ExifLocatorWebp, ChunkRules) {
    const Bytes block = sample_block(true);
    EXPECT_EQ(find_exif_block(wrap_webp(block, false)), block);
    EXPECT_EQ(find_exif_block(wrap_webp(block, true)), block);  // leading "Exif\0\0" dropped

    // An odd-sized block is found too (its own pad byte is not part of it).
    Bytes odd = block;
    odd.push_back(0x77);
    EXPECT_EQ(find_exif_block(wrap_webp(odd)), odd);

    // Another RIFF form, and an EXIF chunk whose size runs past the end.
    Bytes avi = wrap_webp(block);
    std::copy_n("AVI ", 4, avi.begin() + 8);
    EXPECT_FALSE(find_exif_block(avi).has_value());
    Bytes overlong = wrap_webp(block);
    const size_t exif_at = overlong.size() - block.size() - 8;
    ASSERT_EQ(std::string(overlong.begin() + static_cast<std::ptrdiff_t>(exif_at),
                          overlong.begin() + static_cast<std::ptrdiff_t>(exif_at + 4)),
              "EXIF");
    overlong[exif_at + 4] = static_cast<uint8_t>(block.size() + 1);
    EXPECT_FALSE(find_exif_block(overlong).has_value());
}

// --- HEIF ---------------------------------------------------------------------------------

TEST(ExifLocatorHeif, BoxAndItemLayouts) {
    const Bytes block = sample_block(true);
    struct Case {
        const char* name;
        HeifLayout layout;
    };
    auto with = [](auto change) {
        HeifLayout l;
        change(l);
        return l;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"iinf v1, infe v3", with([](HeifLayout& l) { l.iinf_version = 1; l.infe_version = 3; })},
        {"iloc v0", with([](HeifLayout& l) { l.iloc_version = 0; })},
        {"iloc v2, 32-bit ids", with([](HeifLayout& l) { l.iloc_version = 2; l.exif_item_id = 70000; l.infe_version = 3; })},
        {"64-bit offsets and lengths", with([](HeifLayout& l) { l.offset_size = 8; l.length_size = 8; })},
        {"base offset and index", with([](HeifLayout& l) { l.base_offset_size = 4; l.index_size = 4; })},
        {"base offset only", with([](HeifLayout& l) { l.base_offset_size = 8; l.offset_size = 0; })},
        {"two contiguous extents", with([](HeifLayout& l) { l.exif_extents = 2; })},
        {"signature after header offset", with([](HeifLayout& l) { l.item_prefix = {'E', 'x', 'i', 'f', 0, 0}; })},
        {"other prefix skipped", with([](HeifLayout& l) { l.item_prefix = {1, 2, 3}; })},
        {"iloc before iinf", with([](HeifLayout& l) { l.iloc_before_iinf = true; })},
        {"meta with 64-bit size", with([](HeifLayout& l) { l.meta_largesize = true; })},
        {"meta last, size 0", with([](HeifLayout& l) { l.mdat_before_meta = true; })},
    };
    for (const Case& c : cases) {
        const auto found = find_exif_block(wrap_heif(block, c.layout));
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(*found, block) << c.name;
    }
    // A writer that put "Exif\0\0" before the TIFF header but left the header offset at 0.
    EXPECT_EQ(find_exif_block(wrap_heif(exif_payload(block))), block);
}

TEST(ExifLocatorHeif, ItemsThatCannotBeReadInPlace) {
    const Bytes block = sample_block();
    auto with = [](auto change) {
        HeifLayout l;
        change(l);
        return l;
    };
    const HeifLayout layouts[] = {
        with([](HeifLayout& l) { l.construction_method = 1; }),  // data in idat, not the file
        with([](HeifLayout& l) { l.exif_extents = 2; l.gap_between_extents = true; }),
        with([](HeifLayout& l) { l.infe_version = 1; }),         // no item type in infe v1
        with([](HeifLayout& l) { l.offset_size = 3; }),          // not a valid field size
    };
    for (const HeifLayout& l : layouts) EXPECT_FALSE(find_exif_block(wrap_heif(block, l)).has_value());

    // Header offset larger than the item.
    Bytes file = wrap_heif(block);
    const size_t item_at = file.size() - block.size() - 4;
    file[item_at] = 0x7F;
    EXPECT_FALSE(find_exif_block(file).has_value());
}

TEST(ExifLocatorHeif, ExtentOutsideTheFileYieldsNothing) {
    const Bytes block = sample_block();
    Bytes file = wrap_heif(block);
    // Drop the end of mdat: the Exif extent now runs past the end of the file.
    file.erase(file.end() - 5, file.end());
    EXPECT_FALSE(find_exif_block(file).has_value());
}

// --- limits -------------------------------------------------------------------------------

TEST(ExifLocatorLimits, BlocksAboveSixteenMebibytesAreIgnored) {
    Bytes block = sample_block();
    block.resize(kMaxExifBlockBytes, 0);
    const auto at_limit = find_exif_block(wrap_png(block));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->size(), kMaxExifBlockBytes);
    block.push_back(0);
    EXPECT_FALSE(find_exif_block(wrap_png(block)).has_value());
}

TEST(ExifLocatorLimits, ManyTinyStepsEnd) {
    // A JPEG of nothing but restart markers, and an ISO file of nothing but empty boxes.
    Bytes jpeg{0xFF, 0xD8};
    for (int i = 0; i < 200000; ++i) jpeg.insert(jpeg.end(), {0xFF, 0xD0});
    EXPECT_FALSE(find_exif_block(jpeg).has_value());
    Writer heif;
    box(heif, "ftyp", Writer().text("heic").u32(0).take());
    for (int i = 0; i < 20000; ++i) box(heif, "free", {});
    box(heif, "meta", Writer().bytes(full_box_head(0)).take());
    EXPECT_FALSE(find_exif_block(heif.data()).has_value());
}

}  // namespace
}  // namespace morvane::imaging::exif
