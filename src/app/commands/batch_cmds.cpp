// Commands that start, stop and end batches.
#include "app/commands/handlers.h"
#include "base/msg_keys.h"

namespace mirvo::commands {

Result<Answer> img_stop(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_run(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}
Result<Answer> img_quit(Context& /*ctx*/, const Args& /*args*/) {
    return fail(kImgErrBroken);
}

}  // namespace mirvo::commands
