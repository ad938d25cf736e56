// Background removal's manager and batch job on real files and the stand-in models: the shared
// session, the batch slot's texts, PNG output under a ".png" name whatever was asked and distinct
// names within a batch, warnings, refusals, an output that cannot be written, a model answering
// not-a-number, running out of memory and cancelling around the model run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "remove_bg/jobs.hpp"
#include "support/failing_allocations.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upscale/model_fixture.hpp"

namespace morvane::remove_bg {
namespace {

using namespace std::chrono_literals;
using imaging::RgbaImage;
using testing::TempDir;

// The cast to size_t comes before the multiplication, so the pixel count is not computed in 32
// bits.
RgbaImage filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    RgbaImage image{w, h, {}};
    for (size_t i = 0; i < size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

// GoogleTest builds a new fixture for each test, so the folder, the model copy, the manager with
// its cached session and the event list start fresh every time.
class RemoveBgTest : public ::testing::Test {
protected:
    // The model is copied into the test's own folder, which lets a test delete it without touching
    // the shared fixture. Members are initialised before SetUp runs, so model_ already holds its
    // path.
    void SetUp() override {
        (void)testing::inference_env();
        std::filesystem::copy_file(testing::model_path("segmentation_channel_sum.onnx"), model_);
    }
    std::filesystem::path write_png(const std::string& name, const RgbaImage& image,
                                    const testing::PngFixture& options = {}) {
        const auto path = dir_ / name;
        testing::write_file(path, testing::make_png(image, options));
        return path;
    }
    // The output is a name relative to dir_, and it may carry an extension other than ".png"
    // because the job does the renaming.
    RemoveBgRequest request(const std::filesystem::path& input, const std::string& output, bool overwrite = false) {
        return RemoveBgRequest{input.string(), (dir_ / output).string(), overwrite, std::nullopt};
    }
    // The job takes one model path per request, matched by position, so the list is filled to the
    // length of the requests. Events are appended, and a test that calls run twice finds both runs
    // in events_.
    std::vector<RemoveBgBatchItem> run(const std::vector<RemoveBgRequest>& requests,
                                       const imaging::CancelFlag& cancel = nullptr) {
        const std::vector<std::filesystem::path> models(requests.size(), model_);
        return remove_bg_images_job(manager_, requests, models, cancel,
                                    [&](const RemoveBgProgress& p) { events_.push_back(p); });
    }

    // Declaration order matters here: model_ is built from dir_ and manager_ from clock_.
    // Destruction runs the other way, so the manager goes before the clock it reads and the folder
    // it loads from.
    TempDir dir_;
    std::filesystem::path model_ = dir_ / "birefnet-lite-fp16-opset19.onnx";
    // Time moves only when a test advances it, so idle eviction can be tested without sleeping.
    testing::ManualClock clock_;
    RemoveBgManager manager_{clock_.as_clock()};
    std::vector<RemoveBgProgress> events_;
};

// Only the last extension is replaced, so "archive.tar.gz" becomes "archive.tar.png", and ".PNG"
// counts as PNG whatever its case. A leading dot starts a name and not an extension, which keeps
// ".hidden" and ".png" whole, while the bare dot of "photo." is replaced. Names without an
// extension and paths ending in a slash stay as they are.
TEST(RemoveBgOutputPath, AnotherExtensionIsReplacedNeverAppendedTo) {
    const std::pair<const char*, const char*> cases[] = {
        {"/out/photo.jpg", "/out/photo.png"},     {"/out/photo.png", "/out/photo.png"},
        {"/out/photo.PNG", "/out/photo.PNG"},     {"/out/photo", "/out/photo"},
        {"/out/archive.tar.gz", "/out/archive.tar.png"}, {"/out/.hidden", "/out/.hidden"},
        {"/out/.png", "/out/.png"},               {"/out/photo.", "/out/photo.png"},
        {"/out/a.jpeg.png", "/out/a.jpeg.png"},   {"/out/photo.pngx", "/out/photo.png"},
        {"/out/dir", "/out/dir"},                 {"/out/dir/", "/out/dir/"},
    };
    for (const auto& [requested, written] : cases) EXPECT_EQ(png_output_path(requested), written) << requested;
}

TEST_F(RemoveBgTest, AJpgRequestIsWrittenAsPngUnderAPngName) {
    const auto input = write_png("white.png", filled(64, 48, {255, 255, 255, 255}));
    testing::write_file(dir_ / "cut.png", {1, 2, 3});  // taken: the next free name is used
    const auto items = run({request(input, "cut.jpg")});
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    const RemoveBgResult& r = *items[0].outcome;
    // The name goes through two steps: "cut.jpg" becomes "cut.png", and since that is taken and
    // overwrite is off, the next free name is "cut-2.png".
    EXPECT_EQ(r.output, (dir_ / "cut-2.png").string());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "cut.jpg"));
    EXPECT_EQ(testing::read_file(dir_ / "cut.png"), (testing::Bytes{1, 2, 3}));

