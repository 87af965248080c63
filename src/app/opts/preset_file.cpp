#include "app/opts/preset_file.h"

#include <array>
#include <cerrno>
#include <optional>

#include <sys/stat.h>

#include "app/opts/opts_json.h"
#include "app/opts/preset_store.h"
#include "app/opts/validate.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::opts {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 5> kFileKeys = {"app", "kind", "version", "name", "opts"};

Unexpected not_a_preset_file() {
    return fail(kImgErrPresetFile);
}

// The five members in declaration order, or nothing when the shape is wrong.
std::optional<std::array<const OrderedJson*, 5>> members_of(const OrderedJson& doc) {
    std::array<const OrderedJson*, 5> m{};
    if (doc.is_array()) {
        if (doc.size() != m.size())
            return std::nullopt;
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = &doc[i];
        return m;
    }
    if (!doc.is_object())
        return std::nullopt;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        std::size_t index = m.size();
        for (std::size_t i = 0; i < kFileKeys.size(); ++i) {
            if (kFileKeys[i] == it.key())
                index = i;
        }
        if (index == m.size())
            return std::nullopt;
        m[index] = &it.value();
    }
    for (const auto* p : m) {
        if (p == nullptr)
            return std::nullopt;
    }
    return m;
}

Result<std::string> read_capped(const std::filesystem::path& path) {
    // A path that cannot be looked up is named by the system's own text: the user typed it.
    // A NUL byte would silently name a shorter path.
    struct stat st {};
    if (path.native().find('\0') != std::string::npos)
        return fail(os_error(EINVAL));
    if (::stat(path.c_str(), &st) != 0)
        return fail(os_error(errno));
    // A FIFO or a device reports no useful size and may never end: only regular files are read,
    // and never more than one byte past the cap, whatever the size the status claimed. A file
    // that is there but cannot be read is not a preset file.
    auto bytes = read_file_capped(path, kMaxPresetFileBytes);
    if (!bytes.has_value() || bytes->size() > kMaxPresetFileBytes)
        return not_a_preset_file();
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

bool is_usable_logo_path(std::string_view path) {
    if (path.size() < 2 || path[0] != '/' || path[1] == '/')
        return false;
    if (path.find('\0') != std::string_view::npos)
        return false;
    struct stat st {};
    std::string owned(path);
    return ::stat(owned.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<ImportedPreset> read_preset_bytes(std::string_view bytes) {
    if (!is_valid_utf8(bytes))
        return not_a_preset_file();
    while (bytes.starts_with(kBom))
        bytes.remove_prefix(kBom.size());
    if (!json_nesting_within(bytes, kMaxJsonNesting))
        return not_a_preset_file();
    auto doc = parse_json_strict(bytes, kImgErrPresetFile);
    if (!doc.has_value())
        return not_a_preset_file();
    auto m = members_of(*doc);
    if (!m)
        return not_a_preset_file();
    const auto& [app, kind, version, name, opts_value] = *m;
    if (!app->is_string() || !kind->is_string() || !name->is_string())
        return not_a_preset_file();
    if (!version->is_number_integer())
        return not_a_preset_file();
    std::uint64_t v = 0;
    if (version->is_number_unsigned()) {
        v = version->get<std::uint64_t>();
    } else if (version->get<std::int64_t>() == 0) {
        v = 0;  // "-0" is read as a signed zero.
    } else {
        return not_a_preset_file();
    }
    if (v > UINT32_MAX)
        return not_a_preset_file();
    auto opts = read_opts(*opts_value);
    if (!opts.has_value())
        return not_a_preset_file();

    if (app->get_ref<const std::string&>() != "mirvo-image" ||
        kind->get_ref<const std::string&>() != "preset") {
        return not_a_preset_file();
    }
    if (v != 1)
        return fail(kImgErrPresetVersion, std::to_string(v));
    MI_TRY(validate_opts(*opts));
    MI_ASSIGN_OR_RETURN(std::string clean, clean_preset_name(name->get_ref<const std::string&>()));

    ImportedPreset out{std::move(clean), std::move(opts).value(), false};
    Logo& logo = out.opts.logo;
    if (!logo.path.empty() && !is_usable_logo_path(logo.path)) {
        logo.path.clear();
        out.logo_dropped = true;
        if (logo.kind == LogoKind::Image)
            logo.on = false;
    }
    return out;
}

Result<ImportedPreset> read_preset_file(const std::filesystem::path& path) {
    MI_ASSIGN_OR_RETURN(std::string bytes, read_capped(path));
    return read_preset_bytes(bytes);
}

std::string preset_file_text(const PresetFile& file) {
    OrderedJson j = OrderedJson::object();
    j["app"] = file.app;
    j["kind"] = file.kind;
    j["version"] = file.version;
    j["name"] = file.name;
    j["opts"] = opts_to_ordered_json(file.opts);
    return dump_pretty(j);
}

}  // namespace mirvo::opts
