// The grid is settled, counted and checked against the encoder's size limit before anything is
// written, so a split that must fail leaves no folder or tile behind. Tiles are then cut, encoded
// and written two at a time: encoding dominates, and two tile copies are all the memory that
// allows. JPEG tiles are read where they lie, with no copy, so four of them are encoded at a time.
#include "split/split_image.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "imaging/encoders/encode_for_format.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/request_background.hpp"
#include "imaging/source_file.hpp"
#include "imaging/tool_quality.hpp"
#include "split/cut_positions.hpp"

namespace morvane::split {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;

// Turns one image into numbered tile files. split_image_file leads: it reads and decodes the
// source, has plan_cuts turn the requested mode into two lists of positions, settles the folder,
// and packs what the tiles share into a TileJob. write_tiles then lets a few threads draw tile
// numbers from a common counter, and write_tile cuts, encodes and stores the tile behind each
// number. The picture and the cuts are only read while those threads run. Failures come back as
// message text in std::expected, and the first one met ends the split.
constexpr uint32_t kMaxSubfolderNumber = 9999;
// Both worker counts include the calling thread, so write_tiles starts at most one helper fewer
// than the number here.
constexpr size_t kTileWorkers = 2;
constexpr size_t kJpegTileWorkers = 4;

// Each list holds one position more than it has spans, so size() - 1 is the number of tiles along
// that axis, and tile i runs from entry i up to, but not including, entry i + 1.
struct Cuts {
    std::vector<uint32_t> columns;
    std::vector<uint32_t> rows;
};

// The limit is spelled out in this text, so a change to kMaxTilesPerImage has to be made here as
// well.
std::string too_many_tiles(uint64_t cols, uint64_t rows) {
    // The product of two 32-bit counts fits 64 bits; only its text is shown.
    return "split would produce " + std::to_string(cols * rows) + " tiles (" + std::to_string(cols) + "\u00D7" +
           std::to_string(rows) + "), exceeding the 400-tile limit per image";
}

// Depends on nothing but its arguments and writes nothing, which lets split_image_file call it
// twice: first with the size from the header, then with the decoded one.
std::expected<Cuts, std::string> plan_cuts(const SplitMode& mode, uint32_t width, uint32_t height) {
    if (const auto* grid = std::get_if<SplitGrid>(&mode)) {
        // A single tile would just be the whole image again. A zero beside a count of 2 or more
        // gets past this line and is refused by grid_cut_positions.
        if (grid->rows < 2 && grid->cols < 2) return std::unexpected(std::string("rows and columns cannot both be 1"));
        auto columns = grid_cut_positions(width, grid->cols);
        if (!columns) return std::unexpected(columns.error());
        auto rows = grid_cut_positions(height, grid->rows);
        if (!rows) return std::unexpected(rows.error());
        // The largest grid the cut function accepts, 20 x 20 = 400, just meets the limit. Widening
        // one factor first keeps the product in 64 bits.
        if (uint64_t{grid->cols} * grid->rows > kMaxTilesPerImage) return std::unexpected(too_many_tiles(grid->cols, grid->rows));
        return Cuts{std::move(*columns), std::move(*rows)};
    }
    const auto& fixed = std::get<SplitFixedSize>(mode);
    // An axis without a size stays one span, so with neither size given there would be nothing to
    // cut.
    if (!fixed.tile_width && !fixed.tile_height)
        return std::unexpected(std::string("specify at least a tile width or tile height"));
    // Counted before any list is built: a one-pixel tile on a very long side would otherwise make
    // millions of positions only to be refused.
    auto cols = tile_span_count(width, fixed.tile_width);
    if (!cols) return std::unexpected(cols.error());
    auto rows = tile_span_count(height, fixed.tile_height);
    if (!rows) return std::unexpected(rows.error());
    // A 1000 x 500 picture with 300-pixel tile widths and no height gives 4 x 1 spans, cut at 0,
    // 300, 600, 900 and 1000.
    if (*cols * *rows > kMaxTilesPerImage) return std::unexpected(too_many_tiles(*cols, *rows));
    // Both results are dereferenced unchecked because tile_span_count makes the same refusals as
    // tile_cut_positions, and both counts succeeded above. The two functions must go on agreeing
    // on that.
    return Cuts{*tile_cut_positions(width, fixed.tile_width), *tile_cut_positions(height, fixed.tile_height)};
}

uint32_t largest_span(const std::vector<uint32_t>& cuts) {
    uint32_t largest = 0;
    // Comparing i + 1 with the size, not i with size() - 1, keeps an empty list from wrapping
    // round; it gives 0. Cuts at 0, 300, 600, 900 and 1000 give 300.
    for (size_t i = 0; i + 1 < cuts.size(); ++i) largest = std::max(largest, cuts[i + 1] - cuts[i]);
    return largest;
}

std::string_view extension_of(OutputFormat format) {
    switch (format) {
        case OutputFormat::Jpeg: return "jpg";
        case OutputFormat::Png: return "png";
        case OutputFormat::Webp: return "webp";
    }
    return "jpg";
}

// A path that ends in a separator has no stem and is named "image". split_names_base uses this
// too, so the names a batch reserves by and the names written come from the same stem.
std::string name_stem(const fs::path& input) {
    std::string stem = imaging::lossy_utf8(input.stem().native());
    return stem.empty() ? std::string("image") : stem;
}

// The first of parent/stem, parent/stem-2, ... that this call itself creates.
std::expected<fs::path, std::string> fresh_subfolder(const fs::path& parent, const std::string& stem) {
    for (uint32_t n = 1; n <= kMaxSubfolderNumber; ++n) {
        const fs::path candidate = parent / (n == 1 ? stem : stem + "-" + std::to_string(n));
        // The mkdir call is itself the test for a free name: it either creates the folder or fails
        // with EEXIST, so two splits running at once cannot both take the same one. Looking first
        // and creating afterwards would leave a gap between the two steps.
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        // A plain file of that name also gives EEXIST, so it is passed over like a folder: with
        // "photo" taken, "photo-2" is tried next. Another error would not be cured by a new number
        // and ends the search.
        if (errno == EEXIST) continue;
        return std::unexpected("cannot create output folder " + imaging::lossy_utf8(candidate.native()) + ": " +
                               std::generic_category().message(errno));
    }
    return std::unexpected("could not find an available folder name for " + stem);
}

std::expected<fs::path, std::string> output_folder(const SplitRequest& request, const fs::path& parent,
                                                   const std::string& stem) {
    switch (request.save_mode) {
        case SplitSaveMode::Original: return parent;
        case SplitSaveMode::Subfolder: return fresh_subfolder(parent, stem);
        case SplitSaveMode::Custom: break;
    }
    // A blank folder counts as none. The view points into the request's own string, so it stays
    // valid for the whole call.
    const std::string_view dir = request.output_dir ? imaging::trim_white_space(*request.output_dir) : std::string_view();
    if (dir.empty()) return std::unexpected(std::string("select an output folder first"));
    const fs::path folder{std::string(dir)};
    std::error_code ec;
    // Anything but a folder (links followed) goes to the creation, whose failure names the folder:
    // a file there would otherwise fail only at the first tile, as that tile's write.
    if (!fs::is_directory(folder, ec)) {
        // The probe may have left its own error in ec; only the outcome of the creation should
        // decide.
        ec.clear();
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected("cannot create output folder " + std::string(dir) + ": " + ec.message());
    }
    return folder;
}

// The rectangle must lie inside the picture, as nothing here checks it. A tile's rows are not
// adjacent in the picture, so they are copied one at a time: in a picture 1000 pixels wide, row 1
// of a tile at x0 300, y0 200 starts at byte (201 x 1000 + 300) x 4 = 805200.
RgbaImage copy_tile(const RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    RgbaImage tile{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    const size_t row_bytes = size_t{w} * 4;
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(tile.pixels.data() + y * row_bytes, image.pixels.data() + ((uint64_t{y0} + y) * image.width + x0) * 4,
                    row_bytes);
    return tile;
}

// Borrows the picture, the cuts and the profile bytes, so their owners must outlive every worker.
// They do, because write_tiles joins its threads before it returns.
struct TileJob {
    const RgbaImage& image;
    const Cuts& cuts;
    OutputFormat format;
    uint8_t quality;
    imaging::RgbColor background;
    std::span<const uint8_t> icc;
    imaging::GreyOutput grey;  // a grey source keeps grey tiles
    fs::path folder;
    std::string stem;
    uint32_t count;
};

// The path is the one unique_output_path returned, which need not be the name tile_file_name
// proposed.
struct TileWritten {
    std::string path;
    uint64_t bytes = 0;
    bool flattened = false;
};

// Runs on several threads at once with different indexes; it only reads the job and keeps its
// working data local.
std::expected<TileWritten, std::string> write_tile(const TileJob& job, uint32_t index) {
    const size_t cols = job.cuts.columns.size() - 1;
    // Tiles are numbered row by row: with 4 columns, index 6 is row 1, column 2.
    const size_t r = index / cols, c = index % cols;
    const uint32_t x0 = job.cuts.columns[c], y0 = job.cuts.rows[r];
    const uint32_t w = job.cuts.columns[c + 1] - x0, h = job.cuts.rows[r + 1] - y0;
    if (auto ok = imaging::check_output_dimensions(job.format, w, h); !ok) return std::unexpected(ok.error());
    imaging::EncodedPicture picture;
    if (job.format == OutputFormat::Jpeg) {
        // Read where it lies in the picture: a JPEG tile needs no copy of its own.
        bool translucent = false;
        // Stops at the first row with a translucent pixel. The answer also becomes the tile's
        // flattened flag, so an image that merely has an alpha channel, with every pixel opaque,
        // brings no warning.
        for (uint32_t y = 0; y < h && !translucent; ++y)
            translucent = imaging::has_translucent_pixel(
                std::span(job.image.pixels).subspan(((uint64_t{y0} + y) * job.image.width + x0) * 4, size_t{w} * 4));
        auto bytes = imaging::encode_jpeg_flattened(imaging::RgbaRegion{job.image, x0, y0, w, h}, !translucent,
                                                    job.background, job.quality, job.icc, {}, job.grey);
        if (!bytes) return std::unexpected(bytes.error());
        picture = {std::move(*bytes), translucent};
    } else {
        const RgbaImage tile = copy_tile(job.image, x0, y0, w, h);
        auto encoded =
            imaging::encode_for_format(job.format, tile, job.quality, job.background, job.icc, {}, job.grey);
        if (!encoded) return std::unexpected(encoded.error());
        picture = std::move(*encoded);
    }
    // Placed only after encoding succeeded, so a tile that fails to encode leaves no file. Indexes
    // start at 0, file numbers at 1.
    auto path = imaging::unique_output_path(job.folder / tile_file_name(job.stem, index + 1, job.count, job.format),
                                            picture.bytes, false);
    if (!path) return std::unexpected(path.error());
    return TileWritten{imaging::lossy_utf8(path->native()), picture.bytes.size(), picture.flattened};
}

// Every tile through write_tile, a few at a time (see kTileWorkers); on a failure no new tile starts and the
// failure of the earliest tile is returned.
std::expected<std::vector<TileWritten>, std::string> write_tiles(const TileJob& job) {
    // One slot per tile, written only by the thread that drew its index, so the slots need no lock
    // and stay in tile order whichever tile finishes first.
    std::vector<std::optional<TileWritten>> done(job.count);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::optional<std::pair<uint32_t, std::string>> first_failure;
    const auto work = [&] {
        // The flag is read before an index is drawn, so a drawn tile is always carried through.
        // fetch_add gives out each index once; the counter may end a little above the count, which
        // merely ends the loops.
        for (uint32_t index; !failed.load() && (index = next.fetch_add(1)) < job.count;) {
            auto written = write_tile(job, index);
            if (written) {
                done[index] = std::move(*written);
                continue;
            }
            failed = true;
            std::lock_guard lock(mutex);
            // If tile 3 fails first and tile 2, already under way, fails after it, the message of
            // tile 2 takes over. Indexes are drawn in ascending order, so no lower tile is left
            // untried.
            if (!first_failure || index < first_failure->first) first_failure.emplace(index, std::move(written.error()));
        }
    };
    std::vector<std::thread> helpers;
    const size_t workers = job.format == OutputFormat::Jpeg ? kJpegTileWorkers : kTileWorkers;
    // Counting starts at 1 because the calling thread works too: nine JPEG tiles get three
    // helpers, two tiles get one, and a single tile none.
    for (size_t k = 1; k < std::min<size_t>(workers, job.count); ++k) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the calling thread does all the tiles
        }
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    // After the joins, first_failure and the slots can be read without the mutex.
    for (std::thread& t : helpers) t.join();
    if (first_failure) return std::unexpected(std::move(first_failure->second));
    std::vector<TileWritten> tiles;
    tiles.reserve(job.count);
    // Without a failure the loops end only when the indexes run out, so every slot is filled here.
    for (auto& tile : done) tiles.push_back(std::move(*tile));
    return tiles;
}

}  // namespace

