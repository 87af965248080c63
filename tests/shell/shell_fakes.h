/*
 * Stands in for the desktop so that shell code can run in a test without a window system. Requests
 * that change something are mostly appended as text to `calls` or `log`, in the order they arrive,
 * so a test can compare the whole sequence at once. Questions are answered from public fields that
 * the test sets beforehand. The fakes take no lock, so a test that drives one from another thread
 * has to order its own reads.
 */
#pragma once

// One fake of the desktop shell for the shell tests: it records every request as a line.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/settings_host.h"
#include "shell/autostart.h"
#include "shell/close.h"
#include "shell/reveal.h"
#include "shell/setup.h"
#include "shell/tray.h"
#include "shell/window_geometry.h"

namespace mirvo::test {

class FakeShell : public SettingsHost,
                  public shell::TrayActions,
                  public shell::CloseActions,
                  public shell::RevealPlatform {
public:
    std::vector<std::string> calls;
    bool batch_running = false;
    bool has_window = true;
    /// What `sample_fit` answers, round after round (the last one repeats).
    std::vector<std::optional<shell::FitSample>> samples;
    // Counts the calls, not the entries used, so it goes on rising after the last sample has begun
    // to repeat.
    std::size_t samples_taken = 0;
    std::chrono::milliseconds slept{0};

    // SettingsHost
    void rebuild_tray_menu() override { calls.push_back("rebuild tray"); }
    void sync_autostart() override { calls.push_back("sync autostart"); }
    void emit(std::string_view event, std::string_view payload) override {
        calls.push_back("emit " + std::string(event) + " " + std::string(payload));
    }
    // TrayActions, CloseActions
    void show_main_window() override { calls.push_back("show"); }
    void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    bool is_batch_running() override { return batch_running; }
    void hide_window(std::string_view label) override {
        calls.push_back("hide " + std::string(label));
    }
    // RevealPlatform
    bool main_window_exists() override { return has_window; }
    void present_main_window() override { calls.push_back("present"); }
    std::optional<shell::FitSample> sample_fit() override {
        // With two samples, successive calls read index 0, 1, 1, 1: the counter is capped at the
        // last entry. `samples` needs at least one entry before the first call.
        const std::size_t i = std::min(samples_taken, samples.size() - 1);
        ++samples_taken;
        return samples[i];
    }
    // Returns at once and only adds up the pauses, so a long wait costs no test time. The pause
    // leaves no line in `calls`.
    void sleep_for(std::chrono::milliseconds pause) override { slept += pause; }
    void create_secondary_windows() override { calls.push_back("secondary"); }
};

// Records the requests in order.
class FakeWindow : public shell::WindowPlatform {
public:
    // The last two numbers are the minimum size, the same 1020 by 660 that the start test expects
    // of `kMainWindowConfig`.
    std::optional<shell::WindowSizeConfig> config = shell::WindowSizeConfig{1260, 820, 1020, 660};
    std::optional<shell::PhysicalPoint> cursor;
    std::vector<shell::MonitorInfo> all;
    std::optional<shell::MonitorInfo> primary;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> outer;
    std::vector<std::string> log;

    std::optional<shell::WindowSizeConfig> main_window_config() override { return config; }
    std::optional<shell::PhysicalPoint> cursor_position() override { return cursor; }
    std::vector<shell::MonitorInfo> monitors() override { return all; }
    std::optional<shell::MonitorInfo> primary_monitor() override { return primary; }
    void set_min_inner_size_logical(double w, double h) override {
        // The cast drops the fraction, so 1020.0 by 660.0 is logged as "min 1020x660".
        log.push_back("min " + std::to_string(static_cast<int>(w)) + "x" +
                      std::to_string(static_cast<int>(h)));
    }
    void set_outer_position_physical(shell::PhysicalPoint p) override {
        log.push_back("pos " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    void set_inner_size_physical(std::uint32_t w, std::uint32_t h) override {
        log.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size_physical() override {
        return outer;
    }
};

}  // namespace mirvo::test
