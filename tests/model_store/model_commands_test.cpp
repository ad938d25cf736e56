// The model manager's registrations and the model commands: listing, the models folder, cancel,
// and deletion with its refusal, its file order and the releases it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "download_fixture.hpp"
#include "models/model_commands.hpp"

namespace morvane::models::testing {
namespace {

// Test bench for the model commands: the data directory is a temporary folder and the launcher
// only records what it was asked to run, so no test touches the user's models or opens a window.
// Registrations live in manager_, which a test can hold open with a guard while it calls a
// command.
class ModelCommandsTest : public ::testing::Test {
protected:
    ModelCommandsTest() {
        // Both callbacks capture the fixture and read its members when called, so a test can
        // change launch_error_ or swap app_.data_dir after construction.
        app_.data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return data_.path(); };
        app_.spawn_detached = [this](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
            // Recorded before the error is looked at, so a launch that is told to fail still shows
            // up in launched_.
            launched_.push_back(argv);
            if (launch_error_) return std::unexpected(*launch_error_);
            return {};
        };
    }
    // Only builds the path. The folder must not be created here, as one test checks that
    // models_dir leaves it absent.
    std::filesystem::path dir() const { return data_.path() / "models"; }

    TempDir data_;
    AppHandle app_;
    ModelManager manager_;
    std::vector<std::vector<std::string>> launched_;
    std::optional<std::string> launch_error_;
};

TEST_F(ModelCommandsTest, RegistrationsCancelAndRelease) {
    EXPECT_FALSE(manager_.is_downloading("a"));
    // The star matters: the call returns a wrapper round a bool, and only the inner value says
    // whether a download was there to cancel.
    EXPECT_FALSE(*manager_.cancel_download("a"));
    {
        auto guard = manager_.begin_download("a");
        ASSERT_TRUE(guard);
        EXPECT_TRUE(manager_.is_downloading("a"));
        EXPECT_FALSE(manager_.is_downloading("b"));
        // The refused second registration leaves the first in place, as the cancel calls below
        // still reach the first guard.
        EXPECT_EQ(manager_.begin_download("a").error(), "Model a is already downloading");
        auto other = manager_.begin_download("b");  // other models run side by side
        ASSERT_TRUE(other);
        EXPECT_FALSE(guard->cancel_requested());
        EXPECT_TRUE(*manager_.cancel_download("a"));
        // Cancelling sets a flag and leaves the registration in place, so a repeated cancel still
        // finds the download and answers true. It turns false only once the guard is released.
        EXPECT_TRUE(*manager_.cancel_download("a"));
        EXPECT_TRUE(guard->cancel_requested());
        EXPECT_FALSE(other->cancel_requested());
        // Frees the id at once, although the guard object lives on until the end of the block. The
        // other model is never released by hand, so it tests the destructor.
        guard->release();
        EXPECT_FALSE(manager_.is_downloading("a"));
        EXPECT_FALSE(*manager_.cancel_download("a"));
        guard->release();  // a second release changes nothing
        EXPECT_TRUE(manager_.is_downloading("b"));
    }
    // Destroying the guard releases it too.
    EXPECT_FALSE(manager_.is_downloading("b"));
    // The id can be registered again after its release. This guard is a temporary and gives the id
    // back at the end of the statement.
    EXPECT_TRUE(manager_.begin_download("a"));
}

TEST_F(ModelCommandsTest, ListModelsGivesEveryCatalogModelWithItsState) {
    // One model is registered without a file and another has a file without a registration, so the
    // two flags are seen to be independent. The guard has to outlive the list_models call.
    auto guard = manager_.begin_download("cutout-sam2.1-hiera-small-decoder");
    write_file(dir() / "lama-fp16w.onnx", "model");
    auto list = list_models(app_, manager_);
    ASSERT_TRUE(list) << list.error();
    // Expected ids and their order come from the catalog itself, so the loop holds however many
    // models it lists.
    auto catalog = load_model_catalog();
    ASSERT_EQ(list->size(), catalog->models.size());
    for (size_t i = 0; i < list->size(); ++i) {
        const auto& e = (*list)[i];
        EXPECT_EQ(e.id, catalog->models[i].id);
        EXPECT_EQ(e.installed, e.id == "eraser-big-lama-fp16w") << e.id;
        EXPECT_EQ(e.downloading, e.id == "cutout-sam2.1-hiera-small-decoder") << e.id;
    }
    // The text "model" is 5 bytes. Taking back() relies on the eraser model being the catalog's
    // last entry.
    EXPECT_EQ(list->back().installed_bytes, std::optional<uint64_t>(5));

    const std::string broken = R"({"version": 1})";
    // A catalog set on the handle takes the place of the built-in one. Just the start of the
    // message is compared, which leaves the parser free to add a position.
    app_.catalog = broken;
    EXPECT_TRUE(list_models(app_, manager_).error().starts_with("invalid models.json: missing field `models`"));
}

TEST_F(ModelCommandsTest, ModelsDirCreatesNothingAndOpenModelsDirCreatesAndOpens) {
    EXPECT_EQ(*models_dir(app_), dir().string());
    EXPECT_FALSE(std::filesystem::exists(dir()));
    EXPECT_TRUE(launched_.empty());

    auto opened = open_models_dir(app_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, dir().string());
    EXPECT_TRUE(std::filesystem::is_directory(dir()));
    // A single launch is expected, with the folder as one argument of its own, so a path with
    // spaces would stay whole.
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0], (std::vector<std::string>{"xdg-open", dir().string()}));

    // The folder exists by now, so this failure can come only from the launch step. The launcher's
    // text is passed on behind a fixed prefix.
    launch_error_ = "No such file or directory (os error 2)";
    EXPECT_EQ(open_models_dir(app_).error(), "cannot open File Explorer: No such file or directory (os error 2)");

    // A file where the data directory should be: the folder cannot be made.
    TempDir other;
    write_file(other / "data", "x");
    // The models folder would have to be made beneath a regular file, which the system refuses. As
    // launch_error_ is still set, the message also shows that the folder is created before the
    // launcher is tried.
    app_.data_dir = [&]() -> std::expected<std::filesystem::path, std::string> { return other / "data"; };
    auto refused = open_models_dir(app_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("cannot create models directory: ")) << refused.error();
}

