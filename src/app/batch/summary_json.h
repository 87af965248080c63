#pragma once

#include <string_view>

#include "app/batch/job.h"
#include "base/json.h"

namespace mirvo::batch {

/// The summary as a JSON object with its seven members in byte order of their names: "done",
/// "failed", "inBytes", "ms", "outBytes", "stopped", "total". The window's events and the
/// command line's summary line both write it.
Json batch_summary_json(const BatchSummary& sum);

/// Whom an image's result is written for.
enum class ResultReader : bool {
    Page,         ///< The window's events and run state.
    CommandLine,  ///< The command line's --json lines.
};

/// One image's result as a JSON object, its members in byte order of their names. For the page:
/// "err" (the message key with its arguments, "" when ok), "h", "id", "inBytes", "ok", "out",
/// "outBytes", "quality", "w". For the command line: "error" (the message in the current
/// language, null when ok), "height", "in" (the source, `in`), "inBytes", "ok", "out",
/// "outBytes", "quality", "width".
Json item_result_json(const ItemResult& r, ResultReader reader, std::string_view in = {});

}  // namespace mirvo::batch
