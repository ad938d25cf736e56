// exif_clean_file on made photos: the skip checks, the choice between rewriting and re-encoding
// per format and option, TIFF and HEIC re-encoding, and the check that refuses to write a file
// still naming a place.
#include "exif_cleaner/clean.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "clean_fixtures.hpp"
#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/rewrite.hpp"
#include "imaging/codecs/tiff_codec.hpp"
#include "imaging/image_loader.hpp"
#include "support/temp_dir.hpp"

namespace {

// Set by a test to make libtiff refuse every encoder this program opens, as when the TIFF writer
// fails; decoders open as usual.
std::atomic<bool> refuse_tiff_encoder{false};

}  // namespace

// Runs exif_clean_file on photos built by the tests and checks the result's fields, the written
// bytes and a second inspection of the output. The function here takes the place of libtiff's own
// of the same name, so a test can make opening a TIFF for writing fail; other calls are handed on
// to the real one. Most tests go through Cleaning: build it from source bytes, adjust its request,
// call run, then reinspect. Where a TIFF or HEIC needs a location, exiftool writes it, and the
// test is skipped without that tool.
extern "C" TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t data, TIFFReadWriteProc read,
                                   TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close,
                                   TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap,
                                   TIFFOpenOptions* options) {
    // A mode that starts with 'w' opens for writing, so reading still works while the flag is set.
    // Null is how libtiff itself reports a failed open.
    if (refuse_tiff_encoder && mode && mode[0] == 'w') return nullptr;
    using Open = decltype(&TIFFClientOpenExt);
    // RTLD_NEXT searches the libraries after this one, so it finds libtiff's function; an ordinary
    // lookup could find this one again and recurse without end. It needs libtiff linked as a
    // shared library. The static local makes the lookup happen once, even when several threads
    // arrive together.
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "TIFFClientOpenExt"));
    return real(name, mode, data, read, write, seek, close, size, map, unmap, options);
}

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using imaging::SourceFormat;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;

// One cleaning in a folder of its own. The folder belongs to the object, so a test reads the
// output while the object is alive.
struct Cleaning {
    TempDir dir;
    ExifCleanRequest request;

    // The wanted output sits beside the source: photo.jpg gives clean-photo.jpg. Overwrite is left
    // as the request has it, so a test that wants replacement sets it, and the output path,
    // itself.
    Cleaning(const Bytes& source, const std::string& name) {
        request.input = (dir / name).string();
        request.output = (dir / ("clean-" + name)).string();
        write_file(request.input, source);
    }
    std::expected<ExifCleanResult, std::string> run() { return exif_clean_file(request); }
    // Inspects the path the result names and not request.output, since the two differ when a
    // changed format brings a new extension. A failed inspection is recorded and gives an empty
    // report, so the caller's remaining checks run on default values instead of reading through an
    // error.
    ExifInspectReport reinspect(const ExifCleanResult& r) {
        auto report = exif_inspect_file(r.output);
        EXPECT_TRUE(report) << report.error();
        return report ? *report : ExifInspectReport{};
    }
};

TEST(ExifCleanFile, SkipsWhatHasNothingToRemove) {
    // A picture our encoder made carries nothing but its JFIF header.
    const Bytes plain = morvane::testing::make_jpeg(morvane::testing::test_pattern(32, 24));
    struct Case {
        const char* what;
        Bytes bytes;
        ExifCleanMode mode;
        HeicWindowsPolicy heic;
        ExifSkipReason reason;
    };
    std::vector<Case> cases = {
        {"clean jpeg, all", plain, ExifCleanMode::All, HeicWindowsPolicy::ConvertToJpeg, ExifSkipReason::AlreadyClean},
        {"camera exif without gps, gps only",
         insert_jpeg_segments(plain, {{0xE1, exif_payload(build_exif([] {
                                           // Phone EXIF with its GPS entries emptied: there is
                                           // metadata to remove, but none that the GPS-only mode
                                           // is after, so the reason is NoGpsFound and not
                                           // AlreadyClean.
                                           ExifSpec s = phone_exif_spec({});
                                           s.gps.clear();
                                           return s;
                                       }()))}}),
         ExifCleanMode::GpsOnly, HeicWindowsPolicy::ConvertToJpeg, ExifSkipReason::NoGpsFound},
    };
    // Left out when libheif has no encoder to make the picture; the other cases still run.
    if (auto heic = morvane::testing::make_heic(morvane::testing::test_pattern(64, 64))) {
        // The report's verdict comes before the HEIC policy.
        cases.push_back({"clean heic, skip policy", *heic, ExifCleanMode::All, HeicWindowsPolicy::Skip,
                         ExifSkipReason::AlreadyClean});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extension says nothing about the format, so it has to be found from the bytes.
        Cleaning cleaning(c.bytes, "photo.img");
        cleaning.request.mode = c.mode;
        cleaning.request.heic_windows_policy = c.heic;
        auto r = cleaning.run();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->skipped);
        EXPECT_EQ(r->skip_reason, c.reason);
        // Nothing is written on a skip, so the result points back at the input, and both sizes are
        // the source's.
        EXPECT_EQ(r->output, cleaning.request.input);
        EXPECT_EQ(r->bytes_in, c.bytes.size());
        EXPECT_EQ(r->bytes_out, c.bytes.size());
        EXPECT_EQ(r->metadata_removed_bytes, 0u);
        EXPECT_TRUE(r->lossless);
        EXPECT_TRUE(r->warnings.empty());
        EXPECT_FALSE(fs::exists(cleaning.request.output));
    }
}

