#pragma once

// The tray icon as a StatusNotifierItem (appindicator): the menu of the tray model, rebuilt
// when the language changes. Without a tray host on the session bus appindicator falls back to
// an invisible status icon; creation succeeds all the same. Main thread only.

#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/tray.h"

namespace mirvo::shell::gtk {

class TrayIcon {
public:
    explicit TrayIcon(TrayActions& actions) : actions_(actions) {}
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    /// Creates the icon with its tooltip and menu. Fails when the icon or its menu cannot be
    /// made.
    Result<void> create(const TrayIconSpec& spec);

    /// Puts a menu built from `entries` on the icon; without an icon nothing happens.
    void set_menu(const std::vector<TrayEntry>& entries);

    bool exists() const { return indicator_ != nullptr; }

    /// A menu item was chosen (called by the item's signal).
    void chosen(std::string_view id);

private:
    TrayActions& actions_;
    void* indicator_ = nullptr;  // AppIndicator*
};

}  // namespace mirvo::shell::gtk
