// Small PNGs whose text inflates a thousandfold: the scan keeps one budget for all the text it
// reads, cuts what lies past it and says so, and inspecting or cleaning such a file stays small and
// quick (measured on the headless runner in a process of its own); location-only cleaning writes a
// compressed XMP packet back compressed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <fstream>

#include "clean_fixtures.hpp"
#include "exif_cleaner/clean.hpp"
#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/inspect.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using morvane::testing::TempDir;

constexpr size_t MiB = size_t{1} << 20;

/// zlib's stream of `bytes` times `byte`, made a piece at a time.
Bytes deflated_run(uint8_t byte, size_t bytes) {
    z_stream z{};
    deflateInit(&z, 9);
    const Bytes piece(MiB, byte);
    Bytes out;
    Bytes buf(1 << 16);
    for (size_t left = bytes; left > 0;) {
        const size_t take = std::min(left, piece.size());
        left -= take;
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(take);
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(buf.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

Bytes ztxt(std::string_view keyword, const Bytes& compressed) {
    Writer w;
    w.text(keyword).u8(0).u8(0).bytes(compressed);
    return w.take();
}

/// Eight zTXt chunks of 64 MiB of "é" (128 MiB as UTF-8) each, about 0.5 MB in all: texts that
/// may hold location and texts that may not.
Bytes text_bomb_png() {
    const Bytes e_acute = deflated_run(0xE9, 64 * MiB);
    std::vector<std::pair<std::string, Bytes>> chunks;
    for (const char* keyword : {"Comment", "Description", "parameters", "XML:com.adobe.xmp", "Raw profile type exif",
                                "Raw profile type xmp", "Software", "Title"}) {
        chunks.emplace_back("zTXt", ztxt(keyword, e_acute));
    }
    return insert_png_chunks(morvane::testing::make_png(morvane::testing::test_pattern(16, 16)), chunks);
}

struct ChildRun {
    int status = -1;
    std::string out;
    long peak_kib = 0;
    double seconds = 0;
};

/// morvane-invoke with one command, in a process of its own: its answer, peak resident size and
/// wall time.
ChildRun invoke(const fs::path& scratch, const std::string& command, const std::string& arguments) {
    const std::string out_file = (scratch / "answer.json").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{MORVANE_INVOKE_BIN, command, arguments};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, MORVANE_INVOKE_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak_kib = usage.ru_maxrss;
    std::ifstream in(out_file);
    run.out.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

TEST(TextBudget, InflatingPngTextStaysSmallAndQuick) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory and slowdown say nothing of the runner's own peak and time";
#endif
    TempDir dir;
    const fs::path source = dir / "bomb.png";
    const Bytes png = text_bomb_png();
    ASSERT_LT(png.size(), 600'000u);
    morvane::testing::write_file(source, png);
    const std::string request = "{\"request\":{\"input\":\"" + source.string() + "\",\"output\":\"" + (dir / "clean.png").string() +
                                "\",\"mode\":\"%\",\"keepIcc\":true,\"orientationPolicy\":\"keepMinimalTag\","
                                "\"overwrite\":false,\"heicWindowsPolicy\":\"skip\"}}";
    const auto with_mode = [&](std::string_view mode) {
        std::string r = request;
        r.replace(r.find('%'), 1, mode);
        return r;
    };
    const std::pair<std::string, std::string> commands[] = {
        {"exif_inspect_image", "{\"path\":\"" + source.string() + "\"}"},
        {"exif_clean_image", with_mode("gpsOnly")},
        {"exif_clean_image", with_mode("all")},
    };
    // Before the budget, each took over 1 GB and several seconds.
    for (const auto& [command, arguments] : commands) {
        SCOPED_TRACE(arguments);
        const ChildRun run = invoke(dir.path(), command, arguments);
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with("{\"ok\":true")) << run.out.substr(0, 300);
        EXPECT_LT(run.peak_kib, 400 * 1024);
        EXPECT_LT(run.seconds, 3.0);
    }
}

TEST(TextBudget, TextsPastTheBudgetAreCutAndSaySo) {
    const Bytes png = text_bomb_png();
    const auto report = inspect_metadata("bomb.png", png);
    ASSERT_TRUE(report) << report.error();
    // Unread XMP and raw profiles may hold a place.
    EXPECT_TRUE(report->has_gps);
    // The first text takes the whole budget, cut; the others are cut before their first byte.
    const auto& rows = report->groups.xmp_iptc;
    ASSERT_EQ(rows.size(), 4u);
    for (const MetadataItem& row : rows) {
        EXPECT_TRUE(row.value.ends_with(kTextLimitNote)) << row.key;
        EXPECT_TRUE(row.multiline) << row.key;
    }
    EXPECT_EQ(rows[0].key, "png.Comment");
    EXPECT_EQ(rows[0].value.size(), kMaxTextValueBytes + 1 + kTextLimitNote.size());
    EXPECT_TRUE(rows[0].value.starts_with("\xC3\xA9\xC3\xA9"));
    EXPECT_EQ(rows[1].value, kTextLimitNote);
    ASSERT_EQ(report->groups.ai_params.size(), 1u);
    EXPECT_EQ(report->groups.ai_params[0].value, kTextLimitNote);

    // Within the budget nothing is cut: a text of 200 KiB comes whole after one of 15 MiB.
    const Bytes small = insert_png_chunks(morvane::testing::make_png(morvane::testing::test_pattern(8, 8)),
                                          {{"zTXt", ztxt("Comment", deflated_run('a', 15 * MiB))},
                                           {"zTXt", ztxt("Title", deflated_run('b', 200 * 1024))}});
    const auto whole = inspect_metadata("small.png", small);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->groups.xmp_iptc.size(), 2u);
    EXPECT_TRUE(whole->groups.xmp_iptc[0].value.ends_with(" bytes total]"));
    EXPECT_EQ(whole->groups.xmp_iptc[1].value, std::string(200 * 1024, 'b'));
}

TEST(TextBudget, CompressedXmpIsWrittenBackCompressed) {
    // A packet of 4 MiB (its padding) compresses to a few kilobytes.
    const std::string packet = xmp_packet(kGpsXmpBody + std::string(4 * MiB, ' '));
    for (const bool ztxt_chunk : {false, true}) {
        SCOPED_TRACE(ztxt_chunk ? "zTXt" : "iTXt");
        Writer w;
        if (ztxt_chunk) {
            w.text("XML:com.adobe.xmp").u8(0).u8(0).bytes(zlib_compress(packet));
        } else {
            w.bytes(itxt_chunk("XML:com.adobe.xmp", packet, true));
        }
        const Bytes source = insert_png_chunks(morvane::testing::make_png(morvane::testing::test_pattern(16, 16)),
                                               {{ztxt_chunk ? "zTXt" : "iTXt", w.take()}});
        TempDir dir;
        ExifCleanRequest request;
        request.input = (dir / "xmp.png").string();
        request.output = (dir / "clean.png").string();
        request.mode = ExifCleanMode::GpsOnly;
        morvane::testing::write_file(request.input, source);
        const auto cleaned = exif_clean_file(request);
        ASSERT_TRUE(cleaned) << cleaned.error();
        EXPECT_LT(cleaned->bytes_out, source.size() + 1024);
        const auto after = exif_inspect_file(cleaned->output);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->has_gps);
        // The rest of the packet stays.
        const auto tool = std::find_if(after->groups.xmp_iptc.begin(), after->groups.xmp_iptc.end(),
                                       [](const MetadataItem& r) { return r.key == "xmp.creatorTool"; });
        ASSERT_NE(tool, after->groups.xmp_iptc.end());
        EXPECT_EQ(tool->value, "Acme Camera");
    }
}

}  // namespace
}  // namespace morvane::exif_cleaner
