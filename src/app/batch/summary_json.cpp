/*
 * Builds the JSON for a batch's summary and for single image results, one function serving two
 * readers whose member names partly differ.
 */
#include "app/batch/summary_json.h"

#include <string>

#include "base/i18n.h"

namespace mirvo::batch {

Json batch_summary_json(const BatchSummary& sum) {
    return Json{{"done", sum.done},  {"failed", sum.failed},      {"inBytes", sum.in_bytes},
                {"ms", sum.ms},      {"outBytes", sum.out_bytes}, {"stopped", sum.stopped},
                {"total", sum.total}};
}

Json item_result_json(const ItemResult& r, ResultReader reader, std::string_view in) {
    const bool page = reader == ResultReader::Page;
    Json item = Json::object();
    item["ok"] = r.ok;
    item["out"] = r.out;
    item["inBytes"] = r.in_bytes;
    item["outBytes"] = r.out_bytes;
    item["quality"] = r.quality;
    item[page ? "w" : "width"] = r.w;
    item[page ? "h" : "height"] = r.h;
    if (page) {
        item["id"] = r.id;
        // The page gets the wire form untranslated; the command line gets text translated during
        // this call, so the language must be set before it.
        item["err"] = r.err.wire();
    } else {
        item["in"] = std::string(in);
        item["error"] = r.ok ? Json(nullptr) : Json(translate_message(r.err.wire()));
    }
    return item;
}

}  // namespace mirvo::batch
