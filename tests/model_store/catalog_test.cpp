// The built-in catalog's six models and the catalog reading rules (required members, duplicates,
// the array form, trailing text), checked through load_model_catalog and find_model_spec.
#include <gtest/gtest.h>

#include <string>

#include "models/catalog.hpp"

namespace morvane::models {
namespace {

TEST(ModelCatalog, BuiltInCatalogHoldsTheSixModelsInOrder) {
    auto manifest = load_model_catalog();
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, 1u);
    // One expected catalog entry. A null `bundle` means the model belongs to no bundle and must
    // have neither a bundle id nor a bundle name.
    struct Row {
        const char* id;
        const char* tool;
        const char* bundle;
        const char* name;
        const char* file;
        uint64_t size;
        const char* license;
    };
    const Row rows[] = {
        {"upscale-nomos-webphoto-realplksr-fp16", "upscale", nullptr, "4xNomosWebPhoto_RealPLKSR",
         "4x-nomoswebphoto-realplksr-fp16.onnx", 16074287, "CC-BY-4.0"},
        {"remove-bg-birefnet-lite-fp16", "remove-bg", nullptr, "BiRefNet_lite", "birefnet-lite-fp16-opset19.onnx",
         92539636, "MIT"},
        {"cutout-sam2.1-hiera-small-encoder-fp16", "cutout", "cutout-sam2.1-vitmatte", "SAM 2.1 Hiera-Small Encoder",
         "sam2.1-hiera-small-encoder-fp16.onnx", 81596539, "Apache-2.0"},
        {"cutout-sam2.1-hiera-small-decoder", "cutout", "cutout-sam2.1-vitmatte", "SAM 2.1 Hiera-Small Decoder",
         "sam2.1-hiera-small-decoder.onnx", 21162352, "Apache-2.0"},
        {"cutout-vitmatte-small-distinctions-646-fp16", "cutout", "cutout-sam2.1-vitmatte",
         "ViTMatte-Small (Distinctions-646)", "vitmatte-small-distinctions-646-fp16.onnx", 52284501, "Apache-2.0"},
        {"eraser-big-lama-fp16w", "eraser", nullptr, "Big-LaMa", "lama-fp16w.onnx", 106291403, "Apache-2.0"},
    };
    // The loop indexes both lists by the same i, so a different length has to end the test first.
    ASSERT_EQ(manifest->models.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ModelSpec& m = manifest->models[i];
        const Row& r = rows[i];
        // Adds the model's id to any failure message from this round of the loop.
        SCOPED_TRACE(r.id);
        EXPECT_EQ(m.id, r.id);
        EXPECT_EQ(m.tool_id, r.tool);
        if (r.bundle) {
            EXPECT_EQ(m.bundle_id, std::optional<std::string>(r.bundle));
            EXPECT_EQ(m.bundle_name, std::optional<std::string>("SAM 2.1 + ViTMatte"));
        } else {
            EXPECT_FALSE(m.bundle_id);
            EXPECT_FALSE(m.bundle_name);
        }
        EXPECT_EQ(m.name, r.name);
        EXPECT_EQ(m.file_name, r.file);
        EXPECT_EQ(m.size_bytes, r.size);
        EXPECT_TRUE(m.required);
        EXPECT_EQ(m.license, std::optional<std::string>(r.license));
        // The address path is fixed; the host comes from the deployment file, when the build has one.
        const std::string path = "/models/" + std::string(r.file);
        // Both forms of the build are accepted, but not a mixture. With a host, the digest and the
        // author must be there too; without one, the address is the bare path and both are absent.
        if (m.url.starts_with("https://")) {
            EXPECT_TRUE(m.url.ends_with(path)) << m.url;
            ASSERT_TRUE(m.sha256);
            // A SHA-256 digest written in hex has 64 characters.
            EXPECT_EQ(m.sha256->size(), 64u);
            EXPECT_TRUE(m.author);
        } else {
            EXPECT_EQ(m.url, path);
            EXPECT_FALSE(m.sha256);
            EXPECT_FALSE(m.author);
        }
    }
}

TEST(ModelCatalog, FindModelSpecMatchesIdsExactly) {
    auto lama = find_model_spec("eraser-big-lama-fp16w");
    ASSERT_TRUE(lama) << lama.error();
    EXPECT_EQ(lama->name, "Big-LaMa");
    EXPECT_FALSE(lama->bundle_id);

    // Near misses: another case, a space before or after, nothing at all, and a bare prefix. None
    // of them may be trimmed or folded into a match, and the message repeats the id as it was
    // given.
    for (const char* id : {"Eraser-big-lama-fp16w", " eraser-big-lama-fp16w", "eraser-big-lama-fp16w ", "", "eraser"}) {
        auto missing = find_model_spec(id);
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error(), "Unknown model id: " + std::string(id));
    }
}

// A one-model catalog with the given members spliced into an otherwise complete entry.
std::string catalog_with(const std::string& members) {
    // The fixed part ends without a comma, so `members` has to start with one. It leaves out
    // sizeBytes and required, which lets callers omit, repeat or spoil them. Version 3 differs
    // from the built-in catalog's 1, so a test can tell which one was read.
    return R"({"version": 3, "models": [{"id": "m", "toolId": "upscale", "name": "M", "fileName": "m.onnx",)"
           R"( "url": "https://h/models/m.onnx")" +
           members + "}]}";
}

