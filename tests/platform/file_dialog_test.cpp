// The open dialog's arguments, filters and reply shapes; and the bridge's page script.
#include <gtest/gtest.h>

#include "platform/bridge_script.hpp"
#include "platform/file_dialog.hpp"

namespace morvane::platform {
namespace {

// Checks the text and JSON conversions on both sides of the open dialog, then the script that
// links the page to the host. A page's JSON becomes an options struct with case-folding filter
// globs, and the chosen paths go back as JSON text. The script tests compare generated JavaScript
// as plain strings; nothing here runs it.
TEST(CaseInsensitiveGlob, EveryLetterBothWays) {
    EXPECT_EQ(case_insensitive_glob("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(case_insensitive_glob("JPEG"), "*.[jJ][pP][eE][gG]");
    // A digit has no second case, so it stays bare: `mp4` gives `[mM][pP]4`.
    EXPECT_EQ(case_insensitive_glob("mp4"), "*.[mM][pP]4");
    // Inside a longer extension a star is bracketed, which makes it match a literal star; alone,
    // as in the next check, it remains the match-all wildcard.
    EXPECT_EQ(case_insensitive_glob("a*b"), "*.[aA][*][bB]");
    EXPECT_EQ(case_insensitive_glob("*"), "*");
}

TEST(OpenDialogOptions, ReadsThePagesArguments) {
    // The unknown key `ignored` must not make parsing fail.
    auto options = open_dialog_options(nlohmann::json::parse(
        R"({"title":"Open image","multiple":true,"directory":false,
            "filters":[{"name":"Images","extensions":["png","jpg"]}],"ignored":1})"));
    ASSERT_TRUE(options);
    EXPECT_EQ(options->title, "Open image");
    EXPECT_TRUE(options->multiple);
    EXPECT_FALSE(options->directory);
    ASSERT_EQ(options->filters.size(), 1u);
    EXPECT_EQ(options->filters[0].name, "Images");
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
    EXPECT_TRUE(open_dialog_options(nlohmann::json::object()));
    // A wrong type is an error naming the option; the string "yes" is not coerced to true.
    EXPECT_EQ(open_dialog_options(nlohmann::json::parse(R"({"multiple":"yes"})")).error(),
              "invalid dialog option `multiple`: expected a boolean");
    EXPECT_EQ(open_dialog_options(nlohmann::json::parse(R"({"filters":{}})")).error(),
              "invalid dialog option `filters`: expected a list");
}

TEST(OpenDialogReply, NullPathOrList) {
    OpenDialogOptions single, multiple;
    multiple.multiple = true;
    EXPECT_EQ(open_dialog_reply(single, std::nullopt), "null");
    // No selection is null in list mode too, not an empty list.
    EXPECT_EQ(open_dialog_reply(multiple, std::nullopt), "null");
    EXPECT_EQ(open_dialog_reply(single, std::vector<std::string>{"/a b.png"}), "\"/a b.png\"");
    EXPECT_EQ(open_dialog_reply(multiple, std::vector<std::string>{"/a.png", "/b.png"}), "[\"/a.png\",\"/b.png\"]");
}

TEST(BridgeScript, CarriesTheKeyAndTheHookAndNoPlaceholder) {
    const std::string script = bridge_script("k3y", "__hook");
    EXPECT_NE(script.find("var KEY = \"k3y\""), std::string::npos);
    EXPECT_NE(script.find("\"__hook\""), std::string::npos);
    EXPECT_NE(script.find("location.origin !== \"app://localhost\""), std::string::npos);
    // Neither argument holds an `@`, so one found here would be left over from the script's own
    // template.
    EXPECT_EQ(script.find('@'), std::string::npos);
    // The event name is passed bare and gets quoted, while the last two arguments are already JSON
    // and go in verbatim. The `if(d)` guard makes delivery a no-op while the hook is undefined.
    EXPECT_EQ(event_delivery_script("__hook", "event", "\"e\"", "{\"a\":1}"),
              "(function(){var d=window[\"__hook\"];if(d)d(\"event\",\"e\",{\"a\":1});})();");
}

}  // namespace
}  // namespace morvane::platform
