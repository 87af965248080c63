#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace mirvo::shell {

/// Whether the program is registered to start when the user logs in.
enum class AutostartState { Enabled, Disabled };

/// The system's autostart registration: the three operations the settings rely on.
class AutostartPlatform {
public:
    virtual ~AutostartPlatform() = default;
    virtual Result<AutostartState> query() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

/// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/vn.mirvo.image.desktop (the base is
/// ~/.config when XDG_CONFIG_HOME is unset, empty or relative).
std::filesystem::path autostart_entry_path();

/// The desktop entry text that starts `program` (an absolute path) with "--hidden". Fails for a
/// path that is relative or holds control characters, which an entry cannot carry.
Result<std::string> autostart_entry_text(const std::filesystem::path& program);

/// The running program's own absolute path.
Result<std::filesystem::path> current_program_path();

/// Registration through a desktop entry file: present (and not marked hidden) means enabled.
class DesktopEntryAutostart : public AutostartPlatform {
public:
    DesktopEntryAutostart(std::filesystem::path entry, std::filesystem::path program);

    Result<AutostartState> query() override;
    /// Writes the entry through a temporary file, creating its folder when missing. A failure
    /// of this and `disable` carries one argument: the system's text and the path it failed at.
    Result<void> enable() override;
    /// Removes the entry; one that is already gone is fine.
    Result<void> disable() override;

private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

/// Brings the registration in line with the stored `autostart` setting: enables it when the
/// setting is on and the registration is not known to be there (a failed query counts as
/// absent), removes it when the setting is off and it is there. A failed change writes the "LOI"
/// line "autostart loi: <key>" followed by ": <argument>" for each of the error's arguments
/// (for the desktop entry: the system's text and the path); nothing is retried.
void sync_autostart(AutostartPlatform& platform);

}  // namespace mirvo::shell
