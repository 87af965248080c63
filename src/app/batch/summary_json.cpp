#include "app/batch/summary_json.h"

namespace mirvo::batch {

Json batch_summary_json(const BatchSummary& sum) {
    Json s = Json::object();
    s["total"] = sum.total;
    s["done"] = sum.done;
    s["failed"] = sum.failed;
    s["inBytes"] = sum.in_bytes;
    s["outBytes"] = sum.out_bytes;
    s["stopped"] = sum.stopped;
    s["ms"] = sum.ms;
    return s;
}

}  // namespace mirvo::batch
