#pragma once

// Showing files and folders in the desktop's file manager: org.freedesktop.FileManager1 over
// the session bus, else "xdg-open" of the folder, started from an argument vector (no shell).

#include <filesystem>

#include "base/result.h"

namespace mirvo::shell::gtk {

/// Shows `file` selected in its folder. Waits for the file manager's answer (a few seconds at
/// most): call off the main thread. Fails with the key of the start error when neither the
/// file manager nor "xdg-open" can be reached.
Result<void> reveal_in_file_manager(const std::filesystem::path& file);

/// Opens `folder` without waiting; failures are ignored. Main thread.
void open_in_file_manager(const std::filesystem::path& folder);

}  // namespace mirvo::shell::gtk