    const testing::Bytes written = testing::read_file(r.output);
    // The checks below read up to byte 25. A PNG has 8 signature bytes, then 8 for the header
    // chunk's length and type, then 4 each for width and height and 1 for the bit depth, which
    // puts the colour type at 16 + 9 = 25. Type 2 is RGB without alpha.
    ASSERT_GT(written.size(), 26u);
    EXPECT_EQ(written[1], 'P');
    EXPECT_EQ(written[25], 2) << "every pixel opaque (mask 255 on white): RGB";
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.height, 48u);
    EXPECT_EQ(r.source_format, SourceFormat::Png);
    EXPECT_EQ(r.bytes_in, std::filesystem::file_size(input));
    EXPECT_EQ(r.bytes_out, written.size());
    EXPECT_EQ(r.provider, "CPU");
    EXPECT_TRUE(r.warnings.empty());

    // A finished item reports twice, at its start and at its end, and the Done event carries the
    // same result as the returned item.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0], (RemoveBgProgress{0, input.string(), ItemPhase::Running, std::nullopt, std::nullopt}));
    EXPECT_EQ(events_[1], (RemoveBgProgress{0, input.string(), ItemPhase::Done, r, std::nullopt}));
}

TEST_F(RemoveBgTest, ACutOutWithTransparencyIsRgbaAtTheSourceSize) {
    // White subject on black: black gets mask 1 from the stand-in, so alpha 1 there.
    RgbaImage image = filled(300, 200, {0, 0, 0, 255});
    // The subject is a 100 x 100 square in columns 100 to 199 and rows 50 to 149. Only the three
    // colour channels are written, so the source stays opaque and any transparency in the result
    // comes from the mask.
    for (uint32_t y = 50; y < 150; ++y)
        for (uint32_t x = 100; x < 200; ++x)
            for (int c = 0; c < 3; ++c) image.pixels[(size_t(y) * 300 + x) * 4 + c] = 255;
    const auto items = run({request(write_png("subject.png", image), "subject-cut.png", true)});
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    auto decoded = imaging::load_image_rgba(testing::read_file(items[0].outcome->output), false);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->image.width, 300u);
    ASSERT_EQ(decoded->image.height, 200u);
    // Both samples, at (150, 100) inside the square and (10, 10) outside it, lie far from its
    // border, where resizing to the model's size and back blends black with white.
    EXPECT_EQ(decoded->image.pixels[(size_t(100) * 300 + 150) * 4 + 3], 255);
    EXPECT_EQ(decoded->image.pixels[(size_t(10) * 300 + 10) * 4 + 3], 1);
}

TEST_F(RemoveBgTest, LoadWarningsAreReported) {
    const RgbaImage image = testing::test_pattern(16, 16);
    testing::PngFixture deep;
    // Sixteen bits per channel have to be reduced to eight on loading, and the warning carries the
    // original depth as text.
    deep.bit_depth = 16;
    const auto sixteen = write_png("deep.png", image, deep);
    const auto pages = dir_ / "pages.tif";
    testing::write_file(pages, testing::make_tiff({testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb),
                                                   testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb),
                                                   testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb)}));
    const auto items = run({request(sixteen, "deep-cut.png"), request(pages, "pages-cut.png")});
    ASSERT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    ASSERT_TRUE(items[1].outcome.has_value()) << items[1].error.value_or("");
    // Warnings are kept per item: each result holds its own one and not its neighbour's, although
    // both came from one batch.
    EXPECT_EQ(items[0].outcome->warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::BitDepth, "16"}}));
    EXPECT_EQ(items[1].outcome->warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::MultiPage, "3"}}));
    EXPECT_EQ(items[1].outcome->source_format, SourceFormat::Tiff);
}

