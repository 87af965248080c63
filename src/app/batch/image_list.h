#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/batch/job.h"

namespace mirvo::batch {

/// The window's list of source images: one per process, behind one lock, never stored. Items and
/// their path keys change together; `output_paths` outlives the items it names.
struct ImageListState {
    std::vector<ImageItem> items;  ///< In the order they were added.
    /// The exact path of every item (paths are told apart byte for byte, never by letter case).
    std::set<std::filesystem::path> keys;
    /// Output file of each image's latest successful processing.
    std::map<std::uint32_t, std::filesystem::path> output_paths;
    /// The last id handed out; ids are unique for the whole life of the process.
    std::uint32_t next_id = 0;
};

/// Drops the items whose id is in `ids` together with their keys, keeping the order of the
/// others, so a removed file can be added again under a new id. Ids that match no item change
/// nothing; `output_paths` and next_id stay. The caller holds the list's lock.
void remove_items_by_id(ImageListState& list, const std::set<std::uint32_t>& ids);

/// The process-wide list and its lock. Never destroyed: tasks may still use it at exit.
class ImageList {
public:
    /// Runs `fn` with the state under the lock; keep it short (no disk, no events).
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lock(mu_);
        return fn(state_);
    }

    /// A copy of the item with this id, if it is in the list.
    std::optional<ImageItem> find(std::uint32_t id);

    /// Empties the list for the next test; ids start from 0 again. Tests only.
    void reset_for_testing();

private:
    std::mutex mu_;
    ImageListState state_;
};

ImageList& image_list();

}  // namespace mirvo::batch
