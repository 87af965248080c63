#include "shell/single_instance.h"

#include "base/msg_keys.h"

namespace mirvo::shell {

struct InstanceServer::State {};

InstanceServer::InstanceServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceServer::~InstanceServer() = default;

void InstanceServer::start(std::function<void()> /*on_second_launch*/) {}

int InstanceServer::launches_seen() const {
    return 0;
}

std::filesystem::path instance_folder() {
    return {};
}

Result<void> prepare_private_folder(const std::filesystem::path& /*folder*/) {
    return fail(kImgErrIo, "not available yet");
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& /*folder*/,
                                     std::span<const std::string> /*args*/) {
    return fail(kImgErrIo, "not available yet");
}

}  // namespace mirvo::shell