TEST_F(RemoveBgTest, TheSourceIsNeverTheTarget) {
    const auto input = write_png("photo.png", filled(8, 8, {9, 9, 9, 255}));
    // Asked for the source itself: refused before any work.
    const auto refused = run({request(input, "photo.png", true)});
    // Overwrite was on in this request, so the flag does not lift the protection of the source.
    EXPECT_EQ(refused[0].error, "refusing to overwrite the source image");
    // The session is cached once a model has been loaded, so a null pointer here shows that the
    // refusal came first.
    EXPECT_EQ(manager_.cached_session(), nullptr) << "the model was not loaded";
    // Asked for photo.jpg, whose PNG name is the source: written beside it, overwrite or not.
    const auto beside = run({request(input, "photo.jpg", true), request(input, "photo.jpg", false)});
    ASSERT_TRUE(beside[0].outcome.has_value()) << beside[0].error.value_or("");
    ASSERT_TRUE(beside[1].outcome.has_value()) << beside[1].error.value_or("");
    // "photo.jpg" turns into "photo.png", which is the source, so the first request moves on to
    // "photo-2.png". The second finds that one taken as well and gets "photo-3.png".
    EXPECT_EQ(beside[0].outcome->output, (dir_ / "photo-2.png").string());
    EXPECT_EQ(beside[1].outcome->output, (dir_ / "photo-3.png").string());
    // The expected bytes come from encoding the same pixels again, so this compares the whole file
    // and not just its picture.
    EXPECT_EQ(testing::read_file(input), testing::make_png(filled(8, 8, {9, 9, 9, 255})));
}

TEST_F(RemoveBgTest, RenamedOutputsOfOneBatchNeverLandOnEachOther) {
    const auto input = write_png("white.png", filled(8, 8, {255, 255, 255, 255}));
    std::filesystem::create_directory(dir_ / "dir");
    struct Case {
        std::vector<RemoveBgRequest> requests;
        std::vector<std::string> written;  // under dir_; empty: that item fails
    };
    // Overwrite covers a name that was asked for literally, not one that arose by renaming within
    // the batch. "y.jpg" becomes "y.png", which the item before it has just written, so it goes to
    // "y-2.png" even with overwrite on. "z.png" was asked for by that name both times and is
    // replaced.
    const Case cases[] = {
        // Two names that both become x.png: two files, even with overwrite on.
        {{request(input, "x.webp", true), request(input, "x.jpeg", true)}, {"x.png", "x-2.png"}},
        {{request(input, "y.png", true), request(input, "y.jpg", true)}, {"y.png", "y-2.png"}},
        // The same name asked twice with overwrite on is replaced, as asked.
        {{request(input, "z.png", true), request(input, "z.png", true)}, {"z.png", "z.png"}},
        // A name without extension keeps it: ".png" stays ".png".
        {{request(input, ".png")}, {".png"}},
    };
    // The cases share one folder and run one after another, so each uses base names of its own; a
    // reused name would find the files of an earlier case.
    for (const Case& c : cases) {
        const auto items = run(c.requests);
        ASSERT_EQ(items.size(), c.written.size());
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_TRUE(items[i].outcome.has_value()) << c.requests[i].output << ": " << items[i].error.value_or("");
            EXPECT_EQ(items[i].outcome->output, (dir_ / c.written[i]).string()) << c.requests[i].output;
            EXPECT_TRUE(std::filesystem::is_regular_file(items[i].outcome->output));
        }
    }
    // An existing folder is not turned into "dir.png": the folder itself is refused.
    const auto folder = run({request(input, "dir")});
    // The expected text is taken from the check itself, so the test holds the job to the same
    // answer without fixing its wording.
    EXPECT_EQ(folder[0].error, imaging::check_output_path(dir_ / "dir").error());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "dir.png"));
}

TEST_F(RemoveBgTest, AnOutputThatCannotBeWrittenFailsBeforeTheModel) {
    const auto input = write_png("a.png", filled(8, 8, {9, 9, 9, 255}));
    // A regular file stands where the output needs a folder, so no file can be created below it.
    testing::write_file(dir_ / "blocker", {1});
    const auto items = run({request(input, "blocker/a-cut.jpg")});
    // The same write is tried directly to obtain its error text. The name ends in ".png" here
    // because the job renames "a-cut.jpg" before it touches the disk.
    auto write = imaging::unique_output_path(dir_ / "blocker/a-cut.png", testing::Bytes{1}, false);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(items[0].error, write.error()) << "the text the write itself gives";
    EXPECT_EQ(manager_.cached_session(), nullptr) << "the model was not loaded";
}

