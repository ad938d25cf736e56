// The application state: fifteen managed states in registration order, looked up by type, created
// without touching the disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app_harness.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

TEST(AppState, HoldsTheFifteenStatesInRegistrationOrderFoundByType) {
    json::RecordingEmitter events;
    AppState state(testing::fixed_environment({}), events);
    // Members are laid out, and so constructed, in declaration order.
    const std::vector<const void*> by_type = {
        state.find_state<imaging::BatchCancelManager>(), state.find_state<SubjectDetectManager>(),
        state.find_state<models::ModelManager>(), state.find_state<upscale::UpscaleManager>(),
        state.find_state<remove_bg::RemoveBgManager>(), state.find_state<CutoutManager>(),
        state.find_state<EraserManager>(),     state.find_state<FaceMosaicManager>(),
        state.find_state<VectorizeManager>(),  state.find_state<GifManager>(),
        state.find_state<RenameManager>(),     state.find_state<WhiteBgManager>(),
        state.find_state<OutlineManager>(),    state.find_state<MockupManager>(),
        state.find_state<PipelineManager>(),
    };
    // The list above is written by hand and the tuple size below comes from the class, so a state
    // added to the class but not here fails the second check.
    ASSERT_EQ(by_type.size(), 15u);
    EXPECT_EQ(std::tuple_size_v<decltype(state.managed_states())>, 15u);
    for (size_t i = 0; i < by_type.size(); ++i) {
        ASSERT_NE(by_type[i], nullptr) << i;
        if (i > 0) {
            // Relational operators on pointers to separate objects give no guaranteed order, so
            // the addresses are compared as integers. Strictly less also rules out two lookups
            // giving the same object.
            EXPECT_LT(reinterpret_cast<uintptr_t>(by_type[i - 1]), reinterpret_cast<uintptr_t>(by_type[i])) << i;
        }
    }
    EXPECT_EQ(by_type[0], &state.batch_cancel);
    EXPECT_EQ(by_type[14], &state.pipeline);
    // A type outside the managed set still compiles as a lookup and gives null.
    struct NotAState {};
    EXPECT_EQ(state.find_state<NotAState>(), nullptr);
}

TEST(AppState, CreatingItAndAnsweringCommandsLeavesTheDiskAlone) {
    morvane::testing::TempDir root;
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_DATA_HOME", (root / "data").string()},
                                                                          {"XDG_CACHE_HOME", (root / "cache").string()}}));
    // Each call waits for its reply before the next starts, and the replies themselves are
    // ignored. Neither "data" nor "cache" exists beforehand, so even an empty folder created by a
    // command would fail the check below.
    for (const CommandEntry& entry : command_table()) harness.call(std::string(entry.name));
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

TEST(ApplicationHandle, ReachesTheStatesFoldersAndEvents) {
    json::RecordingEmitter events;
    AppState state(testing::fixed_environment({{"XDG_DATA_HOME", "/d"}}), events);
    const ApplicationHandle app(state);
    const ApplicationHandle copy = app;
    EXPECT_EQ(copy.find_state<GifManager>(), &state.gif);
    EXPECT_EQ(copy.app_data_dir().value(), "/d/app.morvane.desktop");
    // Only the data variable is set, with no HOME and no account home, so the cache folder has
    // nothing to be derived from.
    EXPECT_EQ(copy.app_cache_dir().error(), "unknown path");
    EXPECT_TRUE(copy.emit("morvane://compress-progress", true));
    // The refused name must also leave no record: the list below holds the first event alone.
    EXPECT_FALSE(copy.emit("bad name", true));
    EXPECT_EQ(events.events(), (std::vector<json::EventRecord>{{"morvane://compress-progress", "true"}}));
}

}  // namespace
}  // namespace morvane::app
