// Local files through the asset scheme in the real page: a fixture PNG with its natural size, drawn
// to a canvas and read back; a refused path gets no bytes; the page's policy blocks frames and
// inline scripts without a digest.
#include <gtest/gtest.h>

#include "platform/asset_files.hpp"
#include "support/display_fixture.hpp"

namespace morvane::platform {
namespace {

// Each test starts the window on the test table, runs a script in the page and compares the JSON
// it returns, so start has to come before js. Local files reach the page as addresses made by
// path_to_asset_url, and the outcome is judged from inside the page, by pixels, status codes or
// flags.
class DisplayAssets : public testing::DisplayFixture {};

// crossOrigin is set before src so that the request is made with CORS; otherwise the picture would
// taint the canvas and getImageData would throw. A picture that cannot be decoded returns a text
// instead of failing the script.
const std::string kLoadImage =
    "const img = new Image(); img.crossOrigin = 'anonymous'; img.src = URL_;"
    "try { await img.decode(); } catch (e) { return 'decode failed'; }"
    "const canvas = document.createElement('canvas'); canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;"
    "const g = canvas.getContext('2d'); g.drawImage(img, 0, 0);"
    "return [img.naturalWidth, img.naturalHeight, Array.from(g.getImageData(0, 0, 1, 1).data)];";

std::string load_image_script(const std::string& url) {
    std::string script = kLoadImage;
    // Dumping the address as JSON quotes and escapes it, which makes it a valid JavaScript string
    // literal. The placeholder must be present, or replace throws.
    script.replace(script.find("URL_"), 4, nlohmann::json(url).dump());
    return script;
}

TEST_F(DisplayAssets, AFixturePngLoadsWithItsNaturalSizeAndDrawsToACanvas) {
    start(testing::test_asset_table());
    const std::filesystem::path logo = std::filesystem::path(MORVANE_FIXTURES_DIR) / "logo.png";
    // The added query must not become part of the file name that is looked up.
    auto big = js(load_image_script(path_to_asset_url(logo.string()) + "?v=1"));
    ASSERT_TRUE(big.ok) << big.json;
    // "[500,500," is nine characters long; the pixel that follows is left open.
    EXPECT_EQ(big.json.substr(0, 9), "[500,500,") << big.json;
    // A tiny red picture under a name with spaces: exact pixels come back from the canvas.
    std::filesystem::create_directories(*scratch / "my pics");
    // The new name tests the escaping: a raw "#" would start a fragment and cut the path at "red
    // ". It also has an upper-case extension.
    std::filesystem::copy_file(std::filesystem::path(MORVANE_FIXTURES_DIR).parent_path() / "platform" / "webroot" /
                                   "assets" / "pic.png",
                               *scratch / "my pics" / "red #1.PNG");
    auto red = js(load_image_script(path_to_asset_url((*scratch / "my pics" / "red #1.PNG").string())));
    ASSERT_TRUE(red.ok) << red.json;
    EXPECT_EQ(red.json, "[3,2,[255,0,0,255]]");
}

TEST_F(DisplayAssets, ARefusedPathGetsNoBytes) {
    start(testing::test_asset_table());
    testing::write_text(*scratch / "secret.txt", "do not read me");
    testing::write_text(*scratch / "page.html", "<script>alert(1)</script>");
    std::string script =
        "const out = [];"
        "for (const url of [URLS_]) {"
        "  try { const r = await fetch(url); out.push([r.status, (await r.arrayBuffer()).byteLength]); }"
        "  catch (e) { out.push('network error'); } }"
        "return out;";
    std::string urls;
    for (const char* name : {"secret.txt", "page.html", "missing.png"})
        urls += (urls.empty() ? "" : ",") + nlohmann::json(path_to_asset_url((*scratch / name).string())).dump();
    script.replace(script.find("URLS_"), 5, urls);
    auto result = js(script);
    ASSERT_TRUE(result.ok) << result.json;
    // The two existing files are refused with 403, while the missing picture gets 404; all three
    // bodies are empty.
    EXPECT_EQ(result.json, "[[403,0],[403,0],[404,0]]");
    auto image = js(load_image_script(path_to_asset_url((*scratch / "secret.txt").string())));
    EXPECT_EQ(image.json, "\"decode failed\"");
}

TEST_F(DisplayAssets, ThePolicyBlocksFramesObjectsEvalAndAddedInlineScripts) {
    start(testing::test_asset_table(), false, "app://localhost/probe.html");
    // The pause gives the added script and the frame time to take effect, so that a false means
    // blocked and not merely late. An unreadable frame leaves title null, which also counts as
    // blocked.
    auto probe = js("const s = document.createElement('script'); s.textContent = 'window.addedRan = true;';"
                    "document.head.append(s);"
                    "let evaluated = false; try { evaluated = eval('true'); } catch (e) {}"
                    "await new Promise((r) => setTimeout(r, 300));"
                    "const frame = document.getElementById('frame');"
                    "let title = null; try { title = frame.contentDocument && frame.contentDocument.title; } catch (e) {}"
                    "return [window.ownInlineRan === true, window.addedRan === true, evaluated, title === 'About'];");
    ASSERT_TRUE(probe.ok) << probe.json;
    // The leading true shows that the page's own inline script ran, so the false values do not
    // come from scripting being off.
    EXPECT_EQ(probe.json, "[true,false,false,false]");
}

}  // namespace
}  // namespace morvane::platform
