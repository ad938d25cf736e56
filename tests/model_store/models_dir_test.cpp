// The models directory, file names from the catalog, the install test and the model entries.
#include <gtest/gtest.h>

#include "download_fixture.hpp"
#include "models/models_dir.hpp"

namespace morvane::models::testing {
namespace {

// The callback holds its own copy of the path, so the handle does not refer to the TempDir object.
// The directory itself lasts only as long as that object.
AppHandle app_in(const TempDir& data) {
    AppHandle app;
    app.data_dir = [path = data.path()]() -> std::expected<std::filesystem::path, std::string> { return path; };
    return app;
}

TEST(ModelsDirectory, IsModelsUnderTheDataDirectoryOrTheResolversFailure) {
    TempDir data;
    auto dir = resolve_models_dir(app_in(data));
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, data.path() / "models");
    EXPECT_FALSE(std::filesystem::exists(*dir));

    AppHandle unresolved;
    // Stands in for a system that cannot name a data directory. The resolver's text is kept behind
    // a fixed prefix, and installed_model_path passes the same message on unchanged.
    unresolved.data_dir = []() -> std::expected<std::filesystem::path, std::string> {
        return std::unexpected(std::string("unknown path"));
    };
    EXPECT_EQ(resolve_models_dir(unresolved).error(), "cannot resolve app data directory: unknown path");
    EXPECT_EQ(installed_model_path(unresolved, "eraser-big-lama-fp16w").error(),
              "cannot resolve app data directory: unknown path");
}

TEST(ModelsDirectory, FileNamesMustBeOnePlainComponent) {
    const std::filesystem::path dir = "/data/models";
    // Dots and spaces are fine within a name. "..model" begins like the parent directory but is an
    // ordinary component, so a plain search for ".." would refuse too much.
    for (std::string_view name : {"lama-fp16w.onnx", "sam2.1-hiera-small-decoder.onnx", "..model", "a b", ".hidden"}) {
        auto path = model_file_path(dir, name);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(*path, dir / std::string(name));
    }
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length: "a\0b"sv has three characters, while a plain literal
    // would end at the zero byte and pass as the valid name "a". Drive, backslash and stream forms
    // are refused on Linux as well.
    for (std::string_view name : {"a/b"sv, ".."sv, "."sv, ""sv, "C:x"sv, "a\\b"sv, "/abs"sv, "\\\\server\\share"sv,
                                  "name/"sv, "./name"sv, "x:stream"sv, "a\0b"sv}) {
        auto path = model_file_path(dir, name);
        ASSERT_FALSE(path) << name;
        EXPECT_EQ(path.error(), "invalid model file name: " + std::string(name));
    }
    // The suffix is added to the whole name and does not replace the extension.
    EXPECT_EQ(partial_file_path(dir, "lama-fp16w.onnx"), dir / "lama-fp16w.onnx.part");
}

TEST(ModelsDirectory, OnlyANonEmptyRegularFileIsInstalled) {
    TempDir data;
    const auto dir = data.path() / "models";
    write_file(dir / "model", "bytes");
    write_file(dir / "empty", "");
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_symlink(dir / "model", dir / "link-to-model");
    std::filesystem::create_symlink(dir / "folder", dir / "link-to-folder");
    // The target does not exist, so following this link finds nothing.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");

    EXPECT_EQ(installed_size(dir / "model"), std::optional<uint64_t>(5));
    // Links are followed: the size is the target's 5 bytes, not the length of the path stored in
    // the link.
    EXPECT_EQ(installed_size(dir / "link-to-model"), std::optional<uint64_t>(5));
    for (const char* name : {"empty", "folder", "link-to-folder", "dangling", "absent"})
        EXPECT_FALSE(installed_size(dir / name)) << name;
}

TEST(ModelsDirectory, InstalledModelPathNamesTheModelByItsDisplayName) {
    TempDir data;
    const auto app = app_in(data);
    const auto file = data.path() / "models" / "birefnet-lite-fp16-opset19.onnx";
    // No models folder exists yet, and the answer is the ordinary "not downloaded" message rather
    // than a file system error.
    auto missing = installed_model_path(app, "remove-bg-birefnet-lite-fp16");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "AI model 'BiRefNet_lite' is not downloaded yet");

    // A partial download beside it, or an empty file, is not the model.
    write_file(data.path() / "models" / "birefnet-lite-fp16-opset19.onnx.part", "half");
    EXPECT_FALSE(installed_model_path(app, "remove-bg-birefnet-lite-fp16"));
    // An empty file gets the same message as a missing one, so callers have one case to handle.
    write_file(file, "");
    EXPECT_EQ(installed_model_path(app, "remove-bg-birefnet-lite-fp16").error(),
              "AI model 'BiRefNet_lite' is not downloaded yet");

