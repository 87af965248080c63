#include "app/batch/image_list.h"

namespace mirvo::batch {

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
