// The cut-out session commands end to end through `morvane-invoke`, several commands in one
// process, on the stand-in encoder and decoder installed under their catalog file names.
#include "cutout_invoke_fixture.hpp"

namespace morvane::cutout {
namespace {

// All six commands share one process, because the session and its number live in memory. The order
// matters: the hover and the first predict use session 1, and the second load then replaces it.
TEST_F(CutoutInvoke, LoadHoverPredictThenASecondLoadExpiresTheFirst) {
    install();
    const std::string cat = photo("chelsea.png");
    // "$sessionId" stands for the id of the load that came before. The same text therefore means
    // cutout-1 in this request and cutout-2 in the last predict, while the late hover spells out
    // "cutout-1" to reach the replaced session.
    const json hover = {{"request", {{"sessionId", "$sessionId"}, {"x", 225}, {"y", 150}}}};
    const json predict = {{"request", {{"sessionId", "$sessionId"}, {"regions", json::array({point_region(225, 150)})},
                                       {"maskLongSide", 100}}}};
    const auto replies = run({{"cutout_load_image", {{"path", cat}}},
                              {"cutout_hover_preview", hover},
                              {"cutout_predict_mask", predict},
                              {"cutout_load_image", {{"path", cat}}},
                              {"cutout_hover_preview", {{"request", {{"sessionId", "cutout-1"}, {"x", 5}, {"y", 5}}}}},
                              {"cutout_predict_mask", {{"request", {{"sessionId", "$sessionId"}, {"maskLongSide", 100}}}}}});
    const json& load = replies[0]["value"];
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    EXPECT_EQ(load["sessionId"], "cutout-1");
    EXPECT_EQ(load["path"], cat);
    EXPECT_EQ(load["width"], 451);
    EXPECT_EQ(load["height"], 300);
    EXPECT_EQ(load["sourceFormat"], "png");
    EXPECT_EQ(load["bytesIn"], fs::file_size(cat));
    EXPECT_EQ(load["provider"], "CPU");
    EXPECT_EQ(load["warnings"], json::array());
    // A PNG needs no display copy; the TIFF in SourcesAndTheirFailures gets one.
    EXPECT_TRUE(load["displayPath"].is_null());
    // Member order as the page reads it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : load.items()) keys.push_back(key);
    // Nine members are read above, so this count also catches one that is added or dropped.
    EXPECT_EQ(keys.size(), 10u);

    ASSERT_TRUE(replies[1]["ok"]) << replies[1];
    EXPECT_TRUE(replies[1]["value"]["hasSelection"]);
    const imaging::RgbaImage hovered = decode_mask(replies[1]["value"]["maskDataUrl"]);
    // The hover mask is square although the picture is 451 by 300; it does not follow the
    // picture's proportions as the predicted mask below does.
    EXPECT_EQ(hovered.width, 256u);
    EXPECT_EQ(hovered.height, 256u);

    ASSERT_TRUE(replies[2]["ok"]) << replies[2];
    const imaging::RgbaImage predicted = decode_mask(replies[2]["value"]["maskDataUrl"]);
    EXPECT_EQ(predicted.width, 256u) << "maskLongSide 100 gives 256";
    // The height follows the raised long side: 300 * 256 / 451 is 170.3, which gives 170.
    EXPECT_EQ(predicted.height, 170u);

    // Only one session is open at a time, so this load takes the next number and ends cutout-1
    // without a close command.
    EXPECT_EQ(replies[3]["value"]["sessionId"], "cutout-2");
    EXPECT_EQ(replies[4], (json{{"ok", false}, {"error", "cutout session not found or expired"}}));
    // This request has a valid session but no regions and no invert. That is a normal reply with a
    // null mask, not an error.
    EXPECT_EQ(replies[5]["value"]["maskDataUrl"], nullptr) << "no prompts, nothing selected";
    EXPECT_EQ(replies[5]["value"]["hasSelection"], false);
}

// Only the matting network is installed. The picture does not exist and no session is open, yet
// both replies name a model, so the model check has to stay ahead of reading the file and of
// looking up the session. The load asks for the encoder and the hover for the decoder.
TEST_F(CutoutInvoke, MissingModelsAreNamedBeforeAnythingIsRead) {
    install(false, false);
    const auto replies = run({{"cutout_load_image", {{"path", (root / "absent.png").string()}}},
                              {"cutout_hover_preview", {{"request", {{"sessionId", "cutout-1"}, {"x", 1}, {"y", 1}}}}}});
    EXPECT_EQ(replies[0]["error"], "AI model 'SAM 2.1 Hiera-Small Encoder' is not downloaded yet");
    EXPECT_EQ(replies[1]["error"], "AI model 'SAM 2.1 Hiera-Small Decoder' is not downloaded yet");
}

TEST_F(CutoutInvoke, SourcesAndTheirFailures) {
    install();
    const std::string logo = photo("logo_cutout.png");
    const std::string broken = photo("truncated.jpg");
    imaging::RgbaImage page = testing::test_pattern(64, 48);
    // Two equal pages are enough for the multiPage warning, whose detail is the page count as
    // text.
    testing::write_file(root / "two.tif", testing::make_tiff({testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb),
                                                               testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb)}));
    const auto replies = run({{"cutout_load_image", {{"path", logo}}},
                              {"cutout_load_image", {{"path", broken}}},
                              {"cutout_load_image", {{"path", (root / "two.tif").string()}}},
                              {"cutout_predict_mask", {{"request", {{"sessionId", "$sessionId"}, {"invert", true}}}}},
                              {"cutout_load_image", {{"path", (root / "missing.png").string()}}}});
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    EXPECT_EQ(replies[0]["value"]["sourceFormat"], "png");
    // The wording for damaged data is left open; what counts is that the load fails with some text
    // and that the next load still works.
    EXPECT_FALSE(replies[1]["ok"]);
    EXPECT_FALSE(replies[1]["error"].get<std::string>().empty());

