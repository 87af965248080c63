#include "shell/autostart.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/log.h"
#include "base/msg_keys.h"
#include "base/settings.h"

namespace mirvo::shell {
namespace {

constexpr std::string_view kEntryName = "vn.mirvo.image.desktop";

// The system's own text of an error, untranslated whatever the locale: it goes into the log,
// which is plain ASCII.
std::string system_text(std::error_code ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        if (const char* text = ::strerrordesc_np(ec.value()))
            return text;
    }
    return ec.message();
}

// A failed step of the registration, with the place it failed at (and the system's text when
// the key alone carries none), so that its log line says what went wrong where.
Error failed_at(Error e, const std::filesystem::path& place, const std::string& text = {}) {
    const std::string detail = e.args.empty() ? text : e.args.front();
    e.args = {detail.empty() ? place.string() : detail + ": " + place.string()};
    return e;
}

// Quotes one Exec argument by the desktop-entry rules: inside double quotes, '"', '`', '$' and
// '\' take a backslash; then the whole value is a string, where '\' itself is doubled; and a
// literal '%' is written "%%" so it is not read as a field code.
std::string quote_exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path autostart_entry_path() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        base = xdg;
    }
    if (!base.is_absolute()) {
        base.clear();
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            base = std::filesystem::path(home) / ".config";
        }
    }
    return base / "autostart" / kEntryName;
}

Result<std::string> autostart_entry_text(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (!program.is_absolute())
        return fail(kImgErrIo, "program path is not absolute: " + path);
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            return fail(kImgErrIo, "program path holds a control character");
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Mirvo Image\n"
           "Exec=" +
           quote_exec_argument(path) +
           " --hidden\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> current_program_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail(map_io_error(ec));
    return p;
}

DesktopEntryAutostart::DesktopEntryAutostart(std::filesystem::path entry,
                                             std::filesystem::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

Result<AutostartState> DesktopEntryAutostart::query() {
    std::error_code ec;
    auto st = std::filesystem::status(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(map_io_error(ec));
    if (!std::filesystem::is_regular_file(st))
        return AutostartState::Disabled;
    MI_ASSIGN_OR_RETURN(auto bytes, read_file_capped(entry_, 64 * 1024));
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // An entry switched off by the desktop's own settings counts as absent.
    for (std::string_view off : {"\nHidden=true", "\nX-GNOME-Autostart-enabled=false"}) {
        if (text.find(off) != std::string_view::npos)
            return AutostartState::Disabled;
    }
    return AutostartState::Enabled;
}

Result<void> DesktopEntryAutostart::enable() {
    MI_ASSIGN_OR_RETURN(std::string text, autostart_entry_text(program_));
    std::error_code ec;
    std::filesystem::create_directories(entry_.parent_path(), ec);
    if (ec)
        return fail(failed_at(map_io_error(ec), entry_.parent_path(), system_text(ec)));
    if (auto written = atomic_write(entry_, text); !written.has_value())
        return fail(failed_at(written.error(), entry_));
    return ok();
}

Result<void> DesktopEntryAutostart::disable() {
    std::error_code ec;
    std::filesystem::remove(entry_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(failed_at(map_io_error(ec), entry_, system_text(ec)));
    return ok();
}

void sync_autostart(AutostartPlatform& platform) {
    const bool wanted = settings_snapshot().autostart;
    auto state = platform.query();
    const bool present = state.has_value() && *state == AutostartState::Enabled;
    Result<void> changed = ok();
    if (wanted && !present) {
        changed = platform.enable();
    } else if (!wanted && present) {
        changed = platform.disable();
    }
    if (!changed.has_value()) {
        // The key, then what the platform says of it (the system's text, the place).
        std::string line = "autostart loi: " + changed.error().key;
        for (const std::string& arg : changed.error().args)
            line += ": " + arg;
        write_log(kLogError, line);
    }
}

}  // namespace mirvo::shell