TEST(ModelCatalog, OptionalMembersMayBeAbsentOrNull) {
    // The first text leaves the optional members out and the second sets some of them to null;
    // both have to read as no value.
    for (const std::string extra : {R"(, "sizeBytes": 5, "required": false)",
                                    R"(, "sizeBytes": 5, "required": false, "sha256": null, "bundleId": null, "author": null)"}) {
        auto manifest = load_model_catalog(catalog_with(extra));
        ASSERT_TRUE(manifest) << manifest.error();
        const ModelSpec& m = manifest->models.at(0);
        EXPECT_EQ(manifest->version, 3u);
        EXPECT_FALSE(m.sha256);
        EXPECT_FALSE(m.bundle_id);
        EXPECT_FALSE(m.author);
        // False is the telling value here, since all built-in models are required.
        EXPECT_FALSE(m.required);
        EXPECT_EQ(m.size_bytes, 5u);
    }
    // Unknown members are passed over, whatever they hold.
    auto manifest = load_model_catalog(catalog_with(R"(, "sizeBytes": 5, "required": true, "extra": [1, {"a": 2}])"));
    ASSERT_TRUE(manifest) << manifest.error();
}

TEST(ModelCatalog, RefusalsNameTheProblem) {
    // A catalog text and the error it must give. The texts differ from a readable catalog in few
    // places, so the message can be tied to the member at fault.
    struct Case {
        std::string text;
        std::string starts;  // the message up to " at line"
    };
    // Where several members are missing, the order of declaration decides and not the order in the
    // text: the entry with only sizeBytes reports `id`, and the one lacking name, url and required
    // reports `name`. The version 4294967296 is 2^32, one more than a u32 can hold.
    const Case cases[] = {
        {catalog_with(R"(, "required": true)"), "invalid models.json: missing field `sizeBytes`"},
        // Several missing: the first in declaration order among the required members.
        {R"({"version": 1, "models": [{"sizeBytes": 1}]})", "invalid models.json: missing field `id`"},
        {R"({"version": 1, "models": [{"id": "a", "toolId": "t", "fileName": "f", "sizeBytes": 1}]})",
         "invalid models.json: missing field `name`"},
        {catalog_with(R"(, "sizeBytes": 5, "required": true, "sizeBytes": 6)"),
         "invalid models.json: duplicate field `sizeBytes`"},
        {catalog_with(R"(, "sizeBytes": -5, "required": true)"), "invalid models.json: invalid value: integer `-5`, expected u64"},
        {catalog_with(R"(, "sizeBytes": 5, "required": "yes")"),
         R"(invalid models.json: invalid type: string "yes", expected a boolean)"},
        {R"({"version": 4294967296, "models": []})", "invalid models.json: invalid value: integer `4294967296`, expected u32"},
        {R"({"version": 1, "models": []} x)", "invalid models.json: trailing characters"},
        {R"({"models": []})", "invalid models.json: missing field `version`"},
    };
    for (const auto& c : cases) {
        auto manifest = load_model_catalog(c.text);
        ASSERT_FALSE(manifest) << c.text;
        // Adding " at line " to the expected text makes the message end exactly there, so extra
        // words before the position would fail. The position itself is not checked.
        EXPECT_TRUE(manifest.error().starts_with(c.starts + " at line ")) << manifest.error();
    }
}

TEST(ModelCatalog, RecordsMayBeWrittenAsArraysOfTheirMembers) {
    // The outer array is the version and then the models. A model's members go by position alone,
    // so absent optional ones still need a null to keep the later ones in place, as the two bundle
    // members do here.
    const std::string text =
        R"([1, [["m", "upscale", null, null, "M", "m.onnx", "https://h/models/m.onnx", 7, "ab", true, "MIT", "A"]]])";
    auto manifest = load_model_catalog(text);
    ASSERT_TRUE(manifest) << manifest.error();
    const ModelSpec& m = manifest->models.at(0);
    EXPECT_EQ(m.size_bytes, 7u);
    EXPECT_EQ(m.sha256, std::optional<std::string>("ab"));
    EXPECT_EQ(m.author, std::optional<std::string>("A"));

    // Two elements are given, yet the length reported is 4. The next two members are the optional
    // bundle ones, which may be lacking, so the first real gap is the name at index 4.
    auto short_form = load_model_catalog(R"([1, [["m", "upscale"]]])");
    ASSERT_FALSE(short_form);
    EXPECT_TRUE(short_form.error().starts_with("invalid models.json: invalid length 4, expected struct ModelSpec with 12 elements"))
        << short_form.error();
}

TEST(ModelCatalog, FindModelSpecPassesTheCatalogFailureThrough) {
    // This form takes the catalog text first and the id second. The text breaks off after its
    // opening brace, so the reading error has to come back and not the message about an unknown
    // id.
    auto found = find_model_spec("{", "m");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("invalid models.json: ")) << found.error();
}

}  // namespace
}  // namespace morvane::models
