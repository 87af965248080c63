// Feeds arbitrary text to the options reader, both straight and through a generic value. A
// record that is read and passes the options check must survive its text writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/opts/opts_json.h"
#include "app/opts/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvo;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto strict = opts::read_opts_text(text);
    if (strict.has_value()) {
        (void)opts::opts_to_json(*strict);
        std::string written = opts::opts_to_text(*strict);
        if (opts::validate_opts(*strict).has_value()) {
            auto again = opts::read_opts_text(written);
            if (!again.has_value() || !(*again == *strict))
                std::abort();
        }
    }

    if (opts::json_nesting_within(text, opts::kMaxJsonNesting)) {
        auto generic = parse_json(text, "fuzz");
        if (generic.has_value())
            (void)opts::read_opts(*generic);
    }
    return 0;
}
