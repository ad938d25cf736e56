// Each command reads its arguments and runs the rename job on the blocking pool; execute and undo
// borrow the one RenameManager of the application state.
#include "app/tools/rename_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/tools/rename_records.hpp"
#include "rename/rename_execute.hpp"
#include "rename/rename_scan.hpp"
#include "rename/rename_undo.hpp"

namespace morvane::app {

using rename::RenameManager;

// `paths` goes through json::path_list_arg and not the plain Arg reader that `recursive` uses, so
// a change to how path lists are read belongs in that function. The folder listing below shares
// it.
asio::awaitable<CommandReply> rename_scan_paths_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, std::vector<std::string> paths, bool recursive) {
            // The closure takes over the list because the lambda's parameters are gone by the time
            // the pool runs the job.
            return blocking_job(
                [paths = std::move(paths), recursive] { return rename::rename_scan_job(paths, recursive); });
        },
        ReadArg<std::vector<std::string>>{"paths", &json::path_list_arg}, Arg<bool>{"recursive"});
}

asio::awaitable<CommandReply> rename_list_dir_entries_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, std::vector<std::string> dirs) {
            return blocking_job([dirs = std::move(dirs)] { return rename::rename_list_dir_job(dirs); });
        },
        ReadArg<std::vector<std::string>>{"dirs", &json::path_list_arg});
}

asio::awaitable<CommandReply> rename_execute_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, RenameManager& manager, rename::RenameExecuteRequest request) {
            // The manager is held by address and must outlive the job, while the request is moved
            // in and owned by it.
            return blocking_job([manager = &manager, request = std::move(request)] {
                return rename::rename_execute_job(*manager, request);
            });
        },
        State<RenameManager>{"manager"}, Arg<rename::RenameExecuteRequest>{"request"});
}

// The caller cannot name a batch. What is undone depends on the manager's state when the job runs,
// not when the command arrives.
asio::awaitable<CommandReply> rename_undo_command(AsyncCall& call) {
    co_return co_await run_async(
        call,
        [](Preparation&, RenameManager& manager) {
            return blocking_job([manager = &manager] { return rename::rename_undo_job(*manager); });
        },
        State<RenameManager>{"manager"});
}

}  // namespace morvane::app
