#pragma once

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

}  // namespace mirvo
