#include "app/batch/inputs.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/msg_keys.h"
#include "base/output_folders.h"
#include "base/text.h"

namespace mirvo::batch {
namespace fs = std::filesystem;

namespace {

bool has_image_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || !is_valid_utf8(ext))
        return false;
    std::string lower(ext);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), lower) !=
           kImageExtensions.end();
}

class Collector {
public:
    Collector(std::string_view subfolder_name, const std::optional<fs::path>& excluded,
              SeenKeys& seen, std::size_t limit)
        : excluded_(excluded), seen_(seen), limit_(limit) {
        // The folders the program writes itself; a walk never enters them, whatever the
        // user's own subfolder name is, so that earlier outputs and backups are not taken as
        // sources.
        skip_names_ = {to_lower_full(subfolder_name), std::string(kDefaultSubfolder),
                       std::string(kBackupFolder)};
    }

    void add_input(const fs::path& input) {
        if (input.empty())
            return;
        auto abs = absolute_lexical(input);
        if (!abs.has_value())
            return;
        std::error_code ec;
        const fs::file_status st = fs::status(*abs, ec);
        if (ec)
            return;
        if (fs::is_directory(st)) {
            // An output folder that is the start folder itself would feed each run's outputs
            // into the next run.
            if (!is_excluded(*abs))
                walk(*abs);
            return;
        }
        // Only regular files are offered: reading a FIFO or a device named like a photo would
        // block a worker forever or read without end.
        if (!fs::is_regular_file(st))
            return;
        fs::path root = abs->parent_path();
        if (root.empty())
            root = *abs;
        offer(*abs, root, [&] {
            std::error_code size_ec;
            const auto size = fs::file_size(*abs, size_ec);
            return size_ec ? std::optional<std::uint64_t>{} : std::optional<std::uint64_t>{size};
        });
    }

    CollectedInputs take() { return std::move(result_); }

private:
    struct Entry {
        std::string name;
        fs::file_type type = fs::file_type::unknown;
    };
    struct Frame {
        fs::path dir;
        std::vector<Entry> entries;
        std::size_t next = 0;
    };

    // Reads one folder's entries sorted by the bytes of their names; a folder that cannot be
    // read, or stops being readable half-way, gives what was read so far.
    static std::vector<Entry> list_sorted(const fs::path& dir) {
        std::vector<Entry> entries;
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::none, ec);
        if (ec)
            return entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            std::error_code type_ec;
            // symlink_status does not follow links, so a link is seen as a link.
            const fs::file_type type = it->symlink_status(type_ec).type();
            if (type_ec)
                continue;
            entries.push_back({it->path().filename().native(), type});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return entries;
    }

    bool skipped_folder(const std::string& name, const fs::path& path) const {
        const std::string lower = to_lower_full(lossy_utf8(name));
        if (std::find(skip_names_.begin(), skip_names_.end(), lower) != skip_names_.end()) {
            return true;
        }
        return is_excluded(path);
    }

    bool is_excluded(const fs::path& path) const {
        return excluded_.has_value() && path == *excluded_;
    }

    // Depth first with an explicit stack, so that a very deep tree cannot exhaust the thread's
    // stack; each folder's entries come right after the folder itself.
    void walk(const fs::path& start) {
        std::vector<Frame> stack;
        stack.push_back({start, list_sorted(start), 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next >= top.entries.size()) {
                stack.pop_back();
                continue;
            }
            const Entry& entry = top.entries[top.next++];
            fs::path path = top.dir / entry.name;
            if (entry.type == fs::file_type::directory) {
                if (skipped_folder(entry.name, path))
                    continue;
                auto entries = list_sorted(path);
                stack.push_back({std::move(path), std::move(entries), 0});
                continue;
            }
            if (entry.type != fs::file_type::regular)
                continue;
            offer(path, start, [&] {
                std::error_code ec;
                const auto size = fs::file_size(path, ec);
                return ec ? std::optional<std::uint64_t>{} : std::optional<std::uint64_t>{size};
            });
        }
    }

    template <class SizeFn>
    void offer(const fs::path& path, const fs::path& root, SizeFn&& size_of) {
        if (result_.files.size() >= limit_) {
            ++result_.skipped;
            return;
        }
        if (!has_image_extension(path.filename().native())) {
            ++result_.skipped;
            return;
        }
        std::string key = input_key(path);
        if (seen_.count(key) != 0)
            return;
        // The size is read only for files that are taken; a file that vanished in between is
        // left out like any other unreadable entry.
        const std::optional<std::uint64_t> size = size_of();
        if (!size)
            return;
        seen_.insert(std::move(key));
        result_.files.push_back({path, root, *size});
    }

    std::vector<std::string> skip_names_;
    const std::optional<fs::path>& excluded_;
    SeenKeys& seen_;
    std::size_t limit_;
    CollectedInputs result_;
};

}  // namespace

std::string input_key(const fs::path& p) {
    return p.native();
}

Result<fs::path> absolute_lexical(const fs::path& p) {
    if (p.empty())
        return fail(kImgErrIo, "cannot make an empty path absolute");
    fs::path abs = p;
    if (p.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec)
            return fail(map_io_error(ec));
        abs = cwd / p;
    }
    std::string text = abs.lexically_normal().native();
    // "/a/b/" and "/a/b" name one folder but compare unequal as paths; the output folder must
    // match the walk's spelling, so the trailing separator goes (the root "/" stays).
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(std::move(text));
}

CollectedInputs collect_inputs(const std::vector<fs::path>& inputs, std::string_view subfolder_name,
                               const std::optional<fs::path>& excluded, SeenKeys& seen,
                               std::size_t limit) {
    Collector collector(subfolder_name, excluded, seen, limit);
    for (const auto& input : inputs)
        collector.add_input(input);
    return collector.take();
}

}  // namespace mirvo::batch
