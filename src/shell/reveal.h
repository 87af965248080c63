#pragma once

// The main window's reveal: hidden until the page is drawn and fills the window (or a
// fallback delay has passed), never while the start is hidden; and the one way every part of
// the program brings the window forward.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace mirvo::shell {

/// Rounds of the fit wait, the pause after a round without a fit, the pause after the round
/// that fits, the tolerance in pixels on each side, and the fallback delay.
inline constexpr int kFitRounds = 75;
inline constexpr std::chrono::milliseconds kFitPause{20};
inline constexpr std::chrono::milliseconds kFitSettle{40};
inline constexpr int kFitTolerance = 2;
inline constexpr std::chrono::seconds kFallbackDelay{4};
/// The "LOI" line written when the content never fits.
inline constexpr std::string_view kFitTimeoutText =
    "cua so: noi dung chua khop co sau 1,5 giay, van hien";

struct PixelSize {
    int width = 0;
    int height = 0;
};

/// One look at the main window: its client size and the size of each web view inside it.
struct FitSample {
    PixelSize client;
    std::vector<PixelSize> content;
};

/// What the reveal needs of the desktop shell. Any method may be called from any thread; the
/// GTK side carries window requests out on the main thread.
class RevealPlatform {
public:
    virtual ~RevealPlatform() = default;

    /// Whether the window "main" exists.
    virtual bool main_window_exists() = 0;
    /// Sends the main window three requests in this order: unminimize, show, focus.
    /// Failures are ignored.
    virtual void present_main_window() = 0;
    /// Measures the main window, or nothing when it has no native window to measure (the
    /// wait then shows the window without waiting).
    virtual std::optional<FitSample> sample_fit() = 0;
    /// Sleeps on the calling thread.
    virtual void sleep_for(std::chrono::milliseconds pause) = 0;
    /// Creates the configured windows that are not created at start. The configuration has
    /// none, so the default does nothing.
    virtual void create_secondary_windows() {}
};

/// The content fits when the client width is above 0 and some web view differs from the
/// client size by at most `kFitTolerance` pixels in width and in height.
bool content_fits(const FitSample& sample);

/// `hidden_start`: set once by the set-up step; while true neither the fit wait nor the
/// fallback shows the window.
void set_hidden_start(bool hidden);
bool hidden_start();
/// Whether the main window has been shown once; never cleared.
bool main_shown();

/// Brings the main window forward: without the window nothing happens; otherwise marks it
/// shown and presents it.
void show_main_window(RevealPlatform& platform);

/// The body of the thread that `ui_ready` starts: unless the start is hidden or the window was
/// shown already, samples up to `kFitRounds` times (`kFitPause` apart) until the content fits,
/// pauses `kFitSettle` after the fit or logs `kFitTimeoutText` at "LOI" after the last round,
/// and then shows the window unless it was shown meanwhile. In every case it then starts the
/// secondary windows once per process.
void wait_content_fit(RevealPlatform& platform);

/// The body of the fallback that the set-up step starts: sleeps `kFallbackDelay`, shows the
/// window when `hidden` is false and it was not shown yet, then starts the secondary windows
/// once per process.
void reveal_fallback(RevealPlatform& platform, bool hidden);

/// Calls `create_secondary_windows` the first time only.
void spawn_secondary_windows_once(RevealPlatform& platform);

/// Clears the three flags. Tests only.
void reset_reveal_for_testing();

}  // namespace mirvo::shell
