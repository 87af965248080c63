/*
 * Implements removal by id, lookup and reset for the image list; the ImageList methods take the
 * lock themselves.
 */
#include "app/batch/image_list.h"

#include <algorithm>

namespace mirvo::batch {

void remove_items_by_id(ImageListState& list, const std::set<std::uint32_t>& ids) {
    if (ids.empty())
        return;
    // Keys are erased inside the test because each path is still intact there; once remove_if
    // returns, the items past `gone` may have been moved from.
    auto gone = std::remove_if(list.items.begin(), list.items.end(), [&](const ImageItem& item) {
        if (ids.count(item.id) == 0)
            return false;
        list.keys.erase(item.path);
        return true;
    });
    list.items.erase(gone, list.items.end());
}

std::optional<ImageItem> ImageList::find(std::uint32_t id) {
    std::lock_guard lock(mu_);
    for (const auto& item : state_.items) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

void ImageList::reset_for_testing() {
    std::lock_guard lock(mu_);
    state_ = ImageListState{};
}

ImageList& image_list() {
    static ImageList& list = *new ImageList();
    return list;
}

}  // namespace mirvo::batch
