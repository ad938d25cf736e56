// The compression batch on the batch runner: request order, per-item failures, progress calls,
// and cancellation through a flag and through the cancel registry.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "compress/compress_image.hpp"
#include "compress/jobs.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::compress {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Six requests, numbered by position: 0 to 2 are fixtures, 3 is the file that does not exist, 4
// and 5 are images made here. The tests count on this order and total, so a request added before
// index 3 would break them. The temporary directory lives as long as the batch, so its paths stay
// usable for the whole test.
struct Batch {
    TempDir dir;
    std::vector<CompressRequest> requests;

    // Real photos and made files, with one unreadable input in the middle.
    Batch() {
        const char* photos[] = {"rocket.jpg", "astronaut.png", "chelsea.png"};
        const CompressFormat formats[] = {CompressFormat::Jpeg, CompressFormat::Webp, CompressFormat::Png};
        for (int i = 0; i < 3; ++i) add(testing::fixture_path(photos[i]), formats[i]);
        // Nothing is written at this path, so the item fails on reading. The order test names its
        // index, 3, directly.
        add(dir / "missing.jpg", CompressFormat::Jpeg);
        testing::write_file(dir / "made.png", testing::make_png(testing::test_pattern(64, 48, true)));
        add(dir / "made.png", CompressFormat::Webp);
        testing::write_file(dir / "made.jpg", testing::make_jpeg(testing::test_pattern(64, 48)));
        add(dir / "made.jpg", CompressFormat::Jpeg);
    }
    // The output is named after the number of requests so far, so position i writes to
    // "out/i.<format name>" and no two requests share a file. Nothing here creates "out", which
    // lets a test take its absence as proof that no item wrote anything.
    void add(const fs::path& input, CompressFormat format) {
        CompressRequest r;
        r.input = input.string();
        r.output = (dir / "out" / (std::to_string(requests.size()) + "." +
                                   std::string(imaging::compress_format_name(format))))
                       .string();
        r.format = format;
        requests.push_back(r);
    }
};

// Collects progress calls in the order they arrive, which with several workers need not be request
// order. Readers therefore look items up by index.
struct Recorder {
    std::mutex mutex;
    std::vector<CompressBatchItem> items;
    // The returned callback keeps a pointer to this recorder and its own copy of `after`, so the
    // recorder must outlive the job that uses it.
    CompressProgress progress(std::function<void()> after = {}) {
        return [this, after](const CompressBatchItem& item) {
            {
                // The lock covers only the push and is released before `after` runs, so a hook
                // that cancels the batch never does so while holding the mutex. The item is
                // already recorded by then.
                std::lock_guard lock(mutex);
                items.push_back(item);
            }
            if (after) after();
        };
    }
};

TEST(CompressImagesJob, OneItemPerRequestInOrderAndFailuresStayWithTheirItem) {
    Batch batch;
    Recorder recorder;
    auto items = compress_images_job(batch.requests, imaging::make_cancel_flag(), recorder.progress(), 4);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), batch.requests.size());
    // Read without the lock, which relies on all progress calls being over once the job has
    // returned.
    EXPECT_EQ(recorder.items.size(), batch.requests.size());
    for (size_t i = 0; i < items->size(); ++i) {
        const CompressBatchItem& item = (*items)[i];
        SCOPED_TRACE(item.input);
        EXPECT_EQ(item.index, i);
        EXPECT_EQ(item.input, batch.requests[i].input);
        EXPECT_FALSE(item.cancelled);
        // The missing file costs only its own item: the job as a whole still returns a value, and
        // items 4 and 5 are checked as successes after it.
        if (i == 3) {
            EXPECT_FALSE(item.outcome.has_value());
            EXPECT_EQ(item.error, "cannot read " + batch.requests[i].input + ": No such file or directory");
            continue;
        }
        ASSERT_TRUE(item.outcome.has_value()) << item.error.value_or("");
        EXPECT_FALSE(item.error.has_value());
        EXPECT_EQ(item.outcome->output, batch.requests[i].output);
        EXPECT_EQ(item.outcome->bytes_out, fs::file_size(item.outcome->output));
        // The progress call carried the same record.
        const auto sent = std::find_if(recorder.items.begin(), recorder.items.end(),
                                       [&](const CompressBatchItem& s) { return s.index == i; });
        // Stops the test before a missing report would be dereferenced on the next line.
        ASSERT_NE(sent, recorder.items.end());
        EXPECT_EQ(*sent, item);
    }
}

