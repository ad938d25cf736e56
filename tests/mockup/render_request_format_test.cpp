// The mockup render's request as "mockup_export" and "mockup_copy" read it: the tagged device
// selection, the option texts, the background and shadow settings (a record left out against one
// given as {}), the config and slot records with their integer widths, and the two requests with
// their array-form lengths and required-key order. Exact texts throughout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/mockup_request_records.hpp"
#include "json/arguments.hpp"
#include "support/json_read.hpp"

namespace morvane::mockup {
namespace {

using Outcome = std::string (*)(const std::string&);

// Gives each record type its own plain function with one common signature, so rows for different
// types can share a table. A successful read comes back as "ok " followed by the record written as
// JSON again, and a failed one as the bare refusal text.
template <class T>
std::string outcome(const std::string& text) {
    return testing::read_outcome<T>(text);
}

// One row of a table. A test lists its rows as data, so adding a case means adding a row rather
// than more test code.
struct Case {
    // A function pointer rather than a template parameter, so one vector can mix readers: the
    // background and shadow rows below sit in the same list.
    Outcome read;
    std::string text;
    // The whole outcome, compared character by character. Key order, spacing and number form
    // therefore count: a written `12` would not match `12.0`.
    std::string expected;
};

// Runs the rows in order and goes on after a mismatch, so one run shows each row that differs. The
// input text is added to the failure message because the line reported is the same for all rows.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

/// `text` with its one occurrence of `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
    // Finds the first match and leaves later ones alone, so `from` has to be unique in `text`. In
    // the config text `"mode":"gradient"` stands twice, first in `screenBackground` and then in
    // `background`. The tests therefore swap a whole background record there, which its `presetId`
    // makes unique.
    const size_t at = text.find(from);
    // A pattern that matches nothing fails the test here. Otherwise the text would come back
    // unchanged, and a row could compare against a default it was meant to alter. The check is
    // EXPECT rather than ASSERT because ASSERT returns without a value, which a function returning
    // a string can't do.
    EXPECT_NE(at, std::string::npos) << from;
    // Replacing at `npos` would throw `std::out_of_range` and hide the message recorded just
    // above, so the edit is skipped.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Marks an expected text as a successful read. Refusals are listed without the prefix, so the two
// can't be mistaken for each other.
std::string ok(const std::string& written) { return "ok " + written; }

// The shortest procedural device used as input: the tag and the shell. The other three keys are
// left to their defaults.
const std::string kCardIn = R"({"kind":"procedural","shell":"card-plain"})";
// What the short card reads as: an empty address bar text, a radius of 12 and a border. The radius
// is a float and is written with its fraction, `12.0`.
const std::string kCardOut =
    R"({"kind":"procedural","shell":"card-plain","addressBarText":"","cornerRadius":12.0,"showBorder":true})";
// A raster device with both of its required ids and `rotated` left out, which then reads as false.
const std::string kRasterIn = R"({"kind":"raster","deviceId":"d","variantId":"v"})";
const std::string kRasterOut = R"({"kind":"raster","deviceId":"d","variantId":"v","rotated":false})";

// The per-key defaults of a background given without keys, and the two whole default records.
const std::string kKeyDefaultsBg =
    R"({"mode":"gradient","presetId":null,"solidColor":"#E5E7EB","gradientFrom":"#E2E8F0","gradientTo":"#F8FAFC",)"
    R"("gradientAngleDeg":135.0,"imagePath":null,"imageBlur":0.0})";
// The background a config gets when the `background` key is absent. It differs from the per-key
// defaults in `presetId` alone, `gradient-vivid` against null, so that one key tells the two paths
// apart.
const std::string kCanvasBg =
    R"({"mode":"gradient","presetId":"gradient-vivid","solidColor":"#E5E7EB","gradientFrom":"#E2E8F0",)"
    R"("gradientTo":"#F8FAFC","gradientAngleDeg":135.0,"imagePath":null,"imageBlur":0.0})";
// The background used when `screenBackground` is absent. Besides the preset id, its solid colour
// and both gradient colours differ from the per-key defaults.
const std::string kScreenBg =
    R"({"mode":"gradient","presetId":"cosmic-aurora","solidColor":"#1F2937","gradientFrom":"#1E1B4B",)"
    R"("gradientTo":"#312E81","gradientAngleDeg":135.0,"imagePath":null,"imageBlur":0.0})";
// The shadow has one set of defaults for both paths, unlike the backgrounds. Leaving out `shadow`
// and giving it as `{}` therefore produce this same text.
const std::string kSoft = R"({"preset":"soft","opacity":0.26,"blurRatio":0.045,"offsetYRatio":0.025})";

// The ten screen keys that follow `device` in a config and in a slot alike. This is a fragment
// without outer braces or a closing comma, so the texts below can splice it in. These strings are
// built at start-up in the order they are defined, so this one must stay below `kScreenBg` and
// above the two texts that use it.
const std::string kScreenKeysOut =
    R"("screenFit":"cover","containFillColor":"#000000","screenPanX":0.0,"screenPanY":0.0,"screenWindowScale":0.86,)"
    R"("screenAvoidNotch":true,"screenWindowRadius":12.0,"screenWindowShadow":true,"screenBgSource":"matchCanvas",)"
    R"("screenBackground":)" +
    kScreenBg;

/// A card config written back with every default.
const std::string kConfigOut = R"({"device":)" + kCardOut + "," + kScreenKeysOut +
                               R"(,"canvasPreset":"4:3","exportScale":1,"deviceScale":0.8,"offsetX":0.0,"offsetY":0.0,)"
                               R"("rotationDeg":0.0,"background":)" +
                               kCanvasBg + R"(,"shadow":)" + kSoft + "}";

/// A raster slot of "a.png" written back with every default.
const std::string kSlotOut = R"({"input":"a.png","device":)" + kRasterOut + "," + kScreenKeysOut +
                             R"(,"deviceScale":0.8,"offsetX":0.0,"offsetY":0.0,"rotationDeg":0.0,"zIndex":0})";

// Builds a config from the card device and further keys. `members` is a list such as
// `"exportScale":2`, without braces or an outer comma. It must not be empty, since the comma after
// the device is always written and `,}` is not valid JSON.
std::string config_with(std::string_view members) { return R"({"device":)" + kCardIn + "," + std::string(members) + "}"; }
// The slot counterpart, with a fixed input and the raster device. The same rule holds for
// `members`. Having a different device kind from the config helper puts both kinds through the
// nested readers.
std::string slot_with(std::string_view members) {
    return R"({"input":"a.png","device":)" + kRasterIn + "," + std::string(members) + "}";
}

// The tag `kind` picks the record that the rest is read into. It may stand anywhere in an object,
// even last, but comes first in an array.
TEST(MockupDeviceSelectionReader, ReadsBothKindsInBothFormsAndRefusesWithExactTexts) {
    // The list as the refusal prints it, in this order. Adding or reordering shells changes the
    // text that both unknown-shell rows expect.
    const std::string shells =
        "expected one of `safari-light`, `safari-dark`, `chrome-light`, `chrome-dark`, `minimal-light`, "
        "`minimal-dark`, `card-plain`";
    // Array lengths in these refusals count what is left once the tag is taken off:
    // `["raster","d"]` has length 1, and `["raster","d","v",true,1]` has length 4 against 3. Too
    // few and too many elements have different wordings. The accepted rows also show that unknown
    // keys are skipped and that a radius of -3 is kept, as no range is checked.
    check({
        {outcome<MockupDeviceSelection>, kRasterIn, ok(kRasterOut)},
        {outcome<MockupDeviceSelection>, R"(["raster","d","v",true])",
         ok(R"({"kind":"raster","deviceId":"d","variantId":"v","rotated":true})")},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":"chrome-dark"})",
         ok(R"({"kind":"procedural","shell":"chrome-dark","addressBarText":"","cornerRadius":12.0,"showBorder":true})")},
        {outcome<MockupDeviceSelection>,
         R"({"showBorder":false,"cornerRadius":-3,"addressBarText":"example.com","shell":"minimal-dark","theme":1,"kind":"procedural"})",
         ok(R"({"kind":"procedural","shell":"minimal-dark","addressBarText":"example.com","cornerRadius":-3.0,"showBorder":false})")},
        {outcome<MockupDeviceSelection>, R"(["procedural","safari-light","x",0.5,false])",
         ok(R"({"kind":"procedural","shell":"safari-light","addressBarText":"x","cornerRadius":0.5,"showBorder":false})")},
        // The shell sits inside the buffered body, where an empty-object payload reads too.
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":{"card-plain":{}}})", ok(kCardOut)},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":{"card-plain":null}})", ok(kCardOut)},

