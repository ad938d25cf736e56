// The batch job and the pipeline step: cancelling in the third of five, the source spelled another
// way, numbered outputs with the cache reused, the format's size limit, one failing item among
// others, and the step's cut-out sources.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "white_bg/jobs.hpp"

namespace morvane::white_bg {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;

RgbaImage sticker(uint32_t w, uint32_t h) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h), 0)};
    // The middle half in both directions is opaque, the rest stays transparent: for 60x40 that is
    // columns 15 to 44 and rows 10 to 29.
    for (uint32_t y = h / 4; y < h * 3 / 4; ++y)
        for (uint32_t x = w / 4; x < w * 3 / 4; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = 200, p[1] = 40, p[2] = 40, p[3] = 255;
        }
    return image;
}

class WhiteBgJobs : public ::testing::Test {
protected:
    morvane::testing::TempDir dir;
    WhiteBgManager manager;
    remove_bg::RemoveBgManager remove_bg;
    std::vector<WhiteBgProgress> events;

    std::string png(const std::string& name, const RgbaImage& image) {
        morvane::testing::write_file(dir / name, morvane::testing::make_png(image));
        return (dir / name).string();
    }
    // Auto cut-out is off, so the sticker's own alpha serves as the mask and the jobs run without
    // a model.
    WhiteBgRequest request(const std::string& input, const std::string& output) {
        WhiteBgRequest r;
        r.input = input;
        r.output = output;
        r.auto_cutout = false;
        r.canvas_preset = WhiteBgCanvasPreset::Square800;
        r.shadow_mode = WhiteBgShadowMode::FlatLay;
        return r;
    }
    std::vector<WhiteBgBatchItem> run(const std::vector<WhiteBgRequest>& requests, const imaging::CancelFlag& cancel,
                                      std::function<void(const WhiteBgProgress&)> also = {}) {
        // The job takes one model path per request, matched by position, so the list has the
        // requests' length even though all its entries are empty.
        std::vector<std::optional<fs::path>> models(requests.size());
        return white_bg_images_job(manager, remove_bg, requests, models, cancel, [&](const WhiteBgProgress& p) {
            // The event is recorded before the extra callback runs, so an event that triggers the
            // cancelling is itself in the list.
            events.push_back(p);
            if (also) also(p);
        });
    }
};

TEST_F(WhiteBgJobs, CancelDuringTheThirdOfFive) {
    std::vector<WhiteBgRequest> requests;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "p" + std::to_string(i);
        requests.push_back(request(png(name + ".png", sticker(40, 30)), (dir / (name + "-out.jpg")).string()));
    }
    const imaging::CancelFlag cancel = imaging::make_cancel_flag();
    const auto items = run(requests, cancel, [&](const WhiteBgProgress& p) {
        // The flag is raised from inside the callback, when item 2 has been announced but has
        // written nothing. This makes the moment of cancelling exact, with no timing involved.
        if (p.index == 2 && p.phase == ItemPhase::Running) cancel->store(true);
    });
    ASSERT_EQ(items.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i].index, i);
        // Finished items keep their outcome after a cancel; the one in progress and those not
        // begun are marked cancelled. Cancelling is not a failure, so the error stays unset for
        // all five.
        EXPECT_EQ(items[i].outcome.has_value(), i < 2) << i;
        EXPECT_EQ(items[i].cancelled, i >= 2) << i;
        EXPECT_FALSE(items[i].error) << i;
    }
    EXPECT_FALSE(fs::exists(dir / "p2-out.jpg"));
    std::vector<std::pair<uint64_t, ItemPhase>> phases;
    for (const auto& e : events) phases.emplace_back(e.index, e.phase);
    // Item 2 was running and ends as cancelled, while 3 and 4 go to cancelled without a running
    // event. A listener can't count on seeing Running before a final phase.
    EXPECT_EQ(phases, (std::vector<std::pair<uint64_t, ItemPhase>>{{0, ItemPhase::Running},
                                                                   {0, ItemPhase::Done},
                                                                   {1, ItemPhase::Running},
                                                                   {1, ItemPhase::Done},
                                                                   {2, ItemPhase::Running},
                                                                   {2, ItemPhase::Cancelled},
                                                                   {3, ItemPhase::Cancelled},
                                                                   {4, ItemPhase::Cancelled}}));
}

