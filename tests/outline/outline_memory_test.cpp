// The outline tool at the process memory gate: each job's estimate covers the peak it reaches (one
// job in a child process, measured by its peak resident memory), and a job whose image is not
// prepared waits at the gate before it reads its file, so that nothing of it is held while it waits.
#include "outline/outline_memory.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/batch/memory_gate.hpp"
#include "outline/jobs.hpp"
#include "outline/prepare.hpp"
#include "outline_test_images.hpp"
#include "support/gate_wait.hpp"
#include "support/temp_dir.hpp"

namespace morvane::outline {
namespace {

namespace fs = std::filesystem;
using namespace morvane::outline::testing;

constexpr uint64_t MiB = uint64_t{1} << 20;
// What a job's threads leave in the process beside its planes: their stacks and the allocator's
// per-thread arenas.
constexpr uint64_t kProcessAllowance = 16 * MiB;

struct ChildPeak {
    int status = -1;
    uint64_t above_idle = 0;  ///< bytes
    std::string err;
};

ChildPeak run_child(const std::string& args, const fs::path& scratch) {
    const std::string command = "'" MORVANE_OUTLINE_PEAK_BIN "' " + args + " >'" + (scratch / "stdout").string() +
                                "' 2>'" + (scratch / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    ChildPeak run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    uint64_t idle = 0, peak = 0;
    std::ifstream out(scratch / "stdout");
    for (std::string key; out >> key;) {
        uint64_t kb = 0;
        out >> kb;
        if (key == "idle_kb") idle = kb;
        if (key == "peak_kb") peak = kb;
    }
    run.above_idle = peak > idle ? (peak - idle) * 1024 : 0;
    std::ifstream err(scratch / "stderr");
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

// Unadmitted until after the mask, and released before the render and the encoder's road, the
// outline of a 100 MP picture peaked at 2.5 GB against a 24-byte-per-work-pixel admission that
// covered only part of its life. A 7 MP picture with a large subject (the widest padding that
// picture can get, as the estimate assumes) keeps each run short.
TEST(OutlineMemory, EachJobsEstimateCoversItsMeasuredPeak) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine say nothing of the process's own peak";
#endif
    morvane::testing::TempDir dir;
    const fs::path input = dir / "subject.png";
    imaging::RgbaImage picture = clear_image(3000, 2400);
    fill_ring(picture, 1500, 1200, 0, 1190, {200, 120, 40, 255});
    write_png_file(input, picture);
    picture = {};

    const struct {
        const char* name;
        imaging::OutputFormat format;
        OutlineStyle style;
        OutlineCanvasMode canvas;
    } items[] = {
        {"png", imaging::OutputFormat::Png, OutlineStyle::Solid, OutlineCanvasMode::AutoPad},
        {"jpeg", imaging::OutputFormat::Jpeg, OutlineStyle::Solid, OutlineCanvasMode::AutoPad},
        {"webp", imaging::OutputFormat::Webp, OutlineStyle::Solid, OutlineCanvasMode::AutoPad},
        {"png", imaging::OutputFormat::Png, OutlineStyle::Dashed, OutlineCanvasMode::AutoPad},
        {"webp", imaging::OutputFormat::Webp, OutlineStyle::Solid, OutlineCanvasMode::KeepOriginal},
    };
    for (const auto& item : items) {
        OutlineConfig config;
        config.auto_cutout = false;
        config.style = item.style;
        config.canvas_mode = item.canvas;
        const bool dashed = item.style == OutlineStyle::Dashed;
        const bool kept = item.canvas == OutlineCanvasMode::KeepOriginal;
        SCOPED_TRACE(std::string(item.name) + (dashed ? " dashed" : " solid") + (kept ? " keepOriginal" : " autoPad"));
        const uint64_t estimate = outline_item_bytes(input, config, item.format);
        const ChildPeak run = run_child(std::string("item '") + input.string() + "' '" +
                                            (dir / (std::string("out.") + item.name)).string() + "' " + item.name +
                                            (dashed ? " dashed" : " solid") + (kept ? " keepOriginal" : " autoPad"),
                                        dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_LE(run.above_idle, estimate + kProcessAllowance) << "peak " << run.above_idle / MiB << " MiB, estimate " << estimate / MiB
                                            << " MiB";
        EXPECT_GT(run.above_idle, estimate / 4) << "the estimate is far from what the job holds";
    }
    const uint64_t estimate = outline_mask_bytes(input, false);
    const ChildPeak run = run_child("prepare '" + input.string() + "' '" + (dir / "previews").string() + "'", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LE(run.above_idle, estimate + kProcessAllowance) << "prepare: peak " << run.above_idle / MiB << " MiB, estimate "
                                        << estimate / MiB << " MiB";
}

// With the gate's budget taken, a job waits before it has read anything: a file removed while it
// waits is a read error, not a picture already decoded and held through the wait.
TEST(OutlineMemory, AJobWaitsAtTheGateBeforeReadingItsFile) {
    morvane::testing::TempDir dir;
    const fs::path input = dir / "disc.png";
    OutlineManager manager;
    remove_bg::RemoveBgManager remove_bg;
    OutlineConfig config;
    config.auto_cutout = false;
    using Outcome = std::expected<void, std::string>;
    const auto result_of = [](const auto& done) { return done ? Outcome{} : Outcome(std::unexpected(done.error())); };
    const struct {
        const char* name;
        std::function<Outcome()> job;
    } jobs[] = {
        {"export",
         [&] {
             OutlineExportRequest request;
             request.input = input.string();
             request.output = (dir / "out.png").string();
             request.config = config;
             return result_of(outline_item_job(manager, remove_bg, std::nullopt, request, {}));
         }},
        {"copy",
         [&] {
             OutlineCopyRequest request;
             request.input = input.string();
             request.config = config;
             return result_of(outline_copy_job(manager, remove_bg, std::nullopt, dir / "clipboard", request));
         }},
        {"prepare",
         [&] {
             const OutlinePrepareRequest request{input.string(), false, true, 0.35f, std::nullopt};
             return result_of(outline_prepare_job(manager, request, std::nullopt, remove_bg, dir / "previews"));
         }},
    };
    imaging::MemoryGate& gate = imaging::MemoryGate::process();
    for (const auto& [name, job] : jobs) {
        SCOPED_TRACE(name);
        write_png_file(input, disc(60, 50, 20));
        const auto outcome = morvane::testing::run_with_budget_held(gate, 1, {}, false, job, [&] { fs::remove(input); });
        ASSERT_TRUE(outcome) << "the job never came to wait at the gate";
        ASSERT_FALSE(*outcome) << "the picture was read before the wait";
        EXPECT_TRUE(outcome->error().starts_with("cannot read ")) << outcome->error();
        EXPECT_EQ(gate.state().admitted, 0u);
    }
    manager.clear_previews(std::nullopt);
}

}  // namespace
}  // namespace morvane::outline