TEST_F(RemoveBgTest, AModelAnsweringNotANumberFailsItsItemAndWritesNothing) {
    std::filesystem::copy_file(testing::model_path("segmentation_nan.onnx"), dir_ / "nan.onnx");
    const auto input = write_png("w.png", filled(16, 16, {255, 255, 255, 255}));
    // This test calls the job directly because run would pair every request with model_. The empty
    // callback shows that a batch can run without a listener.
    const std::vector<RemoveBgRequest> requests = {request(input, "w-cut.png")};
    const std::vector<std::filesystem::path> models = {dir_ / "nan.onnx"};
    const auto items = remove_bg_images_job(manager_, requests, models, nullptr, {});
    // The values have to be rejected before the sigmoid, which turns not-a-number into 0: the
    // whole picture would become transparent and be reported as a success.
    EXPECT_EQ(items[0].error, "the model returned invalid values");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "w-cut.png"));
}

TEST_F(RemoveBgTest, RunningOutOfMemoryWhileDecodingEndsOnlyThatItem) {
    // 1999 x 1501 decodes into exactly 12,001,996 bytes: that allocation fails, no other.
    const auto small = write_png("small.png", filled(30, 20, {255, 255, 255, 255}));
    const auto large = write_png("large.png", filled(1999, 1501, {255, 255, 255, 255}));
    std::vector<RemoveBgBatchItem> items;
    uint64_t refused = 0;
    {
        // The guard lives in its own block so that the checks below allocate normally, and its
        // counter is read before it goes. The product is the decoded size in bytes, 4 for each
        // pixel, which the small pictures on either side do not reach.
        const testing::FailAllocationsOf failing(size_t(1999) * 1501 * 4);
        items = run({request(small, "before.png"), request(large, "large-cut.png"), request(small, "after.png")});
        refused = failing.refused();
    }
    // If the decoder asked for another amount, nothing would be refused and the test would no
    // longer exercise the failure, so the counter is checked first.
    EXPECT_GE(refused, 1u) << "the decode's allocation was not reached";
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].outcome.has_value()) << items[0].error.value_or("");
    EXPECT_EQ(items[1].error, "not enough memory to process this image");
    EXPECT_TRUE(items[2].outcome.has_value()) << items[2].error.value_or("");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "large-cut.png"));
    ASSERT_EQ(events_.size(), 6u);
    // With two events per item, indexes 2 and 3 belong to item 1, and the second of them must
    // carry the same error text as the returned item.
    EXPECT_EQ(events_[3], (RemoveBgProgress{1, large.string(), ItemPhase::Error, std::nullopt, items[1].error}));
}

TEST_F(RemoveBgTest, AMissingModelFailsEveryItemAndCachesNothing) {
    const auto input = write_png("a.png", filled(8, 8, {9, 9, 9, 255}));
    // This first prediction puts a session into the cache. Without it, the null check at the end
    // would hold even if unloading did nothing.
    ASSERT_TRUE(manager_.predict_alpha(model_, filled(4, 4, {1, 1, 1, 255})).has_value());
    // What model deletion does: unload, then the file is gone.
    manager_.unload_model();
    // The file goes only after the unload, so the batch below has no cached session to fall back
    // on and must try to load from the path.
    std::filesystem::remove(model_);
    const auto items = run({request(input, "a-cut.png")});
    ASSERT_TRUE(items[0].error.has_value());
    // Only the beginning is compared, since what follows the colon is the detail of the failed
    // load.
    EXPECT_TRUE(testing::starts_with(*items[0].error, "cannot load AI model " + model_.string() + ": "))
        << *items[0].error;
    EXPECT_EQ(manager_.cached_session(), nullptr);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].phase, ItemPhase::Error);
    EXPECT_EQ(events_[1].error, items[0].error);
}

