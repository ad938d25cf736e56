// Showing files and folders in the desktop's file manager through its D-Bus interface
// (org.freedesktop.FileManager1), which selects the item without running anything.
#pragma once

#include <string>

namespace morvane::platform {

class FileManager {
public:
    virtual ~FileManager() = default;
    /// Opens the folder of the file `uri` with the file selected; false when no file manager answered.
    virtual bool show_items(const std::string& uri) = 0;
    /// Opens the folder `uri` itself.
    virtual bool show_folders(const std::string& uri) = 0;
};

/// The session bus; a missing bus or service answers false at once (2 s at most for a slow one).
FileManager& dbus_file_manager();

}  // namespace morvane::platform