        {outcome<MockupDeviceSelection>, R"({"kind":"raster","deviceId":"d"})", "missing field `variantId`"},
        {outcome<MockupDeviceSelection>, R"({"kind":"raster"})", "missing field `deviceId`"},
        {outcome<MockupDeviceSelection>, R"(["raster","d"])",
         "invalid length 1, expected struct variant MockupDeviceSelection::Raster with 3 elements"},
        {outcome<MockupDeviceSelection>, R"(["raster","d","v",true,1])", "invalid length 4, expected 3 elements in sequence"},
        {outcome<MockupDeviceSelection>, R"({"kind":"raster","deviceId":"d","variantId":"v","rotated":1})",
         "invalid type: integer `1`, expected a boolean"},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural"})", "missing field `shell`"},
        {outcome<MockupDeviceSelection>, R"(["procedural"])",
         "invalid length 0, expected struct variant MockupDeviceSelection::Procedural with 4 elements"},
        {outcome<MockupDeviceSelection>, R"(["procedural","card-plain","",1,true,2])",
         "invalid length 5, expected 4 elements in sequence"},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":"Chrome-Dark"})",
         "unknown variant `Chrome-Dark`, " + shells},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":"Safari-Light"})",
         "unknown variant `Safari-Light`, " + shells},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":7})", "invalid type: integer `7`, expected string or map"},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":"card-plain","addressBarText":null})",
         "invalid type: null, expected a string"},
        {outcome<MockupDeviceSelection>, R"({"kind":"procedural","shell":"card-plain","cornerRadius":"12"})",
         "invalid type: string \"12\", expected f32"},

        {outcome<MockupDeviceSelection>, R"({"kind":0,"deviceId":"d","variantId":"v"})",
         "invalid type: integer `0`, expected variant identifier"},
        {outcome<MockupDeviceSelection>, R"({"kind":"Raster","deviceId":"d","variantId":"v"})",
         "unknown variant `Raster`, expected `raster` or `procedural`"},
        {outcome<MockupDeviceSelection>, R"({"deviceId":"d","variantId":"v"})", "missing field `kind`"},
        {outcome<MockupDeviceSelection>, R"([])", "missing field `kind`"},
        {outcome<MockupDeviceSelection>, R"(null)", "invalid type: null, expected internally tagged enum MockupDeviceSelection"},
        {outcome<MockupDeviceSelection>, R"("raster")",
         "invalid type: string \"raster\", expected internally tagged enum MockupDeviceSelection"},
    });
}

