// Damaged JPEGs, crafted from a real photo, are refused on every road that decodes one, with
// libjpeg's text for the damage; camera-like files, quirks included, still load.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/clipboard/clipboard_copy.hpp"
#include "imaging/codecs/jpeg_codec.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "support/temp_dir.hpp"

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;
using namespace morvane::testing;

constexpr const char* kEndOfSegment = "Corrupt JPEG data: premature end of data segment";

struct Segment {
    size_t at;      // offset of the 0xFF of its marker
    uint8_t code;
    size_t end;     // one past its payload; for SOS, one past its entropy-coded data
};

// The marker segments of a file after SOI, up to and including EOI.
std::vector<Segment> segments(const Bytes& jpeg) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 1 < jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t code = jpeg[i + 1];
        if (code == 0xD9) {
            out.push_back({i, code, i + 2});
            break;
        }
        size_t end = i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
        if (code == 0xDA) {
            // Entropy-coded data runs to the next marker other than a stuffed 0xFF 0x00 or RSTn.
            while (end + 1 < jpeg.size() &&
                   !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
                ++end;
        }
        out.push_back({i, code, end});
        i = end;
    }
    return out;
}

Segment first(const std::vector<Segment>& all, uint8_t code) {
    for (const Segment& s : all)
        if (s.code == code) return s;
    throw std::runtime_error("no such marker");
}

Bytes with_inserted(Bytes jpeg, size_t at, const Bytes& extra) {
    jpeg.insert(jpeg.begin() + ptrdiff_t(at), extra.begin(), extra.end());
    return jpeg;
}

const Bytes& rocket() {
    static const Bytes bytes = read_file(fixture_path("rocket.jpg"));
    return bytes;
}

RgbaImage decoded(const Bytes& jpeg) {
    auto image = codecs::jpeg_decode_rgba(jpeg);
    if (!image) throw std::runtime_error(image.error());
    return *image;
}

JpegFixture progressive(bool grey = false) {
    JpegFixture options;
    options.grey = grey;
    options.progressive = true;
    return options;
}

RgbaImage photo(const char* png) {
    auto loaded = load_image_rgba(read_file(fixture_path(png)), false);
    if (!loaded) throw std::runtime_error(loaded.error());
    return loaded->image;
}

struct RecordingClipboard : ClipboardTarget {
    bool put = false;
    std::expected<void, std::string> put_image_rgba(uint32_t, uint32_t, std::span<const uint8_t>) override {
        put = true;
        return {};
    }
    std::expected<void, std::string> put_files(std::span<const fs::path>) override {
        put = true;
        return {};
    }
};

// One road from a file to a decoded JPEG: libjpeg's text comes back after the road's prefix.
struct Road {
    const char* name;
    const char* prefix;
    std::function<std::expected<void, std::string>(const fs::path& file, const Bytes& bytes)> decode;
};