TEST(ExifCleanFile, ReadAndInspectionFailuresPassThrough) {
    TempDir dir;
    ExifCleanRequest request;
    request.input = (dir / "missing.jpg").string();
    request.output = (dir / "out.jpg").string();
    auto r = exif_clean_file(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot read " + request.input + ": No such file or directory");

    // Camera EXIF, then a segment that breaks off in its length: an error, nothing written.
    Writer w;
    w.u8(0xFF).u8(0xD8);
    jpeg_segment(w, 0xE1, exif_payload(camera_exif()));
    // FF DB opens a quantisation table segment, whose length takes two bytes; only the first is
    // there.
    w.u8(0xFF).u8(0xDB).u8(0x00);
    const Bytes broken = w.take();
    write_file(dir / "broken.jpg", broken);
    request.input = (dir / "broken.jpg").string();
    r = exif_clean_file(request);
    ASSERT_FALSE(r);
    // The camera EXIF before the break is whole, so this also shows that finding it is not enough
    // to go on and write.
    EXPECT_FALSE(fs::exists(request.output));
}

TEST(ExifCleanFile, RotatedJpegIsBakedOnlyWhenAskedTo) {
    // Both blocks clean the same rotated photo, so the differences between them come from the
    // orientation policy alone.
    const Bytes source = phone_jpeg(6);
    {
        Cleaning cleaning(source, "photo.jpg");
        cleaning.request.orientation_policy = OrientationPolicy::BakePixels;
        auto r = cleaning.run();
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->lossless);
        EXPECT_EQ(r->warnings, std::vector<std::string>{kWarningOrientationBaked});
        EXPECT_EQ(r->output_format, SourceFormat::Jpeg);
        // The profile of rocket.jpg is wide gamut: kept, with the pixels left in its space.
        EXPECT_TRUE(r->icc_preserved);
        const ExifInspectReport after = cleaning.reinspect(*r);
        EXPECT_EQ(after.orientation, 1);
        EXPECT_FALSE(after.has_removable_all);
        EXPECT_EQ(after.width, 427u);  // turned upright: 640 x 427 stored, orientation 6
        EXPECT_EQ(after.height, 640u);
    }
    {
        Cleaning cleaning(source, "photo.jpg");
        cleaning.request.orientation_policy = OrientationPolicy::KeepMinimalTag;
        auto r = cleaning.run();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->lossless);
        EXPECT_TRUE(r->warnings.empty());
        const Bytes out = read_file(r->output);
        // Equal scans show that the compressed picture was copied over and not decoded and encoded
        // again.
        EXPECT_EQ(jpeg_scan(out), jpeg_scan(source));
        const ExifInspectReport after = cleaning.reinspect(*r);
        // The pixels are not turned here, so the tag has to survive for a viewer to show the photo
        // upright. The next check shows that the small block holding it does not itself count as
        // removable.
        EXPECT_EQ(after.orientation, 6);
        EXPECT_FALSE(after.has_removable_all);
        // The count is the net shrinkage: the orientation block written back is already part of
        // the output's size.
        EXPECT_EQ(r->metadata_removed_bytes, source.size() - out.size());
    }
}

