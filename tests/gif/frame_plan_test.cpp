// The frame plans of the shared case file, their settings read by the request reader.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/gif_records.hpp"
#include "gif/frame_plan.hpp"
#include "json/read.hpp"

namespace morvane::gif {
namespace {

// Every case sends its settings through the same JSON reader that requests use, builds the plan
// from the case's delays, and compares it whole with ==, so entries, dropped count and active flag
// must all agree.
TEST(GifFramePlan, MatchesTheSharedCaseFile) {
    std::ifstream in(MORVANE_GIF_CASES_DIR "/frame_plans.json");
    ASSERT_TRUE(in.good());
    const nlohmann::json doc = nlohmann::json::parse(in);
    // A floor on the case count: a loop over an empty list would pass without checking anything.
    ASSERT_GE(doc.at("cases").size(), 10u);
    for (const auto& c : doc.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        auto params = json::read_value<GifEditParams>(c.at("params"));
        ASSERT_TRUE(params.has_value()) << params.error();
        const std::vector<uint16_t> delays = c.at("delays").get<std::vector<uint16_t>>();
        GifFramePlan want;
        // Each expected entry is a pair, first the source frame's index and then its delay in
        // centiseconds.
        for (const auto& e : c.at("entries")) want.entries.push_back({e.at(0).get<uint64_t>(), e.at(1).get<uint16_t>()});
        want.dropped = c.at("dropped").get<uint64_t>();
        want.active = c.at("active").get<bool>();
        EXPECT_EQ(build_gif_frame_plan(delays, *params), want);
    }
}

// Speed 2 is an edit in its own right, yet with no delays to work on the plan must still equal a
// default-constructed one.
TEST(GifFramePlan, NoFramesGiveAnEmptyInactivePlan) {
    GifEditParams params;
    params.speed = 2;
    EXPECT_EQ(build_gif_frame_plan({}, params), GifFramePlan{});
}

TEST(GifFramePlan, SpeedThatIsNotFiniteCountsAsOne) {
    EXPECT_EQ(effective_gif_speed(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_EQ(effective_gif_speed(std::numeric_limits<double>::infinity()), 1.0);
    // A finite speed below the range is raised to its lower bound, 0.25, and does not fall back to
    // 1.
    EXPECT_EQ(effective_gif_speed(0.1), 0.25);
}

}  // namespace
}  // namespace morvane::gif