// An option may be sent as its text or as an object with that text as the one key and null as the
// value. Matching is by exact case, so `Soft` and `MatchCanvas` are refused.
TEST(MockupSceneOptions, AcceptExactlyTheirTextsAndRefuseTheRestWithTheFullList) {
    // The nine ratios in the order the refusal names them. Shared by the three rows with an
    // unknown ratio, including `16x9`, which has the right numbers but the wrong separator.
    const std::string presets = "expected one of `16:9`, `9:16`, `3:2`, `2:3`, `4:3`, `3:4`, `5:4`, `4:5`, `1:1`";
    // Here `{"4:3":{}}` is refused because the payload has to be null. The device test accepts the
    // same shape for a shell, so the two ways of reading an option must not be merged without
    // keeping that difference.
    check({
        {outcome<MockupCanvasPreset>, R"("16:9")", R"(ok "16:9")"},
        {outcome<MockupCanvasPreset>, R"("1:1")", R"(ok "1:1")"},
        {outcome<MockupCanvasPreset>, R"({"4:3":null})", R"(ok "4:3")"},
        {outcome<MockupCanvasPreset>, R"({"4:3":{}})", "invalid type: map, expected unit"},
        {outcome<MockupCanvasPreset>, R"("16:10")", "unknown variant `16:10`, " + presets},
        {outcome<MockupCanvasPreset>, R"("21:9")", "unknown variant `21:9`, " + presets},
        {outcome<MockupCanvasPreset>, R"("16x9")", "unknown variant `16x9`, " + presets},
        {outcome<ScreenFit>, R"("stretch")", R"(ok "stretch")"},
        {outcome<ScreenFit>, R"("fill")", "unknown variant `fill`, expected one of `cover`, `contain`, `window`, `stretch`"},
        {outcome<ScreenBgSource>, R"("custom")", R"(ok "custom")"},
        {outcome<ScreenBgSource>, R"("MatchCanvas")", "unknown variant `MatchCanvas`, expected `matchCanvas` or `custom`"},
        {outcome<MockupBackgroundMode>, R"("transparent")", R"(ok "transparent")"},
        {outcome<MockupBackgroundMode>, R"("none")",
         "unknown variant `none`, expected one of `transparent`, `solid`, `gradient`, `image`"},
        {outcome<MockupShadowPreset>, R"("dramatic")", R"(ok "dramatic")"},
        {outcome<MockupShadowPreset>, R"("Soft")", "unknown variant `Soft`, expected one of `none`, `soft`, `floating`, `dramatic`"},
        {outcome<MockupShadowPreset>, R"(null)", "invalid type: null, expected string or map"},
    });
}