TEST_F(RemoveBgTest, CancelWhileItemOneOfThreeIsInTheModel) {
    const auto input = write_png("w.png", filled(32, 32, {255, 255, 255, 255}));
    const std::vector<RemoveBgRequest> requests = {request(input, "1.png"), request(input, "2.png"),
                                                   request(input, "3.png")};
    const imaging::CancelFlag flag = imaging::make_cancel_flag();
    // Another tool holds the session, so item 1 waits at the model; the cancel arrives meanwhile.
    std::latch holding(1), release(1), item_started(1);
    // This thread takes the session first and keeps it until release is counted down, which pins
    // item 1 in front of the model for as long as the test needs.
    std::thread other_tool([&] {
        (void)manager_.with_session(model_, [&](const CachedModelSession&) -> std::expected<int, std::string> {
            holding.count_down();
            release.wait();
            return 0;
        });
    });
    // The job may start only once the session is held; otherwise its first item could get through
    // the model before the cancel.
    holding.wait();
    std::vector<RemoveBgBatchItem> items;
    std::thread job([&] {
        const std::vector<std::filesystem::path> models(3, model_);
        items = remove_bg_images_job(manager_, requests, models, flag, [&](const RemoveBgProgress& p) {
            events_.push_back(p);
            // The condition holds for one event only. That matters because a latch that has
            // reached zero must not be counted down again.
            if (p.index == 0 && p.phase == ItemPhase::Running) item_started.count_down();
        });
    });
    item_started.wait();
    std::this_thread::sleep_for(20ms);  // let the item reach the session lock
    // The flag is set before the session is released. In the other order the waiting item could
    // take the session and finish its work before it saw the cancel.
    flag->store(true);
    release.count_down();
    other_tool.join();
    // The job thread writes items and events_ without a lock, so both may be read only after this
    // join.
    job.join();

    ASSERT_EQ(items.size(), 3u);
    for (const auto& item : items) {
        // A cancelled item is a third kind of ending: it carries neither an error nor an outcome,
        // so callers have to look at the flag.
        EXPECT_TRUE(item.cancelled);
        EXPECT_FALSE(item.error.has_value());
        EXPECT_FALSE(item.outcome.has_value());
    }
    // Item 0 reports Running and Cancelled, while items 1 and 2 report only Cancelled, which makes
    // 1 + 3 = 4. Event i therefore belongs to item i - 1 in the loop below.
    ASSERT_EQ(events_.size(), 4u);
    EXPECT_EQ(events_[0].phase, ItemPhase::Running);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(events_[i], (RemoveBgProgress{i - 1, input.string(), ItemPhase::Cancelled, std::nullopt, std::nullopt}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "1.png"));
}

TEST_F(RemoveBgTest, OneBatchAtATimeAndOneSessionForEveryCaller) {
    // The returned batch object holds the manager's single slot for as long as it lives, and so
    // the second request is refused with a text instead of waiting.
    auto batch = manager_.begin_batch();
    ASSERT_TRUE(batch.has_value());
    auto second = manager_.begin_batch();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "A background removal batch is already running");
    // Cancel answers true because a batch is registered. It raises the flag which that batch
    // shares, as the next line checks.
    EXPECT_EQ(manager_.cancel(), (std::expected<bool, std::string>(true)));
    EXPECT_TRUE(batch->flag()->load());

    // Two tools at once: both get their cut-out from the one session, loaded once.
    const RgbaImage image = filled(40, 30, {255, 255, 255, 255});
    // Each thread writes only its own element, so no lock is needed, and the elements are compared
    // after both threads have been joined.
    std::shared_ptr<const CachedModelSession> seen[2];
    std::thread callers[2];
    for (int t = 0; t < 2; ++t) {
        callers[t] = std::thread([&, t] {
            auto cut = manager_.predict_alpha(model_, image);
            // The text after an expectation is evaluated only when it fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(cut.has_value()) << cut.error();
            if (cut) {
                EXPECT_EQ(cut->provider, "CPU");
                EXPECT_EQ(cut->image.width, 40u);
            }
            seen[t] = manager_.cached_session();
        });
    }
    for (auto& c : callers) c.join();
    ASSERT_NE(seen[0], nullptr);
    // Equal pointers show that both threads used the same session object, not two loaded side by
    // side.
    EXPECT_EQ(seen[0], seen[1]);

    // The use keeps the session while the batch is registered and for 300 seconds after it began.
    clock_.advance(400s);
    // The clock stands 400 seconds past the last use, more than the limit of 300, and still
    // nothing is evicted: a registered batch outweighs the idle time.
    EXPECT_FALSE(manager_.evict_idle(300s));
    { auto done = std::move(*batch); }
    // The block above moved the batch into a local object, whose end frees the slot. The clock has
    // not moved since, so the freed slot alone makes the eviction possible.
    EXPECT_TRUE(manager_.evict_idle(300s));
}

}  // namespace
}  // namespace morvane::remove_bg