// Deletion: records which releases ran, in which order.
class DeleteModelTest : public ModelCommandsTest {
protected:
    // Each hook notes its own user in released_. The base constructor and the members are done
    // before this body runs, so manager_ and released_ are ready to use.
    DeleteModelTest() {
        // Registered out of order: the release order is fixed, not the registration order.
        for (ModelUser user : {ModelUser::SubjectDetect, ModelUser::Cutout, ModelUser::Upscale, ModelUser::Outline,
                               ModelUser::RemoveBg, ModelUser::WhiteBg, ModelUser::Eraser})
            manager_.set_release(user, [this, user] { released_.push_back(user); });
    }
    // The order that release_model_users keeps. SubjectDetect, for example, is registered first
    // above but has to run last.
    const std::vector<ModelUser> all_ = {ModelUser::Upscale, ModelUser::RemoveBg, ModelUser::Cutout, ModelUser::Eraser,
                                         ModelUser::WhiteBg, ModelUser::Outline,  ModelUser::SubjectDetect};
    std::vector<ModelUser> released_;
};

TEST_F(DeleteModelTest, RemovesTheModelAndItsPartialFileThenReleasesEveryUser) {
    write_file(dir() / "lama-fp16w.onnx", "model");
    write_file(dir() / "lama-fp16w.onnx.part", "part");
    // A neighbour that must survive, showing that only the files belonging to the given id are
    // removed.
    write_file(dir() / "birefnet-lite-fp16-opset19.onnx", "other model");
    auto entry = delete_model(app_, manager_, "eraser-big-lama-fp16w");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->id, "eraser-big-lama-fp16w");
    // The returned entry describes the state after the deletion, so a caller can show it without
    // listing the models again.
    EXPECT_FALSE(entry->installed);
    EXPECT_FALSE(entry->downloading);
    EXPECT_FALSE(std::filesystem::exists(dir() / "lama-fp16w.onnx"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "lama-fp16w.onnx.part"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "birefnet-lite-fp16-opset19.onnx"));
    // Deleting the eraser model also empties the white-background and subject caches.
    EXPECT_EQ(released_, all_);
}