TEST(CompressImagesJob, CancellingSkipsTheItemsNotYetStarted) {
    Batch batch;
    Recorder recorder;
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    // One worker, cancelled as soon as the first item is reported.
    auto items = compress_images_job(batch.requests, flag, recorder.progress([&] { flag->store(true); }), 1);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), batch.requests.size());
    EXPECT_TRUE((*items)[0].outcome.has_value());
    // A cancelled item has neither outcome nor error. That includes index 3, whose missing input
    // would have given an error had it been opened.
    for (size_t i = 1; i < items->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE((*items)[i].cancelled);
        EXPECT_FALSE((*items)[i].outcome.has_value());
        EXPECT_FALSE((*items)[i].error.has_value());
        EXPECT_EQ((*items)[i].input, batch.requests[i].input);
        EXPECT_FALSE(fs::exists(batch.requests[i].output));
    }
    EXPECT_EQ(recorder.items.size(), batch.requests.size()) << "cancelled items are reported too";
}

TEST(CompressImagesJob, CancelCommandReachesTheRunningBatch) {
    Batch batch;
    imaging::BatchCancelManager cancels;
    EXPECT_FALSE(cancel_compress(cancels)) << "no batch running";
    Recorder recorder;
    std::atomic<int> answered{0};
    auto items = compress_images_job(batch.requests, cancels, recorder.progress([&] {
        // fetch_add returns the value before the addition, so this holds on the second report
        // only. Items 0 and 1 are finished by then, and the later reports of cancelled items do
        // not cancel again.
        if (answered.fetch_add(1) == 1) {
            EXPECT_TRUE(cancel_compress(cancels));
        }
    }), 1);
    ASSERT_TRUE(items.has_value()) << items.error();
    const auto cancelled = std::count_if(items->begin(), items->end(), [](const auto& i) { return i.cancelled; });
    // Six requests less the two finished ones leaves four cancelled.
    EXPECT_EQ(cancelled, long(batch.requests.size()) - 2);
    EXPECT_FALSE(cancel_compress(cancels)) << "the registration ends with the batch";
}

TEST(CompressImagesJob, EmptyListAndAFlagSetBeforehand) {
    Recorder recorder;
    auto none = compress_images_job(std::vector<CompressRequest>{}, imaging::make_cancel_flag(), recorder.progress());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(recorder.items.empty());

    Batch batch;
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    // Set before the job starts, so even with four workers no item may begin, and the output
    // directory is never created.
    flag->store(true);
    auto items = compress_images_job(batch.requests, flag, recorder.progress(), 4);
    ASSERT_TRUE(items.has_value());
    EXPECT_TRUE(std::all_of(items->begin(), items->end(), [](const auto& i) { return i.cancelled; }));
    EXPECT_FALSE(fs::exists(batch.dir / "out"));
}

TEST(CompressImagesJob, WorkerCountFollowsTheProcessors) {
    const size_t workers = compress_worker_count();
    // The range holds on any machine: at least one worker, and no more than four however many
    // processors there are.
    EXPECT_GE(workers, 1u);
    EXPECT_LE(workers, 4u);
}

