#include "shell/gtk/tray_icon.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/app_info.h"
#include "shell/autostart.h"
#include "shell/gtk/glib_util.h"

namespace mirvo::shell::gtk {
namespace {

constexpr char kItemIdKey[] = "mirvo-tray-id";

void on_item_activate(GtkMenuItem* item, gpointer self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id)
        static_cast<TrayIcon*>(self)->chosen(id);
}

/// The menu of the model: plain text items (no mnemonic, no accelerator) and separators. The
/// "open" item is also what a middle click on the icon activates, since appindicator reports
/// no left click.
GtkWidget* build_menu(const std::vector<TrayEntry>& entries, TrayIcon* self,
                      GtkWidget** open_item) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayEntry& entry : entries) {
        GtkWidget* item = nullptr;
        if (entry.separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
            connect(item, "activate", &on_item_activate, self);
            if (entry.id == kTrayOpen)
                *open_item = item;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

/// The program's icon file: beside the program in the build tree, or in the installed
/// share/icons, both found from the program's own path (never from the environment or the
/// working folder). Empty when neither has it: the tray host then looks the name up in the
/// desktop's own themes. The icon goes by its path, which hosts and the fallback status icon both
/// take: appindicator's icon theme path reads past the end of the toolkit's search path list.
std::string icon_file() {
    auto program = current_program_path();
    if (!program.has_value())
        return {};
    const std::filesystem::path folder = program->parent_path();
    const std::filesystem::path themes[] = {folder / "icons",
                                            (folder / ".." / "share" / "icons").lexically_normal()};
    const std::string icon = std::string(kIdentifier) + ".svg";
    for (const std::filesystem::path& theme : themes) {
        const std::filesystem::path file = theme / "hicolor" / "scalable" / "apps" / icon;
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec))
            return file.string();
    }
    return {};
}

}  // namespace

TrayIcon::~TrayIcon() {
    if (indicator_)
        g_object_unref(indicator_);
}

Result<void> TrayIcon::create(const TrayIconSpec& spec) {
    std::string id(kIdentifier);
    const std::string file = icon_file();
    AppIndicator* indicator = app_indicator_new(id.c_str(), file.empty() ? id.c_str() : file.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator)
        return fail("tray icon could not be created");
    indicator_ = indicator;
    // The item's title is what tray hosts show when they show a tooltip: appindicator offers
    // no tooltip of its own.
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    set_menu(spec.menu);
    if (!app_indicator_get_menu(indicator))
        return fail("tray menu could not be created");
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ok();
}

void TrayIcon::set_menu(const std::vector<TrayEntry>& entries) {
    if (!indicator_)
        return;
    auto* indicator = static_cast<AppIndicator*>(indicator_);
    GtkWidget* open_item = nullptr;
    GtkWidget* menu = build_menu(entries, this, &open_item);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (open_item)
        app_indicator_set_secondary_activate_target(indicator, open_item);
}

void TrayIcon::chosen(std::string_view id) {
    on_tray_menu_event(actions_, id);
}

}  // namespace mirvo::shell::gtk
