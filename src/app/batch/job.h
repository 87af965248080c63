#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::batch {

/// One source image of a batch: its file, the folder it was added from, and its id.
struct ImageItem {
    std::filesystem::path path;
    std::filesystem::path root;  ///< The folder the user added, or the file's own folder.
    std::uint32_t id = 0;
    bool operator==(const ImageItem&) const = default;
};

/// Where the outputs of a batch go.
enum class DestMode : std::uint8_t { Sub = 0, Folder = 1, Overwrite = 2 };

/// The destination of a batch: a subfolder beside each root, another folder, or the sources
/// themselves after a verified backup.
struct Dest {
    DestMode mode = DestMode::Sub;
    std::string sub;     ///< Name of the output subfolder (mode Sub).
    std::string folder;  ///< The output folder, absolute (mode Folder).
    bool operator==(const Dest&) const = default;
};

/// The input of one batch run. The driver only reads it.
struct BatchJob {
    std::vector<ImageItem> items;
    opts::Opts opts;
    Dest dest;
    std::uint64_t threads = 0;  ///< 0 lets the driver choose the number of workers.
    /// The cancel flag; may be null when nothing can stop the run.
    std::shared_ptr<std::atomic<bool>> cancel;
};

/// The outcome of one image. A cancelled image yields none.
struct ItemResult {
    std::uint32_t id = 0;
    bool ok = false;
    Error err;                       ///< Why it failed; an empty key when ok. Turned into its
                                     ///< wire text only where a line or an event is written.
    std::string out;                 ///< The output path as UTF-8 text (lossy); empty on failure.
    std::filesystem::path out_path;  ///< The output path's exact bytes; empty on failure.
    std::uint64_t in_bytes = 0;      ///< Bytes read from the source; 0 on failure.
    std::uint64_t out_bytes = 0;     ///< Bytes of the encoded output; 0 on failure.
    std::uint32_t w = 0;             ///< Output width; 0 on failure.
    std::uint32_t h = 0;             ///< Output height; 0 on failure.
    std::uint8_t quality = 0;        ///< Encoder quality used; 0 on failure.
};

/// The running and final summary of a run.
struct BatchSummary {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t in_bytes = 0;   ///< Summed source sizes of the successful images.
    std::uint64_t out_bytes = 0;  ///< Summed output sizes of the successful images.
    std::uint64_t ms = 0;         ///< Milliseconds since the run started.
    bool stopped = false;         ///< Stopped before every image got a result (final only).
    bool operator==(const BatchSummary&) const = default;
};

}  // namespace mirvo::batch
