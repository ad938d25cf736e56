// The context and the large-stack thread it is made on.
#include "platform/app_context.hpp"

#include <pthread.h>

#include <cctype>
#include <exception>

#include "platform/process_launcher.hpp"

namespace morvane::platform {
namespace {

// Accepts exactly three dot-separated digit runs without leading zeros: "1.10.0" passes, while
// "01.2.3", "1.2", "1.2." and "1.2.3-beta" do not. The digits are never converted to a number, so
// a long run cannot overflow.
bool is_semantic_version(std::string_view text) {
    int parts = 0;
    size_t at = 0;
    while (true) {
        size_t begin = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == begin || (at - begin > 1 && text[begin] == '0')) return false;
        ++parts;
        if (at == text.size()) break;
        if (text[at] != '.') return false;
        ++at;
    }
    return parts == 3;
}

// Lives on the stack of create_context_on_large_stack, which joins the thread before it reads
// result, so no lock is needed. result starts as an error because a default-constructed expected
// would hold an AppContext and look like success.
struct ThreadJob {
    const std::function<std::expected<AppContext, std::string>()>* build;
    std::expected<AppContext, std::string> result = std::unexpected(std::string("not run"));
};

void* context_thread(void* data) {
    auto* job = static_cast<ThreadJob*>(data);
    pthread_setname_np(pthread_self(), "gen-context");
    // No exception may leave a thread's start routine.
    try {
        job->result = (*job->build)();
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    } catch (...) {
        job->result = std::unexpected(std::string("unknown failure"));
    }
    return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_generated_context(const AssetTable& assets) {
    AppContext context;
    if (!is_semantic_version(context.version)) return std::unexpected("invalid version " + std::string(context.version));
    // Only the record is looked up here; nothing is decompressed.
    if (!assets.plain_size("/index.html")) return std::unexpected(std::string("the embedded interface has no /index.html"));
    // The context borrows the table, so the table must outlive it.
    context.assets = &assets;
    return context;
}

std::expected<AppContext, std::string> create_context_on_large_stack(
    const std::function<std::expected<AppContext, std::string>()>& build, bool* thread_failed) {
    if (thread_failed != nullptr) *thread_failed = false;
    ThreadJob job{&build};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread{};
    // The pthread calls return their error code instead of setting errno, so one rc carries either
    // failure, and the join below is reached only when a thread exists.
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        if (thread_failed != nullptr) *thread_failed = true;
        return std::unexpected("unable to create thread with 8MiB stack: " + system_error_text(rc));
    }
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace morvane::platform