TEST(ExifCleanFile, BakedPngAndWebpAreNotLossless) {
    const Bytes exif = exif_block_with_orientation_and_gps();
    morvane::testing::PngFixture png;
    png.exif = exif;
    morvane::testing::WebpFixture webp;
    webp.exif = exif;
    webp.lossless = false;
    const std::pair<const char*, Bytes> sources[] = {
        {"photo.png", morvane::testing::make_png(morvane::testing::test_pattern(30, 20), png)},
        {"photo.webp", morvane::testing::make_webp(morvane::testing::test_pattern(30, 20), webp)}};
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        Cleaning cleaning(bytes, name);
        cleaning.request.orientation_policy = OrientationPolicy::BakePixels;
        auto r = cleaning.run();
        ASSERT_TRUE(r) << r.error();
        // False for the PNG too, although PNG compression loses nothing: baking turns the pixels
        // and encodes them anew, so the stored picture is no longer the source's.
        EXPECT_FALSE(r->lossless);
        EXPECT_EQ(r->warnings, std::vector<std::string>{kWarningOrientationBaked});
        const ExifInspectReport after = cleaning.reinspect(*r);
        // Stored as 30 x 20; orientation 6 is a quarter turn, so the upright picture is 20 x 30.
        EXPECT_EQ(after.width, 20u);
        EXPECT_EQ(after.height, 30u);
        EXPECT_FALSE(after.has_removable_all);
    }
}

// A one-frame APNG: acTL and fcTL placed after IHDR of an ordinary PNG, whose IDAT is the frame.
Bytes animated_png(const Bytes& exif) {
    morvane::testing::PngFixture options;
    options.exif = exif;
    const Bytes png = morvane::testing::make_png(morvane::testing::test_pattern(24, 16), options);
    // The signature takes 8 bytes, then IHDR takes 12 for its length, type and CRC and 13 for its
    // data: the cut is at byte 33.
    const size_t after_ihdr = 8 + 12 + 13;
    Bytes out(png.begin(), png.begin() + after_ihdr);
    const Bytes actl = {0, 0, 0, 1, 0, 0, 0, 0};
    const Bytes fctl = {0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0};
    EXPECT_TRUE(write_png_chunk(out, "acTL", actl));
    // fcTL has to come before IDAT for the still picture to count as a frame of the animation.
    EXPECT_TRUE(write_png_chunk(out, "fcTL", fctl));
    out.insert(out.end(), png.begin() + after_ihdr, png.end());
    return out;
}

// Looks for the type's letters anywhere in the bytes and does not walk the chunks, so true means
// that they occur, not that the chunk is well formed.
bool has_png_chunk(const Bytes& png, std::string_view type) {
    return std::search(png.begin(), png.end(), type.begin(), type.end()) != png.end();
}

