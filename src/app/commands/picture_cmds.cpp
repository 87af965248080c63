// Commands that make pictures for the page: previews, thumbnails and the source view.
#include "app/commands/handlers.h"
#include "base/msg_keys.h"

namespace mirvo::commands {

Result<Answer> img_preview(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_thumb(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_original(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}

}  // namespace mirvo::commands