// split_item_bytes in jobs.cpp asks here too, so the memory estimate and the tiles rest on the
// same format.
OutputFormat resolve_split_format(SplitFormat format, SourceFormat source) {
    switch (format) {
        case SplitFormat::Png: return OutputFormat::Png;
        case SplitFormat::Jpeg: return OutputFormat::Jpeg;
        case SplitFormat::Webp: return OutputFormat::Webp;
        case SplitFormat::Original: break;
    }
    switch (source) {
        case SourceFormat::Png:
        case SourceFormat::Tiff: return OutputFormat::Png;
        case SourceFormat::Webp: return OutputFormat::Webp;
        case SourceFormat::Jpeg:
        case SourceFormat::Heic: return OutputFormat::Jpeg;
    }
    return OutputFormat::Jpeg;
}

std::string tile_file_name(const std::string& stem, uint32_t index, uint32_t count, OutputFormat format) {
    // The width comes from the count, not the index, so the names of one split are equally long
    // and sort in tile order: tile 7 of 120 is "photo_007.jpg", tile 3 of 9 "photo_03.jpg".
    const size_t width = std::max<size_t>(2, std::to_string(count).size());
    std::string number = std::to_string(index);
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return stem + "_" + number + "." + std::string(extension_of(format));
}

// Has to follow the folder choice in output_folder, or a batch would order its splits by the wrong
// names. It only builds a path and touches no disk.
std::optional<fs::path> split_names_base(const SplitRequest& request) {
    const fs::path input(request.input);
    fs::path folder = input.parent_path();
    if (request.save_mode == SplitSaveMode::Custom) {
        const std::string_view dir =
            request.output_dir ? imaging::trim_white_space(*request.output_dir) : std::string_view();
        folder = fs::path(std::string(dir));
    }
    if (folder.empty()) return std::nullopt;
    return folder / name_stem(input);
}