// Animated frames are never baked: under BakePixels a rotated animation is rewritten, keeping its
// frames and the minimal orientation block.
TEST(ExifCleanFile, RotatedAnimationKeepsItsFramesAndOrientation) {
    morvane::testing::AnimatedWebpFixture webp;
    webp.frames = {{morvane::testing::test_pattern(24, 16), 100}, {morvane::testing::test_pattern(24, 16, true), 100}};
    webp.exif = exif_block_with_orientation_and_gps();
    struct Case {
        const char* name;
        Bytes source;
        // Each format proves its frames in its own way: the WebP is decoded and its frames
        // counted, while the PNG must keep both animation chunks and have the same IDAT bytes as
        // its source.
        std::function<void(const Bytes& source, const Bytes& out)> frames_kept;
    };
    const Case cases[] = {
        {"moving.webp", morvane::testing::make_animated_webp(webp),
         [](const Bytes&, const Bytes& out) {
             EXPECT_EQ(morvane::testing::read_animated_webp(out).frames.size(), 2u);
         }},
        {"moving.png", animated_png(exif_block_with_orientation_and_gps()),
         [](const Bytes& source, const Bytes& out) {
             EXPECT_TRUE(has_png_chunk(out, "acTL"));
             EXPECT_TRUE(has_png_chunk(out, "fcTL"));
             EXPECT_EQ(png_idat(out), png_idat(source));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cleaning cleaning(c.source, c.name);
        const auto before = inspect_metadata(c.name, c.source);
        // Tests the fixture first: if the source were not read as both animated and rotated, the
        // checks after cleaning would say nothing about this case.
        ASSERT_TRUE(before && before->is_animated && before->orientation == 6);
        // The policy that would turn a still picture's pixels. The empty warnings and the kept
        // orientation below show that it was not applied.
        cleaning.request.orientation_policy = OrientationPolicy::BakePixels;
        auto r = cleaning.run();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->lossless);
        EXPECT_TRUE(r->orientation_preserved);
        EXPECT_TRUE(r->warnings.empty());
        const ExifInspectReport after = cleaning.reinspect(*r);
        EXPECT_TRUE(after.is_animated);
        EXPECT_EQ(after.orientation, 6);
        EXPECT_FALSE(after.has_gps);
        EXPECT_FALSE(after.has_embedded_thumbnail);
        c.frames_kept(c.source, read_file(r->output));
    }
}

TEST(ExifCleanFile, TiffIsReencodedWithItsProfileWhenKept) {
    const Bytes p3 = display_p3_profile();
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        Cleaning cleaning(rgb_tiff(1, p3), "scan.tiff");
        // The made TIFF has no location, and in GPS-only mode a file without one is skipped and
        // not re-encoded, so exiftool adds it first. GTEST_SKIP returns from the whole test, not
        // just from this round of the loop.
        if (!have_exiftool() || !exiftool_add_gps(cleaning.request.input)) GTEST_SKIP() << "exiftool is needed";
        cleaning.request.mode = ExifCleanMode::GpsOnly;
        cleaning.request.keep_icc = keep;
        auto r = cleaning.run();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->output_format, SourceFormat::Tiff);
        EXPECT_EQ(r->output, (cleaning.dir / "clean-scan.tiff").string());
        EXPECT_FALSE(r->lossless);
        EXPECT_TRUE(r->warnings.empty());
        EXPECT_EQ(r->icc_preserved, keep);
        const Bytes out = read_file(r->output);
        // Reads the profile from the written file, since icc_preserved is only what the result
        // claims.
        EXPECT_EQ(imaging::codecs::tiff_read_icc(out).has_value(), keep);
        const ExifInspectReport after = cleaning.reinspect(*r);
        EXPECT_FALSE(after.has_gps);
        EXPECT_EQ(after.width, 40u);
        EXPECT_EQ(exiftool_gps(r->output), "");
        // Re-encoding can make the file larger, and the sizes are unsigned, so the difference
        // stops at 0: 900 bytes in and 1000 out count as 0 removed and not as a huge wrapped
        // number.
        const uint64_t expected_removed = r->bytes_in > r->bytes_out ? r->bytes_in - r->bytes_out : 0;
        EXPECT_EQ(r->metadata_removed_bytes, expected_removed);
    }
}

// When the TIFF writer fails the pixels go out as PNG, saved as new under the PNG name even when
// the request asks for the source to be replaced, since the format changed.
TEST(ExifCleanFile, TiffWriterFailureFallsBackToPng) {
    struct Case {
        bool overwrite;
        const char* output;
        const char* written;
    };
    // In the second case the output is the source itself. The PNG must still go to scan.png,
    // leaving scan.tiff as it was.
    for (const Case c : {Case{false, "clean-scan.tiff", "clean-scan.png"}, Case{true, "scan.tiff", "scan.png"}}) {
        SCOPED_TRACE(c.output);
        Cleaning cleaning(rgb_tiff(1), "scan.tiff");
        if (!have_exiftool() || !exiftool_add_gps(cleaning.request.input)) GTEST_SKIP() << "exiftool is needed";
        cleaning.request.mode = ExifCleanMode::GpsOnly;
        cleaning.request.overwrite = c.overwrite;
        cleaning.request.output = (cleaning.dir / c.output).string();
        const Bytes before = read_file(cleaning.request.input);
        // The flag is global to the test program, so it is set around this one call and cleared
        // before the ASSERT that follows; an early return with it still set would make TIFF
        // writing fail in later tests.
        refuse_tiff_encoder = true;
        auto r = cleaning.run();
        refuse_tiff_encoder = false;
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->output_format, SourceFormat::Png);
        EXPECT_EQ(r->output, (cleaning.dir / c.written).string());
        EXPECT_FALSE(r->overwritten);
        EXPECT_FALSE(r->lossless);
        EXPECT_EQ(r->warnings, std::vector<std::string>{kWarningTiffFallbackPng});
        EXPECT_EQ(read_file(cleaning.request.input), before);
        EXPECT_FALSE(cleaning.reinspect(*r).has_gps);
        const auto source = imaging::load_image_rgba(before, false);
        const auto written = imaging::load_image_rgba(read_file(r->output), false);
        ASSERT_TRUE(source && written);
        EXPECT_EQ(written->image.width, 40u);
        // Both files are decoded the same way and PNG loses nothing, so the pixels must be equal,
        // not merely close.
        EXPECT_EQ(written->image.pixels, source->image.pixels);
    }
}

