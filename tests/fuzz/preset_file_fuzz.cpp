// Feeds arbitrary bytes to the preset-file reader. A file that is read must write back to a
// file that reads as the same options, under its name cleaned once more (a name cut at 80
// code points may end in white space, which the next read trims).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/opts/preset_file.h"
#include "app/opts/preset_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirvo;
    if (size > opts::kMaxPresetFileBytes)
        return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = opts::read_preset_bytes(bytes);
    if (!read.has_value())
        return 0;
    std::string written =
        opts::preset_file_text(opts::PresetFile{.name = read->name, .opts = read->opts});
    auto again = opts::read_preset_bytes(written);
    auto recleaned = opts::clean_preset_name(read->name);
    if (!again.has_value() || !recleaned.has_value() || again->name != *recleaned ||
        !(again->opts == read->opts)) {
        std::abort();
    }
    return 0;
}
