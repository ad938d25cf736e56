// The context: built on a thread of exactly 8 MiB, and a failure ends the process with status 101.
#include <gtest/gtest.h>
#include <glib.h>
#include <pthread.h>

#include "platform/app_context.hpp"
#include "platform/process_restart.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

TEST(ContextThread, HasExactlyEightMebibytesOfStack) {
    // Written by the builder on the new thread and read here after the call has returned, so it
    // needs no lock.
    size_t stack = 0;
    auto context = create_context_on_large_stack([&]() -> std::expected<AppContext, std::string> {
        pthread_attr_t attr;
        // Asks for the attributes of the running thread, not the ones requested at creation. The
        // call fills attr with resources of its own, hence the destroy below.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_generated_context(testing::test_asset_table());
    });
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(stack, 8u * 1024u * 1024u);
    // Compares addresses: the context points at the caller's table instead of copying it, so the
    // table must outlive the context.
    EXPECT_EQ(context->assets, &testing::test_asset_table());
    EXPECT_EQ(context->window.label, "main");
}

TEST(ContextThread, FailuresAndExceptionsBecomeTheResult) {
    // Starts as true to prove that the call writes it. An error returned by the builder is a
    // result, not a failure of the thread, so it must turn false.
    bool thread_failed = true;
    auto failed = create_context_on_large_stack(
        []() -> std::expected<AppContext, std::string> { return std::unexpected(std::string("no")); }, &thread_failed);
    EXPECT_EQ(failed.error(), "no");
    EXPECT_FALSE(thread_failed);
    // An exception leaving a thread function would end the process, so it has to be caught there
    // and handed back as error text.
    auto threw = create_context_on_large_stack(
        []() -> std::expected<AppContext, std::string> { throw std::runtime_error("boom"); });
    EXPECT_EQ(threw.error(), "boom");
}

TEST(GeneratedContext, HasTheWindowOfTheConfiguration) {
    auto context = build_generated_context(testing::test_asset_table());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->product_name, "Morvane");
    EXPECT_EQ(context->version, "1.0.5");
    EXPECT_EQ(context->identifier, "app.morvane.desktop");
    EXPECT_EQ(context->window.title, "Morvane");
    EXPECT_EQ(context->window.width, 1360);
    EXPECT_EQ(context->window.height, 860);
    EXPECT_EQ(context->window.min_width, 1120);
    EXPECT_EQ(context->window.min_height, 720);
    EXPECT_TRUE(context->window.center);
    EXPECT_FALSE(context->window.visible);
    EXPECT_TRUE(context->window.decorations);
}

TEST(StartUp, AContextFailureExitsWith101BeforeAnyWindow) {
    // Has to come before saved_executable_path(), which returns what was stored here.
    save_executable_path();
    // The harness is this binary; it fails before touching the display, so none is needed.
    const std::string exe = saved_executable_path();
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    // g_spawn_sync needs the closing nullptr to find the end of the list.
    const gchar* argv[] = {exe.c_str(), "--harness", "context-fail", nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &status, &error));
    // status is the raw wait status. WEXITSTATUS means something only after a normal exit, so a
    // child killed by a signal must be caught first.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    // Compares all of the error output, so one additional line from the child would fail the test.
    EXPECT_STREQ(err, "morvane: creating the generated context failed: the test said so\n");
    // GLib allocated both buffers, so they go back through g_free.
    g_free(out);
    g_free(err);
}

}  // namespace
}  // namespace morvane::platform
