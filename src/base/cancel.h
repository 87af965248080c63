#pragma once

#include <functional>

namespace mirvo {

/// The caller's cancellation predicate: true once the work is to stop (a batch's stop flag or a
/// newer preview request). Long operations ask it at their check points.
using IsCancelled = std::function<bool()>;

/// A predicate that never cancels.
inline IsCancelled never_cancelled() {
    return [] { return false; };
}

}  // namespace mirvo
