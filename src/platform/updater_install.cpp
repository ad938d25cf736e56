// The install command's arguments, its thread and the restart's roll-back.
#include "platform/updater_install.hpp"

#include <thread>

#include "platform/process_restart.hpp"

namespace morvane::platform {
namespace {

std::expected<uint64_t, std::string> handle_member(const nlohmann::json& args, const char* key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && it->is_number_unsigned()) return it->get<uint64_t>();
        // A JSON value built from a signed C++ integer is stored as signed even when it is not
        // negative, so 7 is accepted in either form. A negative number, a fraction, a string or a
        // missing key ends in the error below.
        if (it != args.end() && it->is_number_integer() && it->get<int64_t>() >= 0)
            return static_cast<uint64_t>(it->get<int64_t>());
    }
    return std::unexpected("invalid args `" + std::string(key) + "` for command `install`: expected a resource id");
}

}  // namespace

void run_update_install(const nlohmann::json& args, const DownloadLookup& lookup,
                        const std::filesystem::path& executable_path, ReplySink reply) {
    auto update_rid = handle_member(args, "updateRid");
    if (!update_rid) return reply.reject(update_rid.error());
    auto bytes_rid = handle_member(args, "bytesRid");
    if (!bytes_rid) return reply.reject(bytes_rid.error());
    if (!lookup) return reply.reject("no downloaded update is held");
    // The lookup finishes before the thread starts, so its failure is answered on the calling
    // thread and no thread is made for it.
    auto download = lookup(*update_rid, *bytes_rid);
    if (!download) return reply.reject(download.error());
    // Verifying, unpacking and resolving take seconds: never on the main thread.
    std::thread([download = std::move(*download), executable_path, reply] {
        // The detached thread may outlive this call, so it works on its own copies of the path and
        // the reply and owns the download.
        auto installed = updater::install_update(executable_path, download.archive, download.verify);
        if (!installed) return reply.reject(installed.error());
        // Registered before the reply, because the page may ask for the restart as soon as it has
        // the answer. The closure holds its own copy of the install result, since this thread has
        // ended by the time a roll-back runs.
        set_restart_rollback([installed = *installed] { return updater::restore_previous(installed); });
        reply.resolve_null();
    }).detach();
}

}  // namespace morvane::platform