// What a JPEG item writes is the encoder's file of the loaded picture flattened onto white, byte for
// byte, whichever road the item takes inside (straight to RGB or through RGBA, coded in bands or in
// one piece, on a plane of an earlier item or a fresh one) and whether it runs in a batch or alone.
TEST(CompressImagesJob, JpegOutputsAreTheEncodersFileOfTheFlattenedPicture) {
    TempDir dir;
    const imaging::RgbaImage photo = testing::test_pattern(1280, 960);  // above a megapixel: coded in bands alone
    // Neither side is a multiple of 8 (301 = 37 x 8 + 5, 199 = 24 x 8 + 7), so the JPEG blocks at
    // the right and bottom edges are only partly filled.
    const imaging::RgbaImage small = testing::test_pattern(301, 199);
    // The length is given because the literal contains a NUL: without it the string would end
    // after the 11 letters. 11 letters, the NUL and the two bytes for "chunk 1 of 1" make 14. The
    // profile follows them in the APP2 marker (0xE2).
    std::string icc_head("ICC_PROFILE\0\1\1", 14);
    testing::Bytes icc(icc_head.begin(), icc_head.end());
    const testing::Bytes p3 = testing::display_p3_profile();
    icc.insert(icc.end(), p3.begin(), p3.end());
    const std::pair<const char*, testing::Bytes> sources[] = {
        {"photo.jpg", testing::make_jpeg(photo)},
        {"small.jpg", testing::make_jpeg(small, {.progressive = true, .subsampled = true})},
        {"grey.jpg", testing::make_jpeg(photo, {.grey = true})},
        {"p3.jpg", testing::make_jpeg(small, {.markers = {{0xE2, icc}}})},
        {"turned.jpg", testing::make_jpeg_with_orientation(photo, 6)},
        {"photo.png", testing::make_png(photo)},
        {"again.jpg", testing::make_jpeg(small)},
    };
    std::vector<CompressRequest> requests;
    std::vector<testing::Bytes> expected;
    for (const auto& [name, bytes] : sources) {
        testing::write_file(dir / name, bytes);
        auto loaded = imaging::load_image_rgba(bytes, true);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        const std::span<const uint8_t> profile =
            loaded->icc_profile ? std::span<const uint8_t>(*loaded->icc_profile) : std::span<const uint8_t>();
        // The expected file is built directly with the loader, the flattening and the encoder, at
        // the same quality 82 as the request, so it does not depend on the path the job takes.
        auto file = imaging::encode_jpeg(imaging::flatten_onto_white(loaded->image), 82, profile);
        ASSERT_TRUE(file.has_value()) << file.error();
        // If the source were the smaller file, the output would be the source and the byte
        // comparison would say nothing about the encoder. The PNG source is exempt.
        if (fs::path(name).extension() == ".jpg") {
            ASSERT_LT(file->size(), bytes.size()) << name << ": the source would be kept";
        }
        expected.push_back(std::move(*file));
        CompressRequest r;
        r.input = (dir / name).string();
        // The suffix goes after the full name, so photo.jpg and photo.png become photo.jpg.jpg and
        // photo.png.jpg and do not overwrite each other.
        r.output = (dir / "out" / (std::string(name) + ".jpg")).string();
        r.format = CompressFormat::Jpeg;
        r.quality = 82;
        requests.push_back(r);
    }
    auto items = compress_images_job(requests, imaging::make_cancel_flag(), {}, 4);
    ASSERT_TRUE(items.has_value()) << items.error();
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].input);
        ASSERT_TRUE((*items)[i].outcome.has_value()) << (*items)[i].error.value_or("cancelled");
        EXPECT_TRUE(testing::read_file((*items)[i].outcome->output) == expected[i]) << "in the batch";
        CompressRequest alone = requests[i];
        // A separate directory keeps the batch's files apart, so the bytes read back below come
        // from this single run.
        alone.output = (dir / "alone" / fs::path(alone.output).filename()).string();
        auto result = compress_image_core(alone);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(testing::read_file(result->output) == expected[i]) << "alone";
    }
}

}  // namespace
}  // namespace morvane::compress
