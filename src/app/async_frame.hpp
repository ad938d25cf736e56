// The frame of an asynchronous command, run as one command task on the task runtime:
//   1. take the parameters in order (the first failure answers; nothing else happens);
//   2. prepare in order: model files, the cache directory and scratch folder, the model cache
//      directory, then the batch registration or slot (Preparation checks this order);
//   3. run the job on the blocking pool and wait for it without holding a worker;
//   4. release what preparation took (registrations, slots) whatever the outcome;
//   5. turn the outcome into the reply: the abnormal-end or failure text unchanged, or the value
//      (after the clipboard post-step for ClipboardFile values) through its writer;
//   6. answer.
// A command's row supplies the parameters and a `make` function that prepares and returns the Job.
#pragma once

#include <cassert>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_message.hpp"
#include "app/parameters.hpp"
#include "app/reply_values.hpp"
#include "app/task_runtime.hpp"
#include "imaging/batch/batch_cancel.hpp"

namespace morvane::app {

/// The command task's own data: the message moved in, the application and the runtime.
class AsyncCall {
public:
    AsyncCall(CommandMessage message, AppState& app, TaskRuntime& runtime)
        : message_(std::move(message)), app_(&app), runtime_(&runtime) {}

    CallContext context() const { return {message_.name, message_.ipc_payload(), *app_, message_.window}; }
    const std::string& name() const { return message_.name; }
    AppState& app() const { return *app_; }
    TaskRuntime& runtime() const { return *runtime_; }

    /// Sends the one answer; later calls do nothing.
    void answer(CommandReply reply) {
        if (!message_.reply) return;
        ReplyChannel channel = std::move(message_.reply);
        message_.reply = nullptr;
        channel(std::move(reply));
    }

private:
    CommandMessage message_;
    AppState* app_;
    TaskRuntime* runtime_;
};

/// "cannot resolve app cache dir: {reason}"
std::string cache_dir_failure_text(std::string_view reason);

/// What a command works out before its job, in the fixed order of the frame, and what it holds
/// until the job has ended. Everything held is released (in reverse order) when the job ends, or
/// when the command task itself goes away. Only looks folders up and tests files: creates nothing.
class Preparation {
public:
    explicit Preparation(AsyncCall& call) : call_(&call) {}
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;
    ~Preparation() { release(); }

    /// The installed file of a model: the catalog's failure text ends the command. Comes first.
    json::Result<std::filesystem::path> model_file(std::string_view model_id);
    /// The model file when `needed` (an automatic cut-out, say), else none.
    json::Result<std::optional<std::filesystem::path>> model_file_if(bool needed, std::string_view model_id);
    /// model_file_if for every request, in order, with needed(request) and model_id(request); the
    /// first failure ends the command.
    template <class Request, class Needed, class ModelId>
    json::Result<std::vector<std::optional<std::filesystem::path>>> model_files_if(const std::vector<Request>& requests,
                                                                                Needed needed, ModelId model_id) {
        std::vector<std::optional<std::filesystem::path>> files;
        files.reserve(requests.size());
        for (const Request& request : requests) {
            auto file = model_file_if(needed(request), model_id(request));
            if (!file) return std::unexpected(std::move(file.error()));
            files.push_back(std::move(*file));
        }
        return files;
    }

    /// The application cache directory, or "cannot resolve app cache dir: " + the reason.
    json::Result<std::filesystem::path> app_cache_dir();
    /// The cache directory joined with `folder`; only the path is formed.
    json::Result<std::filesystem::path> scratch_folder(std::string_view folder);

    /// The models folder joined with ".coreml-cache"; none when it cannot be resolved (never a
    /// failure of the command).
    std::optional<std::filesystem::path> model_cache_dir();

    /// Registers the batch under `key` in the cancel registry and gives the flag for the job; the
    /// registration ends when the job has ended. Normally the last step; a command may register
    /// before its model look-ups where its own steps say so, so this step is not order-checked.
    imaging::CancelFlag register_cancel(imaging::BatchCancelManager& registry, std::string_view key);

    /// Keeps `guard` (a manager's batch slot, say) until the job has ended: the last step.
    template <class G>
    void hold(G guard) {
        enter(Stage::Registration);
        keep(std::move(guard));
    }

    /// A manager's begin_batch answer: its failure ends the command; a slot is held as `hold`
    /// holds it and its cancel flag goes to the job.
    template <class G>
    json::Result<imaging::CancelFlag> hold_batch(std::expected<G, std::string> guard) {
        if (!guard) return std::unexpected(std::move(guard.error()));
        imaging::CancelFlag flag = guard->flag();
        hold(std::move(*guard));
        return flag;
    }

    /// Ends everything held, newest first. The frame calls it when the job has ended.
    void release() noexcept {
        while (!held_.empty()) held_.pop_back();
    }

    ApplicationHandle app() const { return ApplicationHandle(call_->app()); }
    const std::string& command() const { return call_->name(); }

private:
    template <class G>
    void keep(G guard) {
        held_.push_back(std::make_unique<Held<std::decay_t<G>>>(std::move(guard)));
    }

    enum class Stage : uint8_t { Models, Directories, ModelCache, Registration };
    /// Steps go forward only; a command that prepares out of order is a programming error.
    void enter(Stage stage) {
        assert(stage >= stage_ && "preparation steps out of order");
        stage_ = stage;
    }

