#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::opts {

/// A file-type filter of a file dialog.
struct FileFilter {
    std::string name;                     ///< Display name ("Mirvo Image").
    std::vector<std::string> extensions;  ///< Without dots; the first one is the default.
};

/// The desktop's file dialogs, owned by the calling window and modal to it. The window layer
/// implements it; tests answer with a path or nothing.
class FileDialogPlatform {
public:
    virtual ~FileDialogPlatform() = default;

    /// Lets the user choose one existing file. Nothing when cancelled or not shown.
    virtual std::optional<std::string> pick_open(const FileFilter& filter) = 0;

    /// Lets the user choose where to save, proposing `proposed_name`; asks before replacing an
    /// existing file. A name typed without extension gets the filter's first one appended.
    /// Nothing when cancelled or not shown.
    virtual std::optional<std::string> pick_save(const FileFilter& filter,
                                                 std::string_view proposed_name) = 0;
};

/// The only filter of the preset file dialogs: "Mirvo Image", extension "mirvoimage".
inline FileFilter preset_file_filter() {
    return FileFilter{"Mirvo Image", {"mirvoimage"}};
}

}  // namespace mirvo::opts
