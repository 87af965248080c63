#pragma once

#include "app/batch/job.h"
#include "base/json.h"

namespace mirvo::batch {

/// The summary as a JSON object with its seven members in byte order of their names: "done",
/// "failed", "inBytes", "ms", "outBytes", "stopped", "total". The window's events and the
/// command line's summary line both write it.
Json batch_summary_json(const BatchSummary& sum);

}  // namespace mirvo::batch