TEST_F(WhiteBgJobs, NumberedOutputsReuseTheCacheAndSourceIsNeverOverwritten) {
    const std::string input = png("shoe.png", sticker(60, 40));
    // The folder has to exist for the spelling below: the system resolves ".." through a real
    // directory.
    fs::create_directories(dir / "sub");
    const std::string spelled = (dir / "sub" / ".." / "." / "shoe.png").string();
    const std::string out = (dir / "shoe.jpg").string();
    // Order matters: the first request writes shoe.jpg, the second aims at the source under
    // another spelling, and the third finds shoe.jpg taken. The refusal in the middle must not
    // stop the third.
    const auto items = run({request(input, out), request(input, spelled), request(input, out)}, {});
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(items[0].outcome) << items[0].error.value_or("");
    EXPECT_EQ(items[0].outcome->output, out);
    EXPECT_FALSE(items[0].outcome->reused_cache);
    EXPECT_EQ(items[0].outcome->width, 800u);
    EXPECT_EQ(items[0].outcome->source_width, 60u);
    EXPECT_EQ(items[0].outcome->output_format, OutputFormat::Jpeg);
    EXPECT_EQ(items[0].outcome->bytes_out, fs::file_size(out));
    EXPECT_EQ(items[1].error, "refusing to overwrite the source image");
    ASSERT_TRUE(items[2].outcome) << items[2].error.value_or("");
    // A taken name gets a number, so shoe.jpg becomes shoe-2.jpg and the first result survives.
    EXPECT_EQ(items[2].outcome->output, (dir / "shoe-2.jpg").string());
    EXPECT_TRUE(items[2].outcome->reused_cache);
    auto header = imaging::probe_image_file(dir / "shoe-2.jpg");
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 800u);

    WhiteBgRequest again = request(input, out);
    // With overwrite set the name is used as given, and no numbered file appears.
    again.overwrite = true;
    const auto replaced = run({again}, {});
    ASSERT_TRUE(replaced[0].outcome);
    EXPECT_EQ(replaced[0].outcome->output, out);
    EXPECT_FALSE(fs::exists(dir / "shoe-3.jpg"));
}

TEST_F(WhiteBgJobs, OriginalCanvasBeyondWebpIsRefusedAndWrittenAsPng) {
    const std::string input = png("wide.png", sticker(20000, 100));
    WhiteBgRequest webp = request(input, (dir / "wide.webp").string());
    // The original canvas takes the picture's 20000x100, past the 16383 pixels WebP allows per
    // side. PNG has no such limit at this size.
    webp.canvas_preset = WhiteBgCanvasPreset::Original;
    webp.format = OutputFormat::Webp;
    WhiteBgRequest as_png = webp;
    as_png.output = (dir / "wide-out.png").string();
    as_png.format = OutputFormat::Png;
    WhiteBgRequest bad_colour = as_png;
    bad_colour.background_color = "#12";
    // Four requests with one good among them: a failure stays with its own item, and the results
    // keep the order of the requests.
    const auto items = run({webp, as_png, bad_colour, request((dir / "missing.png").string(), as_png.output)}, {});
    ASSERT_EQ(items.size(), 4u);
    ASSERT_TRUE(items[0].error);
    EXPECT_EQ(*items[0].error, "WebP dimensions 20000x100 exceed the 16383px limit");
    EXPECT_FALSE(fs::exists(dir / "wide.webp"));
    ASSERT_TRUE(items[1].outcome) << items[1].error.value_or("");
    EXPECT_EQ(items[1].outcome->width, 20000u);
    EXPECT_EQ(items[1].outcome->height, 100u);
    // The WebP item failed on its size, yet its cut-out was already cached, so the PNG item
    // doesn't prepare the picture again.
    EXPECT_TRUE(items[1].outcome->reused_cache);
    EXPECT_EQ(items[2].error, "invalid background color: #12");
    ASSERT_TRUE(items[3].error);
    EXPECT_TRUE(items[3].error->starts_with("cannot read ")) << *items[3].error;
}

TEST(WhiteBgStep, CutoutSourcesAndRefusals) {
    const RgbaImage image = sticker(80, 40);
    WhiteBgStepConfig config;
    config.canvas_preset = WhiteBgCanvasPreset::Original;
    // With no earlier cut-out and auto cut-out left on, the step needs the model: without a
    // context it can't reach one, and with a context but no model path it reports the model as not
    // downloaded.
    auto missing = white_bg_apply_step(std::nullopt, image, false, config);
    EXPECT_EQ(missing.error(), "AI context unavailable for whiteBg cutout");
    remove_bg::RemoveBgManager remove_bg;
    auto no_model = white_bg_apply_step(WhiteBgAiContext{&remove_bg, std::nullopt}, image, false, config);
    EXPECT_EQ(no_model.error(), "AI cutout model 'remove-bg-birefnet-lite-fp16' is not downloaded yet");

    // An earlier cut-out (or autoCutout off) composes the image's own alpha; no model runs.
    auto reused = white_bg_apply_step(std::nullopt, image, true, config);
    ASSERT_TRUE(reused) << reused.error();
    EXPECT_EQ(reused->width, 80u);
    EXPECT_EQ(reused->height, 40u);
    // The result has four channels but is opaque throughout, since the background fills whatever
    // the subject leaves open.
    for (size_t i = 3; i < reused->pixels.size(); i += 4) ASSERT_EQ(reused->pixels[i], 255);
    EXPECT_EQ(reused->pixels[0], 255);  // the white background in the corner
    config.auto_cutout = false;
    auto own = white_bg_apply_step(std::nullopt, image, false, config);
    ASSERT_TRUE(own);
    // Both routes around the model, an earlier cut-out and the switched-off option, must give the
    // same picture to the pixel.
    EXPECT_EQ(*own, *reused);

    const imaging::CancelFlag cancel = imaging::make_cancel_flag();
    // The flag is set before the call, so the step has to notice it by itself and return the
    // cancel message instead of a picture.
    cancel->store(true);
    EXPECT_EQ(white_bg_apply_step(std::nullopt, image, true, config, cancel).error(),
              "White-background generation cancelled");
    // A colour name is refused, and the message repeats the text as it was given.
    config.background_color = "blue";
    EXPECT_EQ(white_bg_apply_step(std::nullopt, image, true, config).error(), "invalid background color: blue");
}

}  // namespace
}  // namespace morvane::white_bg
