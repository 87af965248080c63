#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirvo {

inline constexpr std::string_view kLogInfo = "INFO";
inline constexpr std::string_view kLogError = "LOI";
inline constexpr std::string_view kLogTiming = "DO";

/// Appends one line "<local time> [<level>] <message>" to logs/app.log in the data folder,
/// rotating to app.log.1 above 1 MiB. Never fails towards the caller.
void write_log(std::string_view level, std::string_view message);

/// Writes a timing line (level "DO") measured from the start instant.
void log_timing(std::string_view message);

/// Takes the start instant that timing lines measure from.
void mark_start_instant();

/// One whole log line for the level and message, local time first, ending in a line feed.
std::string format_log_line(std::string_view level, std::string_view message);

/// The timing message "[+<ms>ms] <message>"; a negative elapsed time reads as 0 ms.
std::string timing_message(std::chrono::nanoseconds elapsed, std::string_view message);

}  // namespace mirvo