    struct HeldBase {
        virtual ~HeldBase() = default;
    };
    template <class G>
    struct Held final : HeldBase {
        explicit Held(G g) : guard(std::move(g)) {}
        G guard;
    };

    AsyncCall* call_;
    Stage stage_ = Stage::Models;
    std::vector<std::unique_ptr<HeldBase>> held_;
};

/// The job of a command (run on the blocking pool, its inputs moved in), or an answer that needs
/// no job. T is the value the command answers; Nothing for "null".
template <class T>
class Job {
public:
    using Value = T;

    /// `work` returns T or json::Result<T> (void for Nothing).
    template <class F>
    static Job run(F work) {
        Job job;
        job.work_ = [work = std::move(work)]() mutable -> json::Result<T> {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                work();
                return T{};
            } else {
                return work();
            }
        };
        return job;
    }
    static Job answer(T value) {
        Job job;
        job.answer_.emplace(std::move(value));
        return job;
    }

    bool has_work() const { return static_cast<bool>(work_); }
    std::move_only_function<json::Result<T>()> take_work() { return std::move(work_); }
    T take_answer() { return std::move(*answer_); }

private:
    Job() = default;
    std::move_only_function<json::Result<T>()> work_;
    std::optional<T> answer_;
};

namespace detail {
template <class R>
struct JobValueOf {
    using type = R;
};
template <class R>
struct JobValueOf<json::Result<R>> {
    using type = R;
};
template <>
struct JobValueOf<void> {
    using type = Nothing;
};
}  // namespace detail

/// A Job whose value type follows from `work`: T for T and json::Result<T>, Nothing for void.
template <class F>
auto blocking_job(F work) {
    using T = typename detail::JobValueOf<std::invoke_result_t<F&>>::type;
    return Job<T>::run(std::move(work));
}

/// The value of a clipboard command's job: a PNG file it wrote into its scratch folder, and what
/// the command answers once the file is on the clipboard.
template <class R = Nothing>
struct ClipboardFile {
    std::filesystem::path file;
    R reply{};
};

namespace detail {
template <class T>
struct IsClipboardFile : std::false_type {};
template <class R>
struct IsClipboardFile<ClipboardFile<R>> : std::true_type {};

template <class T>
struct IsJob : std::false_type {};
template <class T>
struct IsJob<Job<T>> : std::true_type {};
template <class T>
struct IsJob<json::Result<Job<T>>> : std::true_type {};

template <class T>
struct JobOf {
    using type = T;
};
template <class T>
struct JobOf<json::Result<T>> {
    using type = T;
};

template <class T>
struct IsAwaitable : std::false_type {
    using Awaited = T;
};
template <class T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {
    using Awaited = T;
};
}  // namespace detail

/// The clipboard post-step: the file to the clipboard (in the command task), the file deleted
/// whatever the copy did, then the copy's failure or nothing.
json::Result<void> copy_job_file_to_clipboard(AsyncCall& call, const std::filesystem::path& file);

/// The whole frame. `make(Preparation&, parameter values...)` returns a Job<T>, a
/// json::Result<Job<T>>, or an asio::awaitable of either (for commands with asynchronous steps
/// before their job). A writer failure is worded as `writer_failure_for` says for the command.
// g++ 12 pairs asio's sized frame delete with the global new once this coroutine is inlined and
// warns; asio allocates and frees the frame through its own pair, so the warning is false.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
template <class Make, class... P>
asio::awaitable<CommandReply> run_async(AsyncCall& call, Make make, const P&... params) {
    auto taken = take_parameters(call.context(), params...);
    if (!taken) co_return CommandReply::failure(std::move(taken.error()));

    Preparation preparation(call);
    auto invoke_make = [&]() {
        return std::apply([&](auto&... value) { return make(preparation, std::move(value)...); }, *taken);
    };
    using Made = decltype(invoke_make());
    using Planned = typename detail::IsAwaitable<Made>::Awaited;
    using JobType = typename detail::JobOf<Planned>::type;
    using T = typename JobType::Value;

    std::optional<JobType> job;
    if constexpr (detail::IsAwaitable<Made>::value) {
        Planned planned = co_await invoke_make();
        if constexpr (!std::is_same_v<Planned, JobType>) {
            if (!planned) co_return CommandReply::failure(std::move(planned.error()));
            job.emplace(std::move(*planned));
        } else {
            job.emplace(std::move(planned));
        }
    } else {
        Planned planned = invoke_make();
        if constexpr (!std::is_same_v<Planned, JobType>) {
            if (!planned) co_return CommandReply::failure(std::move(planned.error()));
            job.emplace(std::move(*planned));
        } else {
            job.emplace(std::move(planned));
        }
    }

    std::optional<json::Result<T>> ended;
    if (job->has_work()) ended.emplace(co_await call.runtime().run_job<T>(job->take_work()));
    else ended.emplace(job->take_answer());
    job.reset();
    json::Result<T>& outcome = *ended;
    preparation.release();
    if (!outcome) co_return CommandReply::failure(std::move(outcome.error()));

    if constexpr (detail::IsClipboardFile<T>::value) {
        auto copied = copy_job_file_to_clipboard(call, outcome->file);
        if (!copied) co_return CommandReply::failure(std::move(copied.error()));
        co_return reply_with_value(outcome->reply, writer_failure_for(call.name()));
    } else {
        co_return reply_with_value(*outcome, writer_failure_for(call.name()));
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace morvane::app
