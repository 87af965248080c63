#include "shell/reveal.h"

#include <atomic>
#include <cstdlib>

#include "base/log.h"

namespace mirvo::shell {
namespace {

std::atomic<bool> g_hidden_start{false};
std::atomic<bool> g_main_shown{false};
std::atomic<bool> g_secondary_started{false};

bool within_tolerance(int a, int b) {
    return std::abs(a - b) <= kFitTolerance;
}

}  // namespace

bool content_fits(const FitSample& sample) {
    if (sample.client.width <= 0)
        return false;
    for (const PixelSize& c : sample.content) {
        if (within_tolerance(c.width, sample.client.width) &&
            within_tolerance(c.height, sample.client.height))
            return true;
    }
    return false;
}

void set_hidden_start(bool hidden) {
    g_hidden_start.store(hidden);
}

bool hidden_start() {
    return g_hidden_start.load();
}

bool main_shown() {
    return g_main_shown.load();
}

void show_main_window(RevealPlatform& platform) {
    if (!platform.main_window_exists())
        return;
    g_main_shown.store(true);
    platform.present_main_window();
}

void wait_content_fit(RevealPlatform& platform) {
    if (!g_hidden_start.load() && !g_main_shown.load() && platform.main_window_exists()) {
        for (int round = 0; round < kFitRounds; ++round) {
            auto sample = platform.sample_fit();
            if (!sample)
                break;  // no native window to measure: show at once
            if (content_fits(*sample)) {
                platform.sleep_for(kFitSettle);
                break;
            }
            platform.sleep_for(kFitPause);
            if (round + 1 == kFitRounds)
                write_log(kLogError, kFitTimeoutText);
        }
        if (!g_main_shown.load())
            show_main_window(platform);
    }
    spawn_secondary_windows_once(platform);
}

void reveal_fallback(RevealPlatform& platform, bool hidden) {
    platform.sleep_for(kFallbackDelay);
    if (!hidden && !g_main_shown.load())
        show_main_window(platform);
    spawn_secondary_windows_once(platform);
}

void spawn_secondary_windows_once(RevealPlatform& platform) {
    if (g_secondary_started.exchange(true))
        return;
    platform.create_secondary_windows();
}

void reset_reveal_for_testing() {
    g_hidden_start.store(false);
    g_main_shown.store(false);
    g_secondary_started.store(false);
}

}  // namespace mirvo::shell
