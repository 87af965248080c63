/*
 * Measures a callback's memory peak on Linux through /proc: lower the kernel's peak mark, read the
 * present size, run the work, then read the peak.
 */
#include "peak_memory.h"

#include <fstream>
#include <string>

namespace mirvo::testkit {

namespace {

// A "Vm...:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") != 0)
            continue;
        try {
            // stoull skips the padding and stops at " kB", so 1234 becomes 1263616 bytes.
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> peak_memory_rise(const std::function<void()>& work) {
    bool lowered = false;
    {
        // "5" lowers the peak resident size (VmHWM) to the present one.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        // Without the flush a refused write would not show in the stream state yet.
        reset.flush();
        lowered = static_cast<bool>(reset);
    }
    const std::optional<std::uint64_t> before = status_bytes("VmRSS");
    work();
    const std::optional<std::uint64_t> peak = status_bytes("VmHWM");
    if (!lowered || !before || !peak)
        return std::nullopt;
    // The values are unsigned, so a plain subtraction would wrap if the peak were lower.
    return *peak > *before ? *peak - *before : 0;
}

}  // namespace mirvo::testkit
