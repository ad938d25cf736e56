// The JSON forms of subject detection: the "autoCrop" settings read from buffered content (defaults,
// the tagged size, the rectangle, the unit options and their exact refusals), the engine argument
// read directly, and the detection records as replies and events write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/subject_records.hpp"
#include "json/writer.hpp"

namespace morvane::subject {
namespace {

// "ok " + the settings written back, or the refusal.
std::string read_params(const std::string& text) {
    const nlohmann::json value = nlohmann::json::parse(text);
    auto params = auto_crop_params_from_content(json::Value(value, json::Mode::Buffered));
    return params ? "ok " + json::to_json(*params) : params.error();
}

// The settings with one member given, written back: the member's own part of the text.
std::string with_member(const std::string& key, const std::string& value) {
    return read_params("{\"" + key + "\":" + value + "}");
}

constexpr const char* kDefaults =
    R"({"strategy":"fitSubject","sizeSpec":{"kind":"fixedSize","width":1200,"height":1200},"marginPercent":10.0,)"
    R"("marginUnit":"percent","marginPx":40,"overflow":"clampInside","transparentPad":false,"protectFaces":true,)"
    R"("engine":"auto","customRect":null})";

std::string defaults_with(const std::string& from, const std::string& to) {
    std::string text = kDefaults;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return "ok " + text.replace(at, from.size(), to);
}

TEST(AutoCropParamsReader, DefaultsForEveryAbsentMember) {
    EXPECT_EQ(read_params("{}"), std::string("ok ") + kDefaults);
    EXPECT_EQ(read_params("[]"), std::string("ok ") + kDefaults);
    EXPECT_EQ(read_params(R"({"unknown": 5})"), std::string("ok ") + kDefaults);
    EXPECT_EQ(read_params(R"(["smartCover", ["fitContent"], 5])"),
              defaults_with(R"("strategy":"fitSubject","sizeSpec":{"kind":"fixedSize","width":1200,"height":1200},)"
                            R"("marginPercent":10.0)",
                            R"("strategy":"smartCover","sizeSpec":{"kind":"fitContent"},"marginPercent":5.0)"));
}

TEST(AutoCropParamsReader, MembersAndRefusals) {
    const std::string size = R"("sizeSpec":{"kind":"fixedSize","width":1200,"height":1200})";
    struct Case {
        std::string key;
        std::string value;
        std::string expected;  // "=" + replacement of the default member's text, or the refusal
    };
    const std::vector<Case> cases = {
        {"sizeSpec", R"({"kind":"fixedRatio","ratioW":16,"ratioH":9})",
         R"(="sizeSpec":{"kind":"fixedRatio","ratioW":16.0,"ratioH":9.0})"},
        {"sizeSpec", R"({"kind":"fixedSize","width":1080.0,"height":1350})",
         "invalid type: floating point `1080.0`, expected u32"},
        {"sizeSpec", R"({"kind":1,"ratioW":4,"ratioH":5})", R"(="sizeSpec":{"kind":"fixedRatio","ratioW":4.0,"ratioH":5.0})"},
        {"sizeSpec", R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"sizeSpec", R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"sizeSpec", R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
        {"sizeSpec", R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {"sizeSpec", R"({"kind":"square"})",
         "unknown variant `square`, expected one of `fixedSize`, `fixedRatio`, `fitContent`"},
        {"sizeSpec", R"({"kind":"fixedSize","width":800})", "missing field `height`"},
        {"sizeSpec", R"({"kind":"fixedRatio"})", "missing field `ratioW`"},
        {"sizeSpec", R"({"width":800})", "missing field `kind`"},
        {"sizeSpec", "[]", "missing field `kind`"},
        {"sizeSpec", R"(["fixedSize",800])",
         "invalid length 1, expected struct variant AutoCropSizeSpec::FixedSize with 2 elements"},
        {"sizeSpec", R"(["fixedSize",800,600,1])", "invalid length 3, expected 2 elements in sequence"},
        {"sizeSpec", R"({"kind":"fitContent","width":5})", R"(="sizeSpec":{"kind":"fitContent"})"},
        {"sizeSpec", R"(["fitContent",5])", "invalid length 1, expected 0 elements in sequence"},
        {"sizeSpec", R"([2])", R"(="sizeSpec":{"kind":"fitContent"})"},
        {"sizeSpec", R"("fixedSize")",
         "invalid type: string \"fixedSize\", expected internally tagged enum AutoCropSizeSpec"},
        {"marginUnit", R"({"px":{}})", R"(="marginUnit":"px")"},
        {"marginUnit", R"({"px":null})", R"(="marginUnit":"px")"},
        {"marginUnit", R"("PX")", "unknown variant `PX`, expected `percent` or `px`"},
        {"marginUnit", R"({"px":1})", "invalid type: integer `1`, expected unit"},
        {"marginUnit", R"({})", "invalid value: map, expected map with a single key"},
        {"marginUnit", "3", "invalid type: integer `3`, expected string or map"},
        {"strategy", R"("smartCover")", R"(="strategy":"smartCover")"},
        {"overflow", R"({"padCanvas":{}})", R"(="overflow":"padCanvas")"},
        {"engine", R"("birefnet")", R"(="engine":"birefnet")"},
        {"engine", R"("Auto")", "unknown variant `Auto`, expected `auto` or `birefnet`"},
        {"customRect", "null", R"(="customRect":null)"},
        {"customRect", R"({"x":0,"y":0,"width":10})", "missing field `height`"},
        {"customRect", R"({"x":-20,"y":-20,"width":300,"height":300})",
         R"(="customRect":{"x":-20.0,"y":-20.0,"width":300.0,"height":300.0})"},
        {"customRect", "[1,2,3]", "invalid length 3, expected struct SubjectRect with 4 elements"},
        {"customRect", "[1,2,3,4,5]", "invalid length 5, expected 4 elements in sequence"},
        {"customRect", "true", "invalid type: boolean `true`, expected struct SubjectRect"},
        {"marginPx", "-5", "invalid value: integer `-5`, expected u32"},
        {"marginPercent", "-5", R"(="marginPercent":-5.0)"},
        {"protectFaces", "0", "invalid type: integer `0`, expected a boolean"},
    };
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"sizeSpec", size},
        {"marginUnit", R"("marginUnit":"percent")"},
        {"strategy", R"("strategy":"fitSubject")"},
        {"overflow", R"("overflow":"clampInside")"},
        {"engine", R"("engine":"auto")"},
        {"customRect", R"("customRect":null)"},
        {"marginPercent", R"("marginPercent":10.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        std::string expected = c.expected;
        if (expected.starts_with("=")) {
            std::string from;
            for (const auto& [key, text] : defaults)
                if (key == c.key) from = text;
            expected = defaults_with(from, expected.substr(1));
        }
        EXPECT_EQ(with_member(c.key, c.value), expected);
    }
}

TEST(AutoCropParamsReader, WholeRecordRefusals) {
    EXPECT_EQ(read_params(R"(["fitSubject",[2],10,"percent",40,"clampInside",false,true,"auto",null,5])"), "invalid length 11, expected 10 elements in sequence");
    EXPECT_EQ(read_params("5"), "invalid type: integer `5`, expected struct AutoCropParams");
    EXPECT_EQ(read_params(R"(["diagonal"])"), "unknown variant `diagonal`, expected `fitSubject` or `smartCover`");
}

TEST(SubjectEngineArgument, ReadDirectly) {
    auto read = [](const std::string& text) {
        auto engine = json::read_value<SubjectEngine>(nlohmann::json::parse(text));
        return engine ? std::string(engine == SubjectEngine::Auto ? "auto" : "birefnet") : engine.error();
    };
    EXPECT_EQ(read(R"("auto")"), "auto");
    EXPECT_EQ(read(R"({"birefnet":null})"), "birefnet");
    // Outside buffered content a unit payload must be null.
    EXPECT_EQ(read(R"({"birefnet":{}})"), "invalid type: map, expected unit");
    EXPECT_EQ(read(R"("Auto")"), "unknown variant `Auto`, expected `auto` or `birefnet`");
}

TEST(SubjectRecordsWriter, DetectionAndBatchItems) {
    SubjectDetection d;
    d.path = "/photos/a.png";
    d.width = 640;
    d.height = 480;
    d.subject = {10, 20.5, 300, 200};
    d.centroid = {160, 120.25};
    d.faces = {{1, 2, 3, 4}};
    d.source = SubjectSource::Birefnet;
    d.confidence = 0.92;
    d.elapsed_ms = 17;
    const std::string detection =
        R"({"path":"/photos/a.png","width":640,"height":480,"subject":{"x":10.0,"y":20.5,"width":300.0,"height":200.0},)"
        R"("centroid":{"x":160.0,"y":120.25},"faces":[{"x":1.0,"y":2.0,"width":3.0,"height":4.0}],"source":"birefnet",)"
        R"("confidence":0.92,"elapsedMs":17,"cached":false})";
    EXPECT_EQ(json::to_json(d), detection);

    EXPECT_EQ(json::to_json(SubjectDetectBatchItem{2, "a.png", d, std::nullopt, false}),
              R"({"index":2,"path":"a.png","detection":)" + detection + R"(,"error":null,"cancelled":false})");
    EXPECT_EQ(json::to_json(SubjectDetectBatchItem{0, "b.png", std::nullopt, std::nullopt, true}),
              R"({"index":0,"path":"b.png","detection":null,"error":null,"cancelled":true})");

    const std::vector<std::pair<SubjectSource, std::string>> sources = {
        {SubjectSource::Alpha, "\"alpha\""},
        {SubjectSource::VisionForeground, "\"visionForeground\""},
        {SubjectSource::VisionSaliency, "\"visionSaliency\""},
        {SubjectSource::Birefnet, "\"birefnet\""},
        {SubjectSource::FallbackCenter, "\"fallbackCenter\""}};
    for (const auto& [source, text] : sources) EXPECT_EQ(json::to_json(source), text);
}

}  // namespace
}  // namespace morvane::subject