TEST(ExifCleanFile, TiffOfSeveralPagesIsRefused) {
    Cleaning cleaning(rgb_tiff(2), "pages.tiff");
    if (!have_exiftool() || !exiftool_add_gps(cleaning.request.input)) GTEST_SKIP() << "exiftool is needed";
    const Bytes before = read_file(cleaning.request.input);
    // The refusal must not depend on the mode. The output path and the source are checked after
    // the loop, so one look covers both runs.
    for (const ExifCleanMode mode : {ExifCleanMode::All, ExifCleanMode::GpsOnly}) {
        cleaning.request.mode = mode;
        auto r = cleaning.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kTiffSeveralPages);
    }
    EXPECT_FALSE(fs::exists(cleaning.request.output));
    EXPECT_EQ(read_file(cleaning.request.input), before);
}

TEST(ExifCleanFile, HeicBecomesJpegOrIsSkipped) {
    auto heic = morvane::testing::make_heic(morvane::testing::test_pattern(64, 48));
    if (!heic) GTEST_SKIP() << "this libheif has no HEVC encoder";
    Cleaning cleaning(*heic, "phone.heic");
    if (!have_exiftool() || !exiftool_add_gps(cleaning.request.input)) GTEST_SKIP() << "exiftool is needed";
    cleaning.request.output = cleaning.request.input;
    cleaning.request.overwrite = true;  // a changed format is saved as new all the same

    // The file has a location by now, so the reason for skipping is the policy and not
    // AlreadyClean. This run comes first because it leaves the source in place for the conversion
    // below.
    cleaning.request.heic_windows_policy = HeicWindowsPolicy::Skip;
    auto skipped = cleaning.run();
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_TRUE(skipped->skipped);
    EXPECT_EQ(skipped->skip_reason, ExifSkipReason::HeicWriteUnsupportedOnWindows);
    EXPECT_EQ(skipped->output_format, SourceFormat::Heic);

    cleaning.request.heic_windows_policy = HeicWindowsPolicy::ConvertToJpeg;
    const Bytes before = read_file(cleaning.request.input);
    auto r = cleaning.run();
    ASSERT_TRUE(r) << r.error();
    // phone.heic was asked for, and the JPEG takes phone.jpg beside it.
    EXPECT_EQ(r->output, (cleaning.dir / "phone.jpg").string());
    EXPECT_FALSE(r->overwritten);
    EXPECT_EQ(r->source_format, SourceFormat::Heic);
    EXPECT_EQ(r->output_format, SourceFormat::Jpeg);
    EXPECT_FALSE(r->lossless);
    EXPECT_EQ(r->warnings, std::vector<std::string>{kWarningHeicConvertedToJpeg});
    EXPECT_EQ(read_file(cleaning.request.input), before);
    const ExifInspectReport after = cleaning.reinspect(*r);
    // The format found on inspection comes from the file's content, so this shows more than a
    // changed extension.
    EXPECT_EQ(after.format, SourceFormat::Jpeg);
    EXPECT_FALSE(after.has_removable_all);
    EXPECT_EQ(exiftool_gps(r->output), "");
}

TEST(ExifCleanFile, KeepIccOffDecodesToSrgb) {
    // rocket.jpg's wide-gamut profile: baked without it, the pixels are converted to sRGB, so the
    // result shows as the source does without any profile.
    Cleaning keep(phone_jpeg(6), "photo.jpg");
    // Baking sends the pixels through a decode and a new encode, which is where they can be
    // converted out of the profile's colour space.
    keep.request.orientation_policy = OrientationPolicy::BakePixels;
    Cleaning drop(phone_jpeg(6), "photo.jpg");
    drop.request.orientation_policy = OrientationPolicy::BakePixels;
    drop.request.keep_icc = false;
    auto kept = keep.run();
    auto dropped = drop.run();
    ASSERT_TRUE(kept && dropped);
    EXPECT_TRUE(kept->icc_preserved);
    EXPECT_FALSE(dropped->icc_preserved);
    auto srgb = imaging::load_image_rgba(read_file(dropped->output), false);
    auto source = imaging::load_image_rgba(phone_jpeg(6), false);
    ASSERT_TRUE(srgb && source);
    // Equal sizes alone do not show that the photo was turned: 640 x 427 and 427 x 640 hold the
    // same number of bytes. The difference summed below would grow large if one of the two were
    // not.
    ASSERT_EQ(srgb->image.pixels.size(), source->image.pixels.size());
    // Same picture within JPEG's loss, not the raw wide-gamut numbers.
    double diff = 0;
    for (size_t i = 0; i < srgb->image.pixels.size(); ++i) diff += std::abs(int(srgb->image.pixels[i]) - int(source->image.pixels[i]));
    // The mean difference per channel byte, on a scale of 0 to 255. At 427 x 640 with four
    // channels there are 1,093,120 bytes, so the sum has to stay under 3,279,360.
    EXPECT_LT(diff / double(srgb->image.pixels.size()), 3.0);
}

