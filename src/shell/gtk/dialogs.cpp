/*
 * Shows native GTK file choosers on behalf of a task thread and blocks that thread until the user
 * answers. run_dialog posts show_dialog to the main loop and sleeps on a condition variable; the
 * chooser's response signal later runs on_response, which fills the shared state and wakes the
 * waiter. The pickers turn their question into a DialogRequest and the returned paths into their
 * own answer. An empty list means that nothing was chosen.
 */
#include "shell/gtk/dialogs.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/i18n.h"
#include "shell/gtk/glib_util.h"

namespace mirvo::shell::gtk {
namespace {

// Held through shared_ptr by the waiting thread and by the signal handler, so the mutex and the
// condition variable outlive whichever side finishes first.
struct DialogState {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::filesystem::path> chosen;

    void finish(std::vector<std::filesystem::path> paths) {
        std::lock_guard lock(mu);
        chosen = std::move(paths);
        done = true;
        cv.notify_all();
    }
};

using StateHolder = std::shared_ptr<DialogState>;

// Any response other than accept still calls finish with an empty list: the waiter has no timeout
// and would otherwise sleep on. The boxed holder and the chooser's reference both end here.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* holder = static_cast<StateHolder*>(data);
    std::vector<std::filesystem::path> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) {
            // The path copies the name, so GLib's string can be freed at once; the list nodes are
            // freed after the loop.
            paths.emplace_back(static_cast<const char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
    }
    (*holder)->finish(std::move(paths));
    delete holder;
    g_object_unref(dialog);
}

void show_dialog(GtkWindow* parent, const DialogRequest& request, StateHolder state) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, request.action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        for (const std::string& ext : request.filter->extensions)
            gtk_file_filter_add_pattern(filter, extension_glob(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.proposed_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    if (!request.folder.empty())
        gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A C signal carries one plain pointer, so the shared_ptr is boxed on the heap until
    // on_response deletes it.
    connect(dialog, "response", &on_response, new StateHolder(std::move(state)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::string extension_glob(std::string_view extension) {
    std::string glob = "*.";
    for (char c : extension) {
        char lower = static_cast<char>(g_ascii_tolower(c));
        char upper = static_cast<char>(g_ascii_toupper(c));
        // Characters without case, such as digits, stay as they are: "mp4" gives "*.[mM][pP]4".
        if (lower == upper) {
            glob += c;
        } else {
            glob += '[';
            glob += lower;
            glob += upper;
            glob += ']';
        }
    }
    return glob;
}

std::vector<std::filesystem::path> run_dialog(GtkWindow* parent, const DialogRequest& request) {
    auto state = std::make_shared<DialogState>();
    bool posted = invoke_on_main([parent, request, state] { show_dialog(parent, request, state); });
    // A refused closure never runs show_dialog, so waiting for its answer would not end.
    if (!posted)
        return {};
    std::unique_lock lock(state->mu);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    state->cv.wait(lock, [&] { return state->done; });
    return std::move(state->chosen);
}

DialogRequest pick_request(const commands::PickDialog& dialog) {
    using Choice = commands::PickDialog::Choice;
    DialogRequest request;
    bool folders = dialog.choice == Choice::Folders || dialog.choice == Choice::Folder;
    request.action = folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    request.multiple = dialog.choice == Choice::Files || dialog.choice == Choice::Folders;
    // A file filter has no meaning when folders are picked, so it is left out.
    if (!folders)
        request.filter = dialog.filter;
    return request;
}

std::optional<std::string> GtkFileDialogs::pick_open(const opts::FileFilter& filter) {
    DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_OPEN;
    request.filter = filter;
    auto chosen = run_dialog(parent_, request);
    if (chosen.empty())
        return std::nullopt;
    return chosen.front().string();
}

std::optional<std::string> GtkFileDialogs::pick_save(const opts::FileFilter& filter,
                                                     std::string_view proposed_name) {
    DialogRequest request;
    request.action = GTK_FILE_CHOOSER_ACTION_SAVE;
    request.filter = filter;
    request.proposed_name = std::string(proposed_name);
    // With "json" as the first extension, a typed "look" becomes "look.json". If that name is free
    // it is returned; if taken, the dialog reopens in the same folder proposing "look.json", and
    // accepting it returns at the extension test.
    for (;;) {
        auto chosen = run_dialog(parent_, request);
        if (chosen.empty())
            return std::nullopt;
        std::filesystem::path path = chosen.front();
        if (path.has_extension() || filter.extensions.empty())
            return path.string();
        // A name typed without extension gets the filter's first one. When a file of that
        // name exists the dialog never asked about it: ask again with the full name, so the
        // user confirms the replacement there.
        path += "." + filter.extensions.front();
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return path.string();
        request.proposed_name = path.filename().string();
        request.folder = path.parent_path();
    }
}

}  // namespace mirvo::shell::gtk
