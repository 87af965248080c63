/*
 * Asks the desktop's file manager over D-Bus to show a file or folder, and starts xdg-open when
 * the bus or the call fails. Revealing a file is synchronous and reports the outcome of the
 * fallback. Opening a folder sends the call asynchronously and leaves the fallback to
 * on_show_folders_done. Both make the path absolute first and share the same argument builder.
 */
#include "shell/gtk/file_manager.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <gio/gio.h>

#include "base/file_io.h"
#include "shell/gtk/glib_util.h"

namespace mirvo::shell::gtk {
namespace {

constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
constexpr int kCallTimeoutMs = 5000;

/// An absolute path, so that no argument handed to another program can read as an option.
std::filesystem::path absolute_path(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    // Normalising works on the text alone: "/a/b/../c" becomes "/a/c". If no absolute path can be
    // formed, the path is used as given.
    return ec ? p : abs.lexically_normal();
}

/// "(ass)": one file URI and an empty start-up id.
GVariant* uri_list_arguments(const std::filesystem::path& p) {
    GCharPtr uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    if (uri)
        g_variant_builder_add(&uris, "s", uri.get());
    // g_variant_new empties the builder and returns a floating reference, which the D-Bus call
    // takes over; callers therefore do not unref it. A path without a URI gives an empty array.
    return g_variant_new("(ass)", &uris, "");
}

// Start errors outside the listed cases, a null error included, come out as a general I/O error.
std::error_code spawn_error_code(const GError* error) {
    if (error && error->domain == G_SPAWN_ERROR) {
        switch (error->code) {
            case G_SPAWN_ERROR_NOENT:
                return std::make_error_code(std::errc::no_such_file_or_directory);
            case G_SPAWN_ERROR_ACCES:
                return std::make_error_code(std::errc::permission_denied);
            case G_SPAWN_ERROR_PERM:
                return std::make_error_code(std::errc::operation_not_permitted);
            case G_SPAWN_ERROR_NOMEM:
                return std::make_error_code(std::errc::not_enough_memory);
            default:
                break;
        }
    }
    return std::make_error_code(std::errc::io_error);
}

/// Starts "xdg-open <folder>" from an argument vector and does not wait for it.
Result<void> xdg_open(const std::filesystem::path& folder) {
    std::string target = folder.string();
    char program[] = "xdg-open";
    // The vector needs writable strings, hence the local array and the std::string's own buffer;
    // both outlive the spawn call.
    char* argv[] = {program, target.data(), nullptr};
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so no watch or wait is
    // needed.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        std::error_code ec = spawn_error_code(error);
        g_error_free(error);
        return fail(map_io_error(ec));
    }
    return ok();
}

// Owns the heap-allocated path that open_in_file_manager passed, and frees it after the fallback
// has used it.
void on_show_folders_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* folder = static_cast<std::filesystem::path*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        g_error_free(error);
        (void)xdg_open(*folder);
    }
    delete folder;
}

}  // namespace

Result<void> reveal_in_file_manager(const std::filesystem::path& file) {
    std::filesystem::path abs = absolute_path(file);
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
            uri_list_arguments(abs), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            &error);
        if (reply) {
            g_variant_unref(reply);
            return ok();
        }
    }
    // Set by either the failed connection or the failed call, never both, since the call is made
    // only with a connection.
    if (error)
        g_error_free(error);
    // xdg-open gets the folder, because given the file it would open the file itself.
    return xdg_open(abs.parent_path());
}

void open_in_file_manager(const std::filesystem::path& folder) {
    std::filesystem::path abs = absolute_path(folder);
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        if (error)
            g_error_free(error);
        (void)xdg_open(abs);
        return;
    }
    g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName,
                           "ShowFolders", uri_list_arguments(abs), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, &on_show_folders_done,
                           new std::filesystem::path(abs));
}

}  // namespace mirvo::shell::gtk