template <class T>
std::expected<void, std::string> outcome(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

std::vector<Road> roads(const TempDir& scratch) {
    return {
        {"codec, full", "", [](const fs::path&, const Bytes& b) { return outcome(codecs::jpeg_decode_rgba(b)); }},
        {"codec, 1/8 scale", "",
         [](const fs::path&, const Bytes& b) { return outcome(codecs::jpeg_decode_rgba_scaled(b, 1, 1)); }},
        {"loader", "cannot decode JPEG: ",
         [](const fs::path&, const Bytes& b) { return outcome(load_image_rgba(b, false)); }},
        {"loader, reduced", "cannot decode JPEG: ",
         [](const fs::path&, const Bytes& b) { return outcome(load_image_rgba_reduced(b, false, 1, 1)); }},
        {"thumbnail", "cannot decode JPEG: ",
         [&scratch](const fs::path& file, const Bytes&) -> std::expected<void, std::string> {
             const fs::path cache = scratch / ("cache-" + file.stem().string());
             auto made = get_or_create_thumbnail(file, cache, 64);
             if (!made) {
                 EXPECT_FALSE(fs::exists(cache) && !fs::is_empty(cache)) << "a refused file leaves no preview";
             }
             return outcome(made);
         }},
        {"clipboard copy", "cannot decode JPEG: ",
         [](const fs::path& file, const Bytes&) -> std::expected<void, std::string> {
             RecordingClipboard clipboard;
             auto copied = copy_file_to_clipboard(file, clipboard);
             if (!copied) {
                 EXPECT_FALSE(clipboard.put) << "nothing goes on the clipboard";
             }
             return copied;
         }},
    };
}

TEST(DamagedJpeg, EveryDecodeRoadRefusesMissingOrDamagedScanData) {
    const Bytes& good = rocket();
    const auto parts = segments(good);
    const Segment scan = first(parts, 0xDA);
    const Segment sof = first(parts, 0xC0);

    Bytes cut(good.begin(), good.begin() + ptrdiff_t(good.size() / 2));
    Bytes cut_eoi = cut;
    cut_eoi.insert(cut_eoi.end(), {0xFF, 0xD9});

    // Sixteen bytes turned to ones (0xFF, stuffed with 0x00) late in the scan: no Huffman code is
    // all ones. Earlier in the file libjpeg's fast decoding path passes bad codes silently.
    Bytes ones = good;
    for (size_t i = scan.end - 1000; i < scan.end - 984; i += 2) {
        ones[i] = 0xFF;
        ones[i + 1] = 0x00;
    }

    // The frame claims 9000 x 9000 over the 640 x 427 picture's data.
    Bytes huge = good;
    for (size_t at : {sof.at + 5, sof.at + 7}) {
        huge[at] = uint8_t(9000 >> 8);
        huge[at + 1] = uint8_t(9000 & 0xFF);
    }

    // A progressive file without its first scan (the DC coefficients of every component).
    const Bytes interlaced = make_jpeg(decoded(good), progressive());
    const Segment dc_scan = first(segments(interlaced), 0xDA);
    Bytes no_dc = interlaced;
    no_dc.erase(no_dc.begin() + ptrdiff_t(dc_scan.at), no_dc.begin() + ptrdiff_t(dc_scan.end));

    // Progressive, cut inside a scan with the end marker appended.
    Bytes progressive_cut(interlaced.begin(), interlaced.begin() + ptrdiff_t(interlaced.size() * 2 / 3));
    progressive_cut.insert(progressive_cut.end(), {0xFF, 0xD9});

    struct Case {
        const char* name;
        Bytes bytes;
        std::string libjpeg_text;
    };
    const std::vector<Case> cases = {
        {"cut-short.jpg", cut, "Premature end of JPEG file"},
        {"cut-short-with-eoi.jpg", cut_eoi, kEndOfSegment},
        {"scan-bytes-flipped.jpg", ones, "Corrupt JPEG data: bad Huffman code"},
        {"sof-9000x9000.jpg", huge, kEndOfSegment},
        {"progressive-without-dc-scan.jpg", no_dc, "Inconsistent progression sequence for component 0 coefficient 0"},
        {"progressive-cut-with-eoi.jpg", progressive_cut, kEndOfSegment},
    };

    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        ASSERT_TRUE(probe_image_bytes(c.bytes)) << c.name << ": the header itself is sound";
        for (const Road& road : roads(dir)) {
            SCOPED_TRACE(std::string(c.name) + " via " + road.name);
            auto r = road.decode(dir / c.name, c.bytes);
            if (r) {
                ADD_FAILURE() << "decoded";
                continue;
            }
            EXPECT_EQ(r.error(), road.prefix + c.libjpeg_text);
        }
    }
}

TEST(DamagedJpeg, CameraLikeFilesStillLoad) {
    const Bytes& good = rocket();
    const auto parts = segments(good);
    const RgbaImage reference = decoded(good);
    const Bytes junk(16, 0x42);

    struct Case {
        const char* name;
        Bytes bytes;
        const RgbaImage* same_pixels_as;  // nullptr: only that it loads
    };
    const std::vector<Case> cases = {
        {"rocket.jpg", good, nullptr},
        // Stray bytes that cameras leave before a marker: after the scan, and between header segments.
        {"extraneous-before-eoi.jpg", with_inserted(good, first(parts, 0xD9).at, junk), &reference},
        {"extraneous-before-dqt.jpg", with_inserted(good, first(parts, 0xDB).at, junk), &reference},
        {"progressive.jpg", make_jpeg(reference, progressive()), nullptr},
        {"coffee-turned.jpg", make_jpeg_with_orientation(photo("coffee.png"), 6), nullptr},
        {"chelsea-grey-progressive.jpg", make_jpeg(photo("chelsea.png"), progressive(true)), nullptr},
    };

    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        for (const Road& road : roads(dir)) {
            SCOPED_TRACE(std::string(c.name) + " via " + road.name);
            auto r = road.decode(dir / c.name, c.bytes);
            EXPECT_TRUE(r.has_value()) << r.error();
        }
        auto image = codecs::jpeg_decode_rgba(c.bytes);
        if (c.same_pixels_as && image) {
            EXPECT_TRUE(images_match(*c.same_pixels_as, *image)) << c.name;
        }
    }
}

}  // namespace
}  // namespace morvane::imaging