// Each key falls back on its own, whatever the others hold. Neither the background mode nor the
// shadow preset alters the defaults of the keys around it.
TEST(MockupBackgroundAndShadowReaders, TakePerKeyDefaultsForAnyRecordGiven) {
    // Giving `solid` as the mode changes that key and nothing else: the gradient colours and angle
    // are still written with their defaults.
    const std::string solid = with(kKeyDefaultsBg, R"("mode":"gradient")", R"("mode":"solid")");
    // An array may stop early, with the rest defaulted: `["solid"]` leaves seven of the eight
    // background keys to their defaults, while a ninth element is refused. Null is taken for
    // `presetId` and `imagePath`, which can be empty, and refused for `solidColor` and
    // `imageBlur`. Values are kept as sent, so an angle of 720, a blur of -10 and the colour `red`
    // pass, but the string "90" is not turned into a number.
    check({
        {outcome<MockupBackgroundConfig>, "{}", ok(kKeyDefaultsBg)},
        {outcome<MockupBackgroundConfig>, "[]", ok(kKeyDefaultsBg)},
        {outcome<MockupBackgroundConfig>, R"({"presetId":null,"imagePath":null,"theme":"dark"})", ok(kKeyDefaultsBg)},
        {outcome<MockupBackgroundConfig>, R"({"mode":"solid"})", ok(solid)},
        {outcome<MockupBackgroundConfig>, R"(["solid"])", ok(solid)},
        {outcome<MockupBackgroundConfig>, R"(["solid",null])", ok(solid)},
        {outcome<MockupBackgroundConfig>, R"({"mode":"solid","solidColor":"red"})",
         ok(with(solid, R"("solidColor":"#E5E7EB")", R"("solidColor":"red")"))},
        {outcome<MockupBackgroundConfig>,
         R"(["image","p","#1","#2","#3",720,"/pics/a b.jpg",-1e1])",
         ok(R"({"mode":"image","presetId":"p","solidColor":"#1","gradientFrom":"#2","gradientTo":"#3",)"
            R"("gradientAngleDeg":720.0,"imagePath":"/pics/a b.jpg","imageBlur":-10.0})")},
        {outcome<MockupBackgroundConfig>, R"({"gradientAngleDeg":90})",
         ok(with(kKeyDefaultsBg, R"("gradientAngleDeg":135.0)", R"("gradientAngleDeg":90.0)"))},

        {outcome<MockupBackgroundConfig>, R"({"gradientAngleDeg":"90"})", "invalid type: string \"90\", expected f32"},
        {outcome<MockupBackgroundConfig>, R"({"solidColor":null})", "invalid type: null, expected a string"},
        {outcome<MockupBackgroundConfig>, R"({"imageBlur":null})", "invalid type: null, expected f32"},
        {outcome<MockupBackgroundConfig>, R"({"mode":"Solid"})",
         "unknown variant `Solid`, expected one of `transparent`, `solid`, `gradient`, `image`"},
        {outcome<MockupBackgroundConfig>, R"(["solid",null,"","","",0,null,0,1])",
         "invalid length 9, expected fewer elements in array"},
        {outcome<MockupBackgroundConfig>, "null", "invalid type: null, expected struct MockupBackgroundConfig"},

        {outcome<MockupShadowConfig>, "{}", ok(kSoft)},
        {outcome<MockupShadowConfig>, "[]", ok(kSoft)},
        // The numbers are the sender's; the preset does not change them.
        {outcome<MockupShadowConfig>, R"({"preset":"dramatic"})", ok(with(kSoft, R"("preset":"soft")", R"("preset":"dramatic")"))},
        {outcome<MockupShadowConfig>, R"(["none",-0.5,0,2])",
         ok(R"({"preset":"none","opacity":-0.5,"blurRatio":0.0,"offsetYRatio":2.0})")},
        {outcome<MockupShadowConfig>, R"(["none",1,0,0,0])", "invalid length 5, expected fewer elements in array"},
        {outcome<MockupShadowConfig>, R"({"opacity":null})", "invalid type: null, expected f32"},
        {outcome<MockupShadowConfig>, R"("soft")", "invalid type: string \"soft\", expected struct MockupShadowConfig"},
    });
}

// A left-out background and an empty one are different requests. The first gets the config's own
// background, the second the plain per-key defaults.
TEST(MockupConfigReader, LeftOutRecordsTakeTheWholeDefaultsAndGivenOnesTheirPerKeyDefaults) {
    // The rows with `{}` swap one whole background record inside the full config text and leave
    // the other as it was, which shows that the two are defaulted separately. Key names are
    // matched by exact case: `Background` is an unknown key, so its value 7 is skipped rather than
    // refused.
    check({
        {outcome<MockupConfig>, R"({"device":)" + kCardIn + "}", ok(kConfigOut)},
        {outcome<MockupConfig>, "[" + kCardIn + "]", ok(kConfigOut)},
        {outcome<MockupConfig>, config_with(R"("theme":"dark","Background":7)"), ok(kConfigOut)},
        {outcome<MockupConfig>, config_with(R"("background":{})"), ok(with(kConfigOut, kCanvasBg, kKeyDefaultsBg))},
        {outcome<MockupConfig>, config_with(R"("background":{"mode":"solid"})"),
         ok(with(kConfigOut, kCanvasBg, with(kKeyDefaultsBg, R"("mode":"gradient")", R"("mode":"solid")")))},
        {outcome<MockupConfig>, config_with(R"("screenBackground":{})"), ok(with(kConfigOut, kScreenBg, kKeyDefaultsBg))},
        {outcome<MockupConfig>, config_with(R"("shadow":{})"), ok(kConfigOut)},
    });

    // The same defaults in memory: the render reads these records, not their JSON.
    auto config = testing::read_json<MockupConfig>(R"({"device":)" + kCardIn + "}");
    // Stops the test on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(config) << config.error();
    // The expected record is a default-built config with just the device set. Comparing it with
    // the one read checks that the reader and the record's own initial values agree.
    ProceduralDeviceSelection card;
    card.shell = BrowserShell::CardPlain;
    MockupConfig expected;
    expected.device = card;
    EXPECT_EQ(*config, expected);
    // The comparison above would still pass if a default changed in the record and the reader
    // together. These lines pin chosen values by themselves.
    EXPECT_EQ(config->background.preset_id, "gradient-vivid");
    EXPECT_EQ(config->screen_background.preset_id, "cosmic-aurora");
    // The literals need their `f`. The fields are 32-bit floats, and 0.8 as a double is not equal
    // to 0.8 stored as a float.
    EXPECT_EQ(config->device_scale, 0.8f);
    EXPECT_EQ(config->screen_window_scale, 0.86f);
    EXPECT_EQ(config->canvas_preset, MockupCanvasPreset::Ratio4x3);

    // Both backgrounds are given as empty objects, so neither may keep the values the config would
    // supply for an absent key.
    auto given = testing::read_json<MockupConfig>(config_with(R"("background":{},"screenBackground":{})"));
    ASSERT_TRUE(given) << given.error();
    // A default-built background record holds the per-key defaults. The `gradient-vivid` and
    // `cosmic-aurora` values therefore belong to the config, not to the background type.
    EXPECT_EQ(given->background, MockupBackgroundConfig{});
    EXPECT_EQ(given->screen_background, MockupBackgroundConfig{});
    // Pins the empty preset id directly, because the two comparisons above would also hold if the
    // background type gained a preset of its own.
    EXPECT_FALSE(given->background.preset_id.has_value());
}

// Numbers must be of the right kind and fit their type, and nothing more is asked: an export scale
// of 255 and a rotation of 720 are both accepted.
TEST(MockupConfigReader, ChecksKindAndIntegerWidthOnly) {
    // The wording separates two failures. `2.0` is the wrong type for a u8 even though it is
    // whole, while 256 and -1 are integers with a value out of range. Floats do accept integers,
    // so a `deviceScale` of 1 is written as `1.0`. Null does not stand for a default: a key has to
    // be left out to get one. In array form the device comes first and is required, so `[]` is
    // refused, and a twentieth element is one too many.
    check({
        {outcome<MockupConfig>, config_with(R"("exportScale":2)"),
         ok(with(kConfigOut, R"("exportScale":1)", R"("exportScale":2)"))},
        {outcome<MockupConfig>, config_with(R"("exportScale":255)"),
         ok(with(kConfigOut, R"("exportScale":1)", R"("exportScale":255)"))},
        {outcome<MockupConfig>, config_with(R"("deviceScale":1,"screenPanX":-0.5,"rotationDeg":720)"),
         ok(with(with(with(kConfigOut, R"("deviceScale":0.8)", R"("deviceScale":1.0)"), R"("screenPanX":0.0)",
                      R"("screenPanX":-0.5)"),
                 R"("rotationDeg":0.0)", R"("rotationDeg":720.0)"))},
        {outcome<MockupConfig>, config_with(R"("containFillColor":"red")"),
         ok(with(kConfigOut, R"("containFillColor":"#000000")", R"("containFillColor":"red")"))},
        {outcome<MockupConfig>, config_with(R"("canvasPreset":{"9:16":null})"),
         ok(with(kConfigOut, R"("canvasPreset":"4:3")", R"("canvasPreset":"9:16")"))},

        {outcome<MockupConfig>, config_with(R"("exportScale":2.0)"), "invalid type: floating point `2.0`, expected u8"},
        {outcome<MockupConfig>, config_with(R"("exportScale":256)"), "invalid value: integer `256`, expected u8"},
        {outcome<MockupConfig>, config_with(R"("exportScale":-1)"), "invalid value: integer `-1`, expected u8"},
        {outcome<MockupConfig>, config_with(R"("containFillColor":null)"), "invalid type: null, expected a string"},
        {outcome<MockupConfig>, config_with(R"("screenAvoidNotch":null)"), "invalid type: null, expected a boolean"},
        {outcome<MockupConfig>, config_with(R"("offsetX":"0")"), "invalid type: string \"0\", expected f32"},
        {outcome<MockupConfig>, config_with(R"("background":null)"),
         "invalid type: null, expected struct MockupBackgroundConfig"},
        {outcome<MockupConfig>, config_with(R"("shadow":null)"), "invalid type: null, expected struct MockupShadowConfig"},
        {outcome<MockupConfig>, config_with(R"("canvasPreset":"21:9")"),
         "unknown variant `21:9`, expected one of `16:9`, `9:16`, `3:2`, `2:3`, `4:3`, `3:4`, `5:4`, `4:5`, `1:1`"},
        {outcome<MockupConfig>, config_with(R"("screenFit":"Cover")"),
         "unknown variant `Cover`, expected one of `cover`, `contain`, `window`, `stretch`"},
        // A value error comes before the missing device.
        {outcome<MockupConfig>, R"({"exportScale":300})", "invalid value: integer `300`, expected u8"},
        {outcome<MockupConfig>, "{}", "missing field `device`"},
        {outcome<MockupConfig>, "[]", "invalid length 0, expected struct MockupConfig with 19 elements"},
        {outcome<MockupConfig>, R"({"device":null})", "invalid type: null, expected internally tagged enum MockupDeviceSelection"},
        {outcome<MockupConfig>, "[" + kCardIn + R"(,"cover","#000000",0,0,0.86,true,12,true,"matchCanvas",{},"4:3",1,0.8,0,0,0,{},{},1])",
         "invalid length 20, expected fewer elements in array"},
        {outcome<MockupConfig>, "true", "invalid type: boolean `true`, expected struct MockupConfig"},
    });
}

// A slot has the config's device, screen and placement keys, plus a required `input` in front and
// `zIndex` at the end, but none of the canvas keys.
TEST(MockupRenderSlotReader, ReadsItsSeventeenKeysWithASigned32BitStackingOrder) {
    // Both ends of the 32-bit range are accepted, and -2147483649, one below the lower end, is
    // refused. 3000000000 would fit an unsigned 32-bit field but not this signed one. When both
    // required keys are missing, `input` is the one reported. In the row with canvas keys, `21:9`
    // and the null background would be refused in a config, but here their values are not looked
    // at.
    check({
        {outcome<MockupRenderSlot>, slot_with(R"("theme":1)"), ok(kSlotOut)},
        {outcome<MockupRenderSlot>, R"(["a.png",)" + kRasterIn + "]", ok(kSlotOut)},
        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":-3)"), ok(with(kSlotOut, R"("zIndex":0)", R"("zIndex":-3)"))},
        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":2147483647)"),
         ok(with(kSlotOut, R"("zIndex":0)", R"("zIndex":2147483647)"))},
        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":-2147483648)"),
         ok(with(kSlotOut, R"("zIndex":0)", R"("zIndex":-2147483648)"))},
        // The canvas keys belong to the request's config: in a slot they are unknown, and skipped.
        {outcome<MockupRenderSlot>, slot_with(R"("canvasPreset":"21:9","exportScale":2.5,"background":null)"), ok(kSlotOut)},
        {outcome<MockupRenderSlot>, slot_with(R"("screenBackground":{"mode":"transparent"})"),
         ok(with(kSlotOut, kScreenBg, with(kKeyDefaultsBg, R"("mode":"gradient")", R"("mode":"transparent")")))},

        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":3000000000)"), "invalid value: integer `3000000000`, expected i32"},
        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":-2147483649)"),
         "invalid value: integer `-2147483649`, expected i32"},
        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":1.0)"), "invalid type: floating point `1.0`, expected i32"},
        {outcome<MockupRenderSlot>, slot_with(R"("zIndex":null)"), "invalid type: null, expected i32"},
        {outcome<MockupRenderSlot>, "{}", "missing field `input`"},
        {outcome<MockupRenderSlot>, R"({"device":)" + kRasterIn + "}", "missing field `input`"},
        {outcome<MockupRenderSlot>, R"({"input":"a.png"})", "missing field `device`"},
        {outcome<MockupRenderSlot>, "[]", "invalid length 0, expected struct MockupRenderSlot with 17 elements"},
        {outcome<MockupRenderSlot>, R"(["a.png"])", "invalid length 1, expected struct MockupRenderSlot with 17 elements"},
        {outcome<MockupRenderSlot>,
         R"(["a.png",)" + kRasterIn + R"(,"cover","#000000",0,0,0.86,true,12,true,"matchCanvas",{},0.8,0,0,0,0,1])",
         "invalid length 18, expected fewer elements in array"},
        {outcome<MockupRenderSlot>, "7", "invalid type: integer `7`, expected struct MockupRenderSlot"},
    });
}

