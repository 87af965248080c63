// Commands of the image list: adding, removing, picking and revealing images.
#include "app/commands/handlers.h"
#include "base/msg_keys.h"

namespace mirvo::commands {

Result<Answer> img_remove(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_clear(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_add(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_pick(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_reveal(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}

}  // namespace mirvo::commands
