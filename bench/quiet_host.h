#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/commands/host.h"
#include "app/opts/file_dialog_platform.h"
#include "base/result.h"

namespace mirvo::bench {

/// A shell for the command benchmarks: every task is answered on the thread that finished it,
/// events are dropped (their size kept from the optimiser), and nothing else happens.
class QuietHost : public commands::Host {
public:
    bool post_to_main(std::function<void()> fn) override {
        fn();
        return true;
    }
    void emit(std::string_view, std::string_view payload) override {
        benchmark::DoNotOptimize(payload.size());
    }
    void rebuild_tray_menu() override {}
    void sync_autostart() override {}
    void request_exit(int) override {}
    void window_action(std::string_view, std::string_view) override {}
    void reveal_when_ready() override {}
    std::vector<std::filesystem::path> pick(const commands::PickDialog&) override { return {}; }
    opts::FileDialogPlatform& file_dialogs() override { return dialogs_; }
    Result<void> reveal_file(const std::filesystem::path&) override { return ok(); }
    void open_folder(const std::filesystem::path&) override {}

private:
    struct NoDialogs : opts::FileDialogPlatform {
        std::optional<std::string> pick_open(const opts::FileFilter&) override { return {}; }
        std::optional<std::string> pick_save(const opts::FileFilter&, std::string_view) override {
            return {};
        }
    } dialogs_;
};

}  // namespace mirvo::bench