TEST_F(DeleteModelTest, MissingFilesAreFine) {
    // Nothing there at all, not even the directory.
    auto entry = delete_model(app_, manager_, "upscale-nomos-webphoto-realplksr-fp16");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_FALSE(entry->installed);
    // The releases run even though no file was removed.
    EXPECT_EQ(released_, all_);

    // Only a leftover partial file.
    write_file(dir() / "4x-nomoswebphoto-realplksr-fp16.onnx.part", "part");
    // This second deletion adds another round to released_, which is why the list is compared
    // before it and not after.
    ASSERT_TRUE(delete_model(app_, manager_, "upscale-nomos-webphoto-realplksr-fp16"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "4x-nomoswebphoto-realplksr-fp16.onnx.part"));
}

TEST_F(DeleteModelTest, IsRefusedWhileTheModelDownloads) {
    write_file(dir() / "lama-fp16w.onnx", "model");
    write_file(dir() / "lama-fp16w.onnx.part", "part");
    {
        // Registering with the manager is enough to block a deletion; no transfer has to be
        // running.
        auto guard = manager_.begin_download("eraser-big-lama-fp16w");
        auto refused = delete_model(app_, manager_, "eraser-big-lama-fp16w");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Cannot delete model while it is downloading");
        EXPECT_TRUE(std::filesystem::exists(dir() / "lama-fp16w.onnx"));
        EXPECT_TRUE(std::filesystem::exists(dir() / "lama-fp16w.onnx.part"));
        // The refusal comes before any work: both files are still there and no release has run.
        EXPECT_TRUE(released_.empty());
    }
    // The guard ended with the block above, so the same call now goes through.
    EXPECT_TRUE(delete_model(app_, manager_, "eraser-big-lama-fp16w"));
}

TEST_F(DeleteModelTest, AFailureOnTheModelFileLeavesEverythingElse) {
    // A directory under the model's name cannot be unlinked.
    std::filesystem::create_directories(dir() / "lama-fp16w.onnx" / "inside");
    write_file(dir() / "lama-fp16w.onnx.part", "part");
    auto refused = delete_model(app_, manager_, "eraser-big-lama-fp16w");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "failed to delete model file: Is a directory (os error 21)");
    // The model file goes first and its failure ends the deletion, so the partial file stays and
    // the caches are not emptied.
    EXPECT_TRUE(std::filesystem::exists(dir() / "lama-fp16w.onnx.part"));
    EXPECT_TRUE(released_.empty());
    // Ids must match in full; "lama" is only a piece of the eraser model's id.
    EXPECT_EQ(delete_model(app_, manager_, "lama").error(), "Unknown model id: lama");
}

TEST_F(DeleteModelTest, NoDownloadCanBeginWhileTheFilesAreDeleted) {
    std::atomic<bool> began{false};
    // Declared outside the callback so that it can be joined after while_not_downloading returns.
    // Joining inside would deadlock: the thread waits for the callback to end, and the callback
    // would wait for the thread.
    std::thread starter;
    auto result = manager_.while_not_downloading<int>("m", [&]() -> std::expected<int, std::string> {
        starter = std::thread([&] {
            auto guard = manager_.begin_download("m");
            began = guard.has_value();
        });
        // Gives the thread time to reach begin_download while the callback still keeps it waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(began.load());
        return 7;
    });
    starter.join();
    // The callback's value comes back through the call; the comparison fails if the result holds
    // an error instead.
    EXPECT_EQ(result, 7);
    // Tells waiting from refusal: a begin that was turned away during the deletion would also have
    // left the flag false above, but it would still be false here.
    EXPECT_TRUE(began.load());
}

TEST_F(DeleteModelTest, AReleaseCanBeReplacedOrRemoved) {
    int replaced = 0;
    manager_.set_release(ModelUser::Cutout, [&] { ++replaced; });
    // An empty function takes the hook away, while the line above replaces one. Neither Cutout nor
    // Eraser then reaches released_, and the other five keep their order.
    manager_.set_release(ModelUser::Eraser, {});
    manager_.release_model_users();
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(released_, (std::vector<ModelUser>{ModelUser::Upscale, ModelUser::RemoveBg, ModelUser::WhiteBg,
                                                 ModelUser::Outline, ModelUser::SubjectDetect}));
}

TEST_F(ModelCommandsTest, CancelModelDownloadAnswersWhetherOneWasRunning) {
    EXPECT_FALSE(*cancel_model_download(manager_, "no-such-model"));
    // Any id can be registered, so cancelling depends on the manager's registrations alone.
    auto guard = manager_.begin_download("no-such-model");  // the catalog is not consulted
    EXPECT_TRUE(*cancel_model_download(manager_, "no-such-model"));
}

}  // namespace
}  // namespace morvane::models::testing