    // A file the user put there counts, whatever its content.
    write_file(file, "not really a model");
    auto found = installed_model_path(app, "remove-bg-birefnet-lite-fp16");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, file);

    EXPECT_EQ(installed_model_path(app, "remove-bg").error(), "Unknown model id: remove-bg");
}

TEST(ModelsDirectory, ACatalogNameOutsideTheDirectoryIsRefusedEverywhere) {
    TempDir data;
    auto app = app_in(data);
    // Apart from the file name the entry parses, so the refusal comes from building the path and
    // not from reading the catalog.
    const std::string catalog =
        R"({"version": 1, "models": [{"id": "m", "toolId": "upscale", "name": "M", "fileName": "../m.onnx",)"
        R"( "url": "https://h/models/m.onnx", "sizeBytes": 1, "sha256": "00", "required": true}]})";
    app.catalog = catalog;
    EXPECT_EQ(installed_model_path(app, "m").error(), "invalid model file name: ../m.onnx");
    ModelManager manager;
    // The same message as above shows that the name is checked before a transfer gets the chance
    // to fail on the made-up host.
    EXPECT_EQ(download_model(app, manager, "m", {}).error(), "invalid model file name: ../m.onnx");
}

TEST(ModelsDirectory, EntriesCopyTheCatalogAndAddTheLocalState) {
    TempDir data;
    const auto dir = data.path() / "models";
    auto spec = find_model_spec("cutout-sam2.1-hiera-small-decoder");
    ASSERT_TRUE(spec);

    // The last argument is the downloading flag. The caller supplies it and it is copied into the
    // entry, whereas the installed state is read from the disk.
    auto absent = build_model_entry(*spec, dir, true);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(absent->id, spec->id);
    EXPECT_EQ(absent->tool_id, "cutout");
    EXPECT_EQ(absent->bundle_id, spec->bundle_id);
    EXPECT_EQ(absent->bundle_name, spec->bundle_name);
    EXPECT_EQ(absent->name, spec->name);
    EXPECT_EQ(absent->file_name, spec->file_name);
    EXPECT_EQ(absent->url, spec->url);
    EXPECT_EQ(absent->size_bytes, spec->size_bytes);
    EXPECT_EQ(absent->sha256, spec->sha256);
    EXPECT_EQ(absent->required, spec->required);
    EXPECT_EQ(absent->license, spec->license);
    EXPECT_EQ(absent->author, spec->author);
    EXPECT_FALSE(absent->installed);
    // Size and path stay unset, not zero or empty, while no file is there.
    EXPECT_FALSE(absent->installed_bytes);
    EXPECT_FALSE(absent->local_path);
    EXPECT_TRUE(absent->downloading);

    // Eight bytes, far from the catalog's size: installed_bytes reports what is on disk, and
    // size_bytes what the catalog says.
    write_file(dir / spec->file_name, "12345678");
    auto present = build_model_entry(*spec, dir, false);
    ASSERT_TRUE(present);
    EXPECT_TRUE(present->installed);
    EXPECT_EQ(present->installed_bytes, std::optional<uint64_t>(8));
    EXPECT_EQ(present->local_path, std::optional<std::string>((dir / spec->file_name).string()));
    EXPECT_FALSE(present->downloading);

    // A copy with only the file name changed, so that the name alone causes the failure.
    ModelSpec bad = *spec;
    bad.file_name = "a/b";
    EXPECT_EQ(build_model_entry(bad, dir, false).error(), "invalid model file name: a/b");
}

TEST(ModelsDirectory, LocalPathsThatAreNotUtf8AreRepaired) {
    TempDir data;
    auto spec = find_model_spec("eraser-big-lama-fp16w");
    ASSERT_TRUE(spec);
    // Linux accepts nearly any byte in a name, but 0xFF never occurs in UTF-8. The file is looked
    // up under the raw path and only the text in the entry is repaired.
    const auto dir = data.path() / "mod\xff" / "models";
    write_file(dir / spec->file_name, "x");
    auto entry = build_model_entry(*spec, dir, false);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->local_path);
    // The bytes EF BF BD are U+FFFD, the replacement character. The temporary directory's own path
    // comes first, hence a search rather than an exact comparison.
    EXPECT_NE(entry->local_path->find("mod\xEF\xBF\xBD/models/lama-fp16w.onnx"), std::string::npos) << *entry->local_path;
}

}  // namespace
}  // namespace morvane::models::testing