std::expected<SplitResult, std::string> split_image_file(const SplitRequest& request) {
    const imaging::Stopwatch clock;
    const fs::path input(request.input);
    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    // A grid the header already refuses is refused before the picture is decoded: a long thin
    // image cut one pixel wide would otherwise cost its whole decode only to be turned down.
    if (auto probed = imaging::probe_image_bytes(*source); probed && imaging::check_image_size(*probed))
        if (auto early = plan_cuts(request.mode, probed->width, probed->height); !early)
            return std::unexpected(early.error());
    auto loaded = imaging::load_image_rgba(*source, true);
    if (!loaded) return std::unexpected(loaded.error());
    const uint64_t bytes_in = source->size();
    // Frees the file's bytes before the tiles are encoded; clear() would keep the memory. The size
    // had to be taken first.
    source = std::vector<uint8_t>();
    const RgbaImage& image = loaded->image;
    const imaging::ImageHeader& header = loaded->header;

    // The plan from the header was only an early filter. This one follows the decoded size, which
    // the tiles are really cut from, and also serves images whose header could not be probed.
    auto cuts = plan_cuts(request.mode, image.width, image.height);
    if (!cuts) return std::unexpected(cuts.error());
    const uint32_t cols = static_cast<uint32_t>(cuts->columns.size() - 1), rows = static_cast<uint32_t>(cuts->rows.size() - 1);

    const OutputFormat format = resolve_split_format(request.format, header.format);
    const uint8_t quality = imaging::clamp_tool_quality(request.quality);
    auto background = imaging::request_background(request.background);
    if (!background) return std::unexpected(background.error());

    const std::string stem = name_stem(input);
    const fs::path parent = input.parent_path();
    // A bare name such as "photo.jpg" has an empty parent and is refused in every save mode,
    // Custom included.
    if (parent.empty())
        return std::unexpected("cannot determine parent directory for " + imaging::lossy_utf8(input.native()));
    // Every tile is at most this large, so checking it now keeps a doomed split from making folders.
    if (auto ok = imaging::check_output_dimensions(format, largest_span(cuts->columns), largest_span(cuts->rows)); !ok)
        return std::unexpected(ok.error());
    // The first step that can change the disk, so any new check that may refuse a request belongs
    // above it.
    auto folder = output_folder(request, parent, stem);
    if (!folder) return std::unexpected(folder.error());

    SplitResult result;
    result.input = request.input;
    result.output_dir = imaging::lossy_utf8(folder->native());
    result.source_format = header.format;
    result.format = format;
    result.source_width = image.width;
    result.source_height = image.height;
    result.rows = rows;
    result.cols = cols;
    result.tile_count = rows * cols;
    result.bytes_in = bytes_in;
    if (format != OutputFormat::Png) result.quality = quality;
    result.lossless = format == OutputFormat::Png;
    result.warnings = imaging::load_warnings(header);

    // The job points into loaded and cuts, which must stay unchanged until write_tiles returns. A
    // missing profile becomes an empty span.
    const TileJob job{image,
                      *cuts,
                      format,
                      quality,
                      *background,
                      loaded->icc_profile ? std::span<const uint8_t>(*loaded->icc_profile) : std::span<const uint8_t>(),
                      header.greyscale ? imaging::GreyOutput::WhenNeutral : imaging::GreyOutput::Never,
                      *folder,
                      stem,
                      result.tile_count};
    auto tiles = write_tiles(job);
    if (!tiles) return std::unexpected(tiles.error());
    bool flattened = false;
    // The tiles arrive in index order, so outputs lists them row by row.
    for (TileWritten& tile : *tiles) {
        result.bytes_out += tile.bytes;
        flattened = flattened || tile.flattened;
        result.outputs.push_back(std::move(tile.path));
    }
    if (!result.outputs.empty()) result.first_output = result.outputs.front();
    // One warning stands for the image, however many tiles were flattened.
    if (flattened) result.warnings.push_back({ConversionWarningCode::AlphaFlattened, std::nullopt});
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::split