// Both requests embed the config and slot records, so an error deep inside comes out with the same
// text as when that record is read alone, without a path to it.
TEST(MockupRequestReaders, ReadTheExportAndCopyRequests) {
    const std::string config = R"({"device":)" + kCardIn + "}";
    // Left without its closing brace on purpose: each row adds further members, or just `}`, to
    // complete the object.
    const std::string minimal = R"({"input":"in.png","output":"out.jpg","config":)" + config + R"(,"format":"jpeg")";
    // The defaults of the export request: no overwriting, null slots and a quality of 92. Keys are
    // written in the record's order, so `slots` comes before `format` even where a row sends it
    // last.
    const std::string minimal_out =
        R"({"input":"in.png","output":"out.jpg","overwrite":false,"config":)" + kConfigOut + R"(,"slots":null,"format":"jpeg","quality":92})";
    // The shortest slot, written back as `kSlotOut` when it is read inside a request.
    const std::string slot_in = R"({"input":"a.png","device":)" + kRasterIn + "}";
    // The length in a too-short refusal is the position of the first required element that is
    // missing, not the number sent. `["in.png","out.jpg"]` has two elements, but the third,
    // `overwrite`, has a default, so reading stops at the config with length 3. Six elements are
    // enough, because `quality` in seventh place has a default too. Null and absent slots both
    // read as null, while an empty list stays `[]`.
    check({
        {outcome<MockupExportRequest>, minimal + "}", ok(minimal_out)},
        {outcome<MockupExportRequest>, minimal + R"(,"slots":null,"theme":"x"})", ok(minimal_out)},
        {outcome<MockupExportRequest>, minimal + R"(,"slots":[]})", ok(with(minimal_out, R"("slots":null)", R"("slots":[])"))},
        {outcome<MockupExportRequest>, minimal + R"(,"slots":[)" + slot_in + "]}",
         ok(with(minimal_out, R"("slots":null)", R"("slots":[)" + kSlotOut + "]"))},
        {outcome<MockupExportRequest>, minimal + R"(,"quality":255})", ok(with(minimal_out, R"("quality":92)", R"("quality":255)"))},
        // Kept as sent: the job limits the quality to 10..100 when it encodes.
        {outcome<MockupExportRequest>, minimal + R"(,"quality":5})", ok(with(minimal_out, R"("quality":92)", R"("quality":5)"))},
        {outcome<MockupExportRequest>, R"(["in.png","out.jpg",true,)" + config + R"(,null,{"webp":null},80])",
         ok(with(with(with(minimal_out, R"("overwrite":false)", R"("overwrite":true)"), R"("format":"jpeg")",
                      R"("format":"webp")"),
                 R"("quality":92)", R"("quality":80)"))},
        {outcome<MockupExportRequest>, R"(["in.png","out.jpg",false,)" + config + R"(,null,"jpeg"])", ok(minimal_out)},

        {outcome<MockupExportRequest>, R"(["in.png","out.jpg"])",
         "invalid length 3, expected struct MockupExportRequest with 7 elements"},
        {outcome<MockupExportRequest>, "[]", "invalid length 0, expected struct MockupExportRequest with 7 elements"},
        {outcome<MockupExportRequest>, R"(["in.png","out.jpg",false,)" + config + R"(,null])",
         "invalid length 5, expected struct MockupExportRequest with 7 elements"},
        {outcome<MockupExportRequest>, R"(["in.png","out.jpg",false,)" + config + R"(,null,"png",92,0])",
         "invalid length 8, expected fewer elements in array"},
        {outcome<MockupExportRequest>, R"({"input":"in.png","config":)" + config + "}", "missing field `output`"},
        {outcome<MockupExportRequest>, R"({"input":"in.png","output":"o","format":"png"})", "missing field `config`"},
        {outcome<MockupExportRequest>, R"({"input":"in.png","output":"o","config":{},"format":"png"})",
         "missing field `device`"},
        {outcome<MockupExportRequest>, minimal + R"(,"slots":{}})", "invalid type: map, expected a sequence"},
        {outcome<MockupExportRequest>, minimal + R"(,"slots":[)" + slot_with(R"("zIndex":3000000000)") + "]}",
         "invalid value: integer `3000000000`, expected i32"},
        {outcome<MockupExportRequest>, minimal + R"(,"quality":256})", "invalid value: integer `256`, expected u8"},
        {outcome<MockupExportRequest>, minimal + R"(,"quality":92.0})", "invalid type: floating point `92.0`, expected u8"},
        {outcome<MockupExportRequest>, minimal + R"(,"overwrite":null})", "invalid type: null, expected a boolean"},
        {outcome<MockupExportRequest>, with(minimal, R"("jpeg")", R"("PNG")") + "}",
         "unknown variant `PNG`, expected one of `jpeg`, `png`, `webp`"},
        {outcome<MockupExportRequest>, with(minimal, R"("jpeg")", R"("gif")") + "}",
         "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`"},
        {outcome<MockupExportRequest>, "null", "invalid type: null, expected struct MockupExportRequest"},

        {outcome<MockupCopyRequest>, R"({"input":"in.png","config":)" + config + "}",
         ok(R"({"input":"in.png","config":)" + kConfigOut + R"(,"slots":null})")},
        {outcome<MockupCopyRequest>, R"(["in.png",)" + config + ",[]]",
         ok(R"({"input":"in.png","config":)" + kConfigOut + R"(,"slots":[]})")},
        {outcome<MockupCopyRequest>, R"({"config":)" + config + "}", "missing field `input`"},
        {outcome<MockupCopyRequest>, R"({"input":"in.png"})", "missing field `config`"},
        {outcome<MockupCopyRequest>, R"(["in.png"])", "invalid length 1, expected struct MockupCopyRequest with 3 elements"},
        {outcome<MockupCopyRequest>, R"(["in.png",)" + config + ",null,1]", "invalid length 4, expected fewer elements in array"},
        {outcome<MockupCopyRequest>, R"("in.png")", "invalid type: string \"in.png\", expected struct MockupCopyRequest"},
    });
}

