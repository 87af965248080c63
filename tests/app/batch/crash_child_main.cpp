// Runs one overwrite-mode batch over the image files directly inside a folder. The crash test
// starts this program and kills it at random moments.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/batch/run.h"
#include "app/opts/presets.h"

// The exit code tells the parent how the run went: 0 when no item failed, 3 when some did, 1 when
// the batch returned an error, 2 for wrong arguments.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        // Skipping dot names keeps temporaries left by a killed run from being taken as photos.
        if (e.is_regular_file() && name.front() != '.')
            files.push_back(e.path());
    }
    // Directory order is unspecified; sorting gives each file the same id in every run over the
    // same names.
    std::sort(files.begin(), files.end());

    mirvo::batch::BatchJob job;
    std::uint32_t id = 0;
    for (const auto& f : files)
        job.items.push_back(mirvo::batch::ImageItem{f, root, id++});
    job.opts = mirvo::opts::default_opts();
    job.opts.resize.w = 24;
    job.opts.resize.h = 24;
    job.dest.mode = mirvo::batch::DestMode::Overwrite;
    job.threads = 2;
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    auto sum = mirvo::batch::run_batch(
        job, [](std::vector<mirvo::batch::ItemResult>&&, const mirvo::batch::BatchSummary&) {});
    if (!sum.has_value()) {
        std::fprintf(stderr, "%s\n", sum.error().wire().c_str());
        return 1;
    }
    return sum->failed == 0 ? 0 : 3;
}