// Each source keeps GPS somewhere that a simple pass over the metadata could overlook. Two
// outcomes are accepted in either mode: a written file in which no location is found, or a refusal
// with kLocationStillPresent and no file at all. A new hiding place needs only an entry in the
// holes table.
TEST(ExifCleanFile, NeverWritesAFileThatStillNamesAPlace) {
    const Bytes gps_exif = camera_exif();
    const std::string hex_xmp = raw_profile_hex("xmp", [] {
        const std::string packet = xmp_packet(kGpsXmpBody);
        return Bytes(packet.begin(), packet.end());
    }());
    Bytes broken_ztxt = ztxt_chunk("XML:com.adobe.xmp", xmp_packet(kGpsXmpBody));
    broken_ztxt.resize(broken_ztxt.size() - 8);  // the deflate stream breaks off
    const Bytes coffee = read_file(morvane::testing::fixture_path("coffee.png"));
    const Bytes plain_jpeg = morvane::testing::make_jpeg(morvane::testing::test_pattern(32, 24));
    // A motion photo: the picture, then a second JPEG that carries its own location.
    Bytes motion = insert_jpeg_segments(plain_jpeg, {{0xE1, exif_payload(gps_exif)}});
    const Bytes second = insert_jpeg_segments(plain_jpeg, {{0xE1, exif_payload(gps_exif)}});
    // The second JPEG starts after the first one's end marker, so a cleaner that handles only the
    // first picture's segments and copies the rest would carry this location along.
    motion.insert(motion.end(), second.begin(), second.end());

    const std::pair<const char*, Bytes> holes[] = {
        {"two exif segments", insert_jpeg_segments(plain_jpeg, {{0xE1, exif_payload(gps_exif)}, {0xE1, exif_payload(gps_exif)}})},
        {"motion photo", motion},
        {"hex xmp in text", insert_png_chunks(coffee, {{"tEXt", text_chunk("Raw profile type xmp", hex_xmp)}})},
        {"broken compressed xmp", insert_png_chunks(coffee, {{"zTXt", broken_ztxt}})},
        {"hex exif in compressed text",
         insert_png_chunks(coffee, {{"zTXt", ztxt_chunk("Raw profile type exif", raw_profile_hex("exif", gps_exif))}})},
    };
    for (const auto& [what, bytes] : holes) {
        for (const ExifCleanMode mode : {ExifCleanMode::All, ExifCleanMode::GpsOnly}) {
            SCOPED_TRACE(std::string(what) + (mode == ExifCleanMode::All ? ", all" : ", gps only"));
            Cleaning cleaning(bytes, "hole.img");
            // The location must be found in the source to begin with, or finding none in the
            // output would prove nothing.
            ASSERT_TRUE(inspect_metadata("hole", bytes)->has_gps);
            cleaning.request.mode = mode;
            auto r = cleaning.run();
            if (!r) {
                // The one refusal allowed here: nothing written.
                EXPECT_EQ(r.error(), kLocationStillPresent);
                EXPECT_FALSE(fs::exists(cleaning.request.output));
                continue;
            }
            EXPECT_FALSE(cleaning.reinspect(*r).has_gps);
            // A reading independent of the project's own inspector, which would miss the same
            // hiding place before and after cleaning. It is an extra check, so the test goes on
            // without the tool.
            if (have_exiftool()) {
                EXPECT_EQ(exiftool_gps(r->output), "");
            }
        }
    }
}

}  // namespace
}  // namespace morvane::exif_cleaner