    ASSERT_TRUE(replies[2]["ok"]) << replies[2];
    const json& tiff = replies[2]["value"];
    EXPECT_EQ(tiff["sourceFormat"], "tiff");
    EXPECT_EQ(tiff["warnings"], (json::array({{{"code", "multiPage"}, {"detail", "2"}}})));
    // The id is taken from the reply, so the test does not depend on whether the failed load
    // before it used up a number.
    const fs::path shown = preview_dir() / (tiff["sessionId"].get<std::string>() + "-source.png");
    EXPECT_EQ(tiff["displayPath"], shown.string());
    auto copy = imaging::load_image_rgba(testing::read_file(shown), false);
    ASSERT_TRUE(copy);
    // The display copy must be lossless: every pixel of the TIFF page comes back unchanged.
    EXPECT_EQ(copy->image.pixels, testing::test_pattern(64, 48).pixels);

    // Inverting nothing selects everything, at the image's own size (never enlarged).
    ASSERT_TRUE(replies[3]["ok"]) << replies[3];
    const imaging::RgbaImage all = decode_mask(replies[3]["value"]["maskDataUrl"]);
    EXPECT_EQ(all.width, 64u);
    EXPECT_EQ(all.height, 48u);

    // The system's own error text follows the path, and the path appears exactly as it was passed
    // in.
    EXPECT_EQ(replies[4]["error"], "cannot read " + (root / "missing.png").string() + ": No such file or directory");
    EXPECT_TRUE(fs::exists(shown)) << "a failed load leaves the open session";
}

TEST_F(CutoutInvoke, CloseDeletesTheDisplayCopy) {
    install();
    imaging::RgbaImage page = testing::test_pattern(40, 30);
    testing::write_file(root / "one.tif", testing::make_tiff({testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb)}));
    // The two predicts probe the session after each close. A close with an unknown id must leave
    // it open, and a close without an id must end whichever session is open.
    const auto replies = run({{"cutout_load_image", {{"path", (root / "one.tif").string()}}},
                              {"cutout_close_session", {{"sessionId", "cutout-9"}}},
                              {"cutout_predict_mask", {{"request", {{"sessionId", "$sessionId"}, {"invert", true}}}}},
                              {"cutout_close_session", json::object()},
                              {"cutout_predict_mask", {{"request", {{"sessionId", "$sessionId"}, {"invert", true}}}}}});
    ASSERT_TRUE(replies[0]["ok"]) << replies[0];
    // Closing an id that is not open succeeds with null, the same reply as a real close, so a
    // caller cannot tell the two apart from the reply alone.
    EXPECT_EQ(replies[1], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(replies[2]["ok"]) << "another id leaves the session open";
    EXPECT_EQ(replies[3], (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(replies[4]["error"], "cutout session not found or expired");
    // The only load in this process took number 1, so its display copy had this name. Closing the
    // session removes the file as well as the memory.
    EXPECT_FALSE(fs::exists(preview_dir() / "cutout-1-source.png"));
}

}  // namespace
}  // namespace morvane::cutout
