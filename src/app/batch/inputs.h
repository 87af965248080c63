#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"

namespace mirvo::batch {

/// The extensions of the files taken as images (compared ignoring ASCII case); the image pick
/// dialog offers the same ones.
inline constexpr std::array<std::string_view, 12> kImageExtensions = {
    "jpg", "jpeg", "jfif", "png", "webp", "gif", "bmp", "tif", "tiff", "heic", "heif", "hif"};

/// Most files one call of collect_inputs takes.
inline constexpr std::size_t kInputLimit = 50000;

/// One image file found among the user's inputs.
struct InputFile {
    std::filesystem::path path;  ///< Absolute path of the file.
    std::filesystem::path
        root;                ///< The folder it was found under, or its parent if given directly.
    std::uint64_t size = 0;  ///< Size in bytes when it was found.
};

/// The files found, in walk order, and the count of files offered but not taken.
struct CollectedInputs {
    std::vector<InputFile> files;
    std::uint64_t skipped = 0;
};

/// The keys of paths already taken, owned by the caller so that several calls share them.
using SeenKeys = std::unordered_set<std::string>;

/// The de-duplication key of a path: its exact bytes, since Linux names are case-sensitive.
std::string input_key(const std::filesystem::path& p);

/// The path made absolute against the current directory, "." and ".." resolved as text, links
/// not resolved and no trailing separator; an empty path or an unreadable current directory fails.
Result<std::filesystem::path> absolute_lexical(const std::filesystem::path& p);

/// Turns files and folders into one flat, de-duplicated list of image files. Folders are walked
/// depth first in byte order of names; links are not followed inside them; the program's own
/// output and backup folders are not entered below a start folder, and `excluded` (an absolute
/// path compared component by component) is never walked, not even as a start folder. Never
/// fails.
CollectedInputs collect_inputs(const std::vector<std::filesystem::path>& inputs,
                               std::string_view subfolder_name,
                               const std::optional<std::filesystem::path>& excluded, SeenKeys& seen,
                               std::size_t limit = kInputLimit);

}  // namespace mirvo::batch
