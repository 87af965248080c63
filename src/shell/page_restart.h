#pragma once

// When the web process that draws the page ends (a crash, or the system's memory limit), the
// window loads its page again. A page that keeps bringing its process down would be reloaded
// forever: each end that follows the previous one within `kPageRestartQuiet` waits twice as
// long as the one before, and after `kPageRestartLimit` such reloads in a row the window stays
// as it is.

#include <chrono>
#include <optional>

namespace mirvo::shell {

inline constexpr int kPageRestartLimit = 5;
inline constexpr std::chrono::milliseconds kPageRestartQuiet{60'000};
/// The wait before the second reload of a series; the first one is at once.
inline constexpr std::chrono::milliseconds kPageRestartFirstPause{500};

class PageRestarts {
public:
    /// The web process ended at `now`: how long to wait before loading the page again, or
    /// nothing when the series is over its limit.
    std::optional<std::chrono::milliseconds> on_end(std::chrono::steady_clock::time_point now);

private:
    int series_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_end_;
};

}  // namespace mirvo::shell
