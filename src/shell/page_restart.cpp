#include "shell/page_restart.h"

namespace mirvo::shell {

std::optional<std::chrono::milliseconds> PageRestarts::on_end(
    std::chrono::steady_clock::time_point now) {
    if (last_end_ && now - *last_end_ >= kPageRestartQuiet)
        series_ = 0;
    last_end_ = now;
    if (series_ >= kPageRestartLimit)
        return std::nullopt;
    ++series_;
    if (series_ == 1)
        return std::chrono::milliseconds(0);
    return kPageRestartFirstPause * (1 << (series_ - 2));
}

}  // namespace mirvo::shell
