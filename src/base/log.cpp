#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include "base/data_dir.h"
#include "base/file_io.h"

namespace mirvo {
namespace {

// A file above this size is moved to app.log.1 before the next line; exactly 1 MiB stays.
constexpr long long kRotateAbove = 1024LL * 1024LL;

std::mutex& log_lock() {
    static std::mutex mu;
    return mu;
}

std::chrono::steady_clock::time_point start_instant() {
    static std::once_flag once;
    static std::chrono::steady_clock::time_point start;
    std::call_once(once, [] { start = std::chrono::steady_clock::now(); });
    return start;
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr)
        return "0000-00-00 00:00:00";
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(buf, n);
}

}  // namespace

std::string format_log_line(std::string_view level, std::string_view message) {
    std::string line = local_time_text();
    line.reserve(line.size() + level.size() + message.size() + 5);
    line += " [";
    line += level;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

std::string timing_message(std::chrono::nanoseconds elapsed, std::string_view message) {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 0)
        ms = 0;
    std::string out = "[+";
    out += std::to_string(ms);
    out += "ms] ";
    out += message;
    return out;
}

void write_log(std::string_view level, std::string_view message) {
    try {
        std::lock_guard lock(log_lock());
        const std::string folder = data_path("logs").string();
        const std::string file = folder + "/app.log";
        const std::string rotated = folder + "/app.log.1";
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && static_cast<long long>(st.st_size) > kRotateAbove) {
            (void)std::rename(file.c_str(), rotated.c_str());
        }
        // A line that cannot be written is given up silently.
        (void)append_to_file(file, format_log_line(level, message));
    } catch (...) {
        // Logging never fails towards the caller; a line that cannot be built is lost.
    }
}

void log_timing(std::string_view message) {
    try {
        // The clock is read before the start instant is fetched, so a line racing the first
        // reading of the start instant shows 0 ms rather than a negative time.
        auto now = std::chrono::steady_clock::now();
        auto start = start_instant();
        write_log(kLogTiming, timing_message(now - start, message));
    } catch (...) {
    }
}

void mark_start_instant() {
    (void)start_instant();
}

}  // namespace mirvo
