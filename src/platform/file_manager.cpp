// org.freedesktop.FileManager1 over the session bus.
#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

namespace morvane::platform {
namespace {

// Asks the desktop's file manager to show an item by a blocking call on the session bus. Both
// public methods differ only in the D-Bus method name they give to call, which reports failures as
// false and discards the error details. No state is kept between calls.
class DbusFileManager final : public FileManager {
public:
    bool show_items(const std::string& uri) override { return call("ShowItems", uri); }
    bool show_folders(const std::string& uri) override { return call("ShowFolders", uri); }

private:
    static bool call(const char* method, const std::string& uri) {
        GError* error = nullptr;
        std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error),
                                                                        g_object_unref);
        // GLib sets the error when it returns no connection, so it has to be freed here.
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri.c_str());
        // g_variant_new consumes the builder, and the call takes over the floating arguments, so
        // neither is freed here. The calling thread waits up to 2000 milliseconds.
        GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                                      method, g_variant_new("(ass)", &uris, ""), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }
};

}  // namespace

FileManager& dbus_file_manager() {
    static DbusFileManager manager;
    return manager;
}

}  // namespace morvane::platform
