// Commands of the image list: adding, removing, picking and revealing images.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/batch/image_list.h"
#include "app/batch/inputs.h"
#include "app/batch/naming.h"
#include "app/commands/batch_job.h"
#include "app/commands/handlers.h"
#include "app/commands/source_cache.h"
#include "base/i18n.h"
#include "base/msg_keys.h"
#include "base/output_folders.h"
#include "base/settings.h"
#include "base/text.h"

namespace mirvo::commands {
namespace {
namespace fs = std::filesystem;

/// The whole answer of `img_pick` when a chosen path is not valid text. It is not a dictionary
/// key: the page shows it as it stands.
constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// The output subfolder name the settings hold under app.dest.sub; the default for any other
// shape. The destination mode is not looked at: the subfolder is skipped in every mode.
std::string settings_subfolder() {
    const std::optional<Json> dest = settings_app_get("dest");
    if (dest && dest->is_object()) {
        auto sub = dest->find("sub");
        if (sub != dest->end() && sub->is_string())
            return batch::subfolder_name(sub->get_ref<const std::string&>());
    }
    return std::string(kDefaultSubfolder);
}

// The path below `root`, by whole components; the whole path when root does not lead it.
fs::path below_root(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        // "/a/b/" ends in an empty component, which leads nothing.
        if (r->empty() && std::next(r) == root.end())
            break;
        if (p == path.end() || *r != *p)
            return path;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        rest /= *p;
    return rest;
}

Json item_json(const fs::path& path, const fs::path& root, std::uint32_t id,
               std::uint64_t size) {
    Json item = Json::object();
    item["id"] = id;
    item["name"] = path_to_utf8(path.filename());
    item["rel"] = path_to_utf8(below_root(root, path));
    item["path"] = path_to_utf8(path);
    item["size"] = size;
    return item;
}

Json added_item_json(const batch::InputFile& file, std::uint32_t id) {
    return item_json(file.path, file.root, id, file.size);
}

// The blocking part of `img_add`: walks the paths against a copy of the list's keys without
// holding the list, then merges what it found under the lock. A file that another add merged
// in the meantime is dropped without being counted.
Json add_worker(const std::vector<std::string>& paths) {
    const std::string sub = settings_subfolder();

    batch::SeenKeys seen = batch::image_list().with([](const batch::ImageListState& list) {
        batch::SeenKeys keys;
        keys.reserve(list.keys.size());
        for (const auto& k : list.keys)
            keys.insert(batch::input_key(k));
        return keys;
    });

    std::vector<fs::path> inputs(paths.begin(), paths.end());
    batch::CollectedInputs found = batch::collect_inputs(inputs, sub, std::nullopt, seen);
    seen = {};

    Json items = Json::array();
    batch::image_list().with([&](batch::ImageListState& list) {
        list.items.reserve(list.items.size() + found.files.size());
        for (auto& file : found.files) {
            if (!list.keys.insert(file.path).second)
                continue;
            const std::uint32_t id = ++list.next_id;
            items.push_back(added_item_json(file, id));
            list.items.push_back({std::move(file.path), std::move(file.root), id});
        }
    });
    return Json{{"items", std::move(items)}, {"other", found.skipped}};
}

// One row of the pick dialogs' table.
PickDialog pick_dialog_for(std::string_view kind, std::string window) {
    PickDialog d;
    d.window = std::move(window);
    if (kind == "logo") {
        d.choice = PickDialog::Choice::File;
        d.filter = opts::FileFilter{t(kImgPickLogo), {"png", "webp", "jpg", "jpeg"}};
    } else if (kind == "folder") {
        d.choice = PickDialog::Choice::Folders;
    } else if (kind == "dest") {
        d.choice = PickDialog::Choice::Folder;
    } else {
        d.choice = PickDialog::Choice::Files;
        d.filter = opts::FileFilter{t(kImgPickImages),
                                    std::vector<std::string>(batch::kImageExtensions.begin(),
                                                             batch::kImageExtensions.end())};
    }
    return d;
}

}  // namespace

Result<Answer> img_remove(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::vector<std::uint32_t> ids, args.ids("ids"));
    if (is_batch_running())
        return fail(kImgErrBusy);
    const std::set<std::uint32_t> gone(ids.begin(), ids.end());
    batch::image_list().with(
        [&](batch::ImageListState& list) { batch::remove_items_by_id(list, gone); });
    return Answer::null();
}

Result<Answer> img_clear(Context& /*ctx*/, const Args& /*args*/) {
    if (is_batch_running())
        return fail(kImgErrBusy);
    batch::image_list().with([](batch::ImageListState& list) {
        list.items.clear();
        list.keys.clear();
        list.output_paths.clear();
    });
    forget_finished_run();
    source_cache().clear();
    return Answer::null();
}

Result<Answer> img_add(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::vector<std::string> paths, args.texts("paths"));
    if (is_batch_running())
        return fail(kImgErrBusy);
    try {
        return Answer::of(add_worker(paths));
    } catch (...) {
        // No roll-back: whatever was merged before the failure stays in the list.
        return fail(kImgErrBroken);
    }
}

Result<Answer> img_state(Context& /*ctx*/, const Args& /*args*/) {
    // The run's record is read first: an image it names is then in the copied list, since the
    // list cannot change while a batch runs.
    Json run = batch_run_state();
    const std::vector<batch::ImageItem> items =
        batch::image_list().with([](const batch::ImageListState& list) { return list.items; });
    Json listed = Json::array();
    for (const auto& item : items) {
        std::error_code ec;
        const std::uint64_t size = fs::file_size(item.path, ec);
        listed.push_back(item_json(item.path, item.root, item.id, ec ? 0 : size));
    }
    return Answer::of(Json{{"items", std::move(listed)}, {"run", std::move(run)}});
}

Result<Answer> img_pick(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::string kind, args.text("kind"));
    // The dialog belongs to the caller's window, so a caller without one cannot have it.
    if (ctx.window.empty()) {
        return fail(kArgError,
                    "command img_pick: the calling web view is not the web view of a window");
    }
    std::vector<fs::path> chosen;
    try {
        chosen = ctx.host.pick(pick_dialog_for(kind, ctx.window));
    } catch (...) {
        return fail(kImgErrBroken);
    }
    Json paths = Json::array();
    for (const auto& p : chosen) {
        if (!is_valid_utf8(p.native()))
            return fail(kPathNotUtf8);
        paths.push_back(p.native());
    }
    return Answer::of(paths);
}

Result<Answer> img_reveal(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(std::optional<std::uint32_t> id, args.id_or_null("id"));
    std::optional<fs::path> out =
        batch::image_list().with([&](const batch::ImageListState& list) -> std::optional<fs::path> {
            if (id) {
                auto it = list.output_paths.find(*id);
                if (it != list.output_paths.end())
                    return it->second;
                return std::nullopt;
            }
            // The smallest id: the earliest-added image that has an output.
            if (list.output_paths.empty())
                return std::nullopt;
            return list.output_paths.begin()->second;
        });
    if (!out)
        return fail(kImgErrNotFound);
    MI_TRY(ctx.host.reveal_file(*out));
    return Answer::null();
}

}  // namespace mirvo::commands
