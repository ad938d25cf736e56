// The compression batch at the process memory gate: four 100-megapixel pictures stay within the
// budget (measured in a child process whose gate has a small budget), small photos still run on
// every worker, a cancel reaches items waiting at the gate, and every item returns its permit.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compress/jobs.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "support/fixtures.hpp"
#include "support/gate_wait.hpp"
#include "support/temp_dir.hpp"

namespace morvane::compress {
namespace {

namespace fs = std::filesystem;
using imaging::MemoryGate;
using imaging::MemoryPermit;
using testing::TempDir;

constexpr uint64_t MiB = uint64_t{1} << 20;

using Batch = std::expected<std::vector<CompressBatchItem>, std::string>;

// --- A 100-megapixel PNG without a 100-megapixel buffer -------------------------------------------

struct PngWriter {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// libpng reports failures by longjmp: only trivially destructible locals here.
bool write_gradient_rows(png_structp png, png_infop info, FILE* file, uint32_t width, uint32_t height, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            row[3 * x] = png_byte(x / 40);
            row[3 * x + 1] = png_byte(y / 40);
            row[3 * x + 2] = png_byte((x + y) / 80);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

// A smooth gradient (sides up to 10,200), written a row at a time at zlib's fastest level.
bool write_gradient_png(const fs::path& path, uint32_t width, uint32_t height) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    PngWriter writer;
    if (!file || !writer.info) return false;
    std::vector<png_byte> row(size_t(width) * 3);
    return write_gradient_rows(writer.png, writer.info, file.get(), width, height, row.data());
}

struct ChildRun {
    int status = -1;
    std::vector<std::string> items;  // the item lines, in input order
    std::optional<uint64_t> peak_kb;
    std::string err;
};

ChildRun run_with_budget(uint64_t budget, const fs::path& out_dir, const std::vector<fs::path>& inputs,
                         const fs::path& scratch) {
    std::string command = "'" MORVANE_COMPRESS_WITH_MEMORY_BUDGET_BIN "' " + std::to_string(budget) + " 4 jpeg '" +
                          out_dir.string() + "'";
    for (const fs::path& input : inputs) command += " '" + input.string() + "'";
    command += " >'" + (scratch / "stdout").string() + "' 2>'" + (scratch / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    ChildRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(scratch / "stdout");
    for (std::string line; std::getline(out, line);) {
        if (line.starts_with("VmHWM ")) {
            run.peak_kb = std::stoull(line.substr(6));
        } else {
            run.items.push_back(line);
        }
    }
    std::ifstream err(scratch / "stderr");
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

// Unguarded, the four decodes and encodes below ran at once and peaked at about 4.3 GB. The child's
// gate gets 1 GiB, so each picture (its estimate is above the budget) runs alone.
TEST(CompressMemory, FourHundredMegapixelPngsPeakWithinTheBudgetPlusOneImage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine say nothing of the process's own peak";
#endif
    constexpr uint64_t kBudget = uint64_t{1} << 30;
    // The runner itself without any picture: code, libraries, heap (about 8 MiB measured).
    constexpr uint64_t kProcessAllowance = 64 * MiB;
    TempDir dir;
    std::vector<fs::path> inputs;
    for (int i = 0; i < 4; ++i) inputs.push_back(dir / ("big" + std::to_string(i) + ".png"));
    ASSERT_TRUE(write_gradient_png(inputs[0], 10'000, 10'000));
    for (int i = 1; i < 4; ++i) fs::copy_file(inputs[0], inputs[i]);

    CompressRequest one;
    one.input = inputs[0].string();
    one.format = CompressFormat::Jpeg;
    const uint64_t estimate = compress_item_bytes(one);
    EXPECT_GT(estimate, 100'000'000u * 4) << "at least the decoded picture";

    const ChildRun run = run_with_budget(kBudget, dir / "out", inputs, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.items, (std::vector<std::string>{"done 0", "done 1", "done 2", "done 3"}));
    ASSERT_TRUE(run.peak_kb.has_value()) << "no VmHWM line";
    const uint64_t peak = *run.peak_kb * 1024;
    EXPECT_LT(peak, kBudget + estimate + kProcessAllowance)
        << "peak " << peak / MiB << " MiB, budget " << kBudget / MiB << " MiB, one image " << estimate / MiB << " MiB";
}

// --- Small photos on the process gate ---------------------------------------------------------------

struct Photos {
    TempDir dir;
    std::vector<CompressRequest> requests;

    explicit Photos(size_t count) {
        const char* photos[] = {"rocket.jpg", "astronaut.png", "chelsea.png", "coffee.png"};
        for (size_t i = 0; i < count; ++i) {
            CompressRequest r;
            r.input = testing::fixture_path(photos[i % 4]).string();
            r.format = i % 2 ? CompressFormat::Webp : CompressFormat::Jpeg;
            r.output = (dir / (std::to_string(i) + (i % 2 ? ".webp" : ".jpg"))).string();
            requests.push_back(std::move(r));
        }
    }
};

void expect_all_done(const Batch& items, size_t count) {
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), count);
    for (const CompressBatchItem& item : *items) {
        SCOPED_TRACE(item.input);
        EXPECT_TRUE(item.outcome.has_value()) << item.error.value_or("cancelled");
    }
}

void expect_gate_empty(const MemoryGate& gate) {
    const imaging::MemoryGateState s = gate.state();
    EXPECT_EQ(s.admitted, 0u);
    EXPECT_EQ(s.admitted_bytes, 0u);
    EXPECT_EQ(s.waiting, 0u);
}

// Four photos fit the budget many times over: no item ever waits, so all four workers run.
TEST(CompressMemory, SmallPhotosNeverWaitAtTheGate) {
    MemoryGate& gate = MemoryGate::process();
    const uint64_t waited_before = gate.state().waited;
    Photos photos(12);
    const Batch items = compress_images_job(photos.requests, imaging::make_cancel_flag(), {}, 4);
    expect_all_done(items, 12);
    EXPECT_EQ(gate.state().waited, waited_before);
    expect_gate_empty(gate);
}

// With the budget held by the test, each worker's item is seen waiting at the gate: the gate is
// asked by all four workers at once, before any decode, and lets them all in when room is made.
TEST(CompressMemory, EveryWorkerBringsItsItemToTheGate) {
    MemoryGate& gate = MemoryGate::process();
    Photos photos(4);
    std::optional<Batch> items;
    std::jthread batch;
    MemoryPermit hold = gate.admit(gate.state().budget, {});  // released before the batch is joined
    ASSERT_TRUE(hold);
    batch = std::jthread([&] { items = compress_images_job(photos.requests, imaging::make_cancel_flag(), {}, 4); });
    ASSERT_TRUE(testing::wait_for_waiting(gate, 4));
    for (const CompressRequest& r : photos.requests) EXPECT_FALSE(fs::exists(r.output));
    hold.release();
    batch.join();
    expect_all_done(*items, 4);
    expect_gate_empty(gate);
}

TEST(CompressMemory, ACancelReachesTheItemsWaitingAtTheGate) {
    MemoryGate& gate = MemoryGate::process();
    Photos photos(4);
    const imaging::CancelFlag cancel = imaging::make_cancel_flag();
    std::optional<Batch> items;
    std::jthread batch;
    MemoryPermit hold = gate.admit(gate.state().budget, {});
    ASSERT_TRUE(hold);
    batch = std::jthread([&] { items = compress_images_job(photos.requests, cancel, {}, 4); });
    ASSERT_TRUE(testing::wait_for_waiting(gate, 4));
    cancel->store(true);
    batch.join();
    ASSERT_TRUE(items->has_value()) << items->error();
    for (const CompressBatchItem& item : **items) {
        SCOPED_TRACE(item.input);
        EXPECT_TRUE(item.cancelled);
        EXPECT_FALSE(item.error.has_value());
        EXPECT_FALSE(fs::exists(photos.requests[item.index].output));
    }
    EXPECT_EQ(gate.state().admitted, 1u) << "only the test's own permit";
    EXPECT_EQ(gate.state().waiting, 0u);
}

// Failures before, in and after the decode all give their permit back.
TEST(CompressMemory, EveryItemReturnsItsPermitWhateverBecomesOfIt) {
    TempDir dir;
    testing::write_file(dir / "garbage.png", testing::Bytes(4096, 'x'));
    testing::write_file(dir / "photo.png", testing::read_file(testing::fixture_path("coffee.png")));
    const auto request = [&](const fs::path& input, const fs::path& output, CompressFormat format) {
        CompressRequest r;
        r.input = input.string();
        r.output = output.string();
        r.format = format;
        return r;
    };
    const std::vector<CompressRequest> requests = {
        request(dir / "photo.png", dir / "photo.jpg", CompressFormat::Jpeg),        // done
        request(dir / "missing.png", dir / "missing.jpg", CompressFormat::Jpeg),    // cannot read
        request(dir / "garbage.png", dir / "garbage.jpg", CompressFormat::Jpeg),    // no header
        request(dir / "photo.png", dir / "photo.png", CompressFormat::Png),         // the source itself
        request(dir / "photo.png", dir / "photo.gif", CompressFormat::Gif),         // not a GIF
        request(dir / "photo.png", dir / "photo.png" / "out.jpg", CompressFormat::Jpeg),  // cannot place
    };
    MemoryGate& gate = MemoryGate::process();
    const Batch items = compress_images_job(requests, imaging::make_cancel_flag(), {}, 4);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), requests.size());
    EXPECT_TRUE((*items)[0].outcome.has_value()) << (*items)[0].error.value_or("");
    for (size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].input + " -> " + requests[i].output);
        EXPECT_TRUE((*items)[i].error.has_value());
    }
    expect_gate_empty(gate);
}

}  // namespace
}  // namespace morvane::compress