// The reader's refusal is kept word for word behind a prefix naming the argument and the command.
TEST(MockupRequestReaders, CommandArgumentsWrapTheRefusalWithKeyAndCommand) {
    // One payload serves both commands. Its two strings are in array form, where the meaning of
    // each element depends on its position in the request type.
    const nlohmann::json payload = nlohmann::json::parse(R"({"request":["in.png","out.jpg"]})");
    auto export_request = json::required_arg<MockupExportRequest>(
        {"mockup_export", "request", json::IpcPayload::from_json(payload)});
    // As an export request, both strings are valid, as `input` and `output`. Reading fails later,
    // at the missing config, so the refusal is about length.
    EXPECT_EQ(testing::refusal_text(export_request),
              "invalid args `request` for command `mockup_export`: invalid length 3, expected struct "
              "MockupExportRequest with 7 elements");
    // A copy request has no `output`, so its second element is the config. The string found there
    // has the wrong type, and the refusal names the nested record rather than the request.
    auto copy_request =
        json::required_arg<MockupCopyRequest>({"mockup_copy", "request", json::IpcPayload::from_json(payload)});
    EXPECT_EQ(testing::refusal_text(copy_request),
              "invalid args `request` for command `mockup_copy`: invalid type: string \"out.jpg\", expected struct "
              "MockupConfig");
}

}  // namespace
}  // namespace morvane::mockup
