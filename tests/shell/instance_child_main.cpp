// A second process for the single-instance tests.
//
//   shell_instance_child <folder> second   claims the instance; exits 0 when it handed over
//                                          to a running one, 3 when it became the first, 4 on
//                                          an error
//   shell_instance_child <folder> first    claims as the first, prints "ready", waits up to
//                                          10 s for one later launch; exits 0 when it saw one
//   shell_instance_child - guard           runs the window mode's guard (folder and test switch
//                                          from the environment); exits 6 when it goes on as
//                                          the first or without a guard

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_info.h"
#include "shell/single_instance.h"
#include "shell/start.h"

int main(int argc, char** argv) {
    using mirvo::shell::InstanceClaim;
    if (argc != 3)
        return 2;
    const std::string mode = argv[2];
    const std::vector<std::string> args{argv[0], "--hidden"};
    if (mode == "guard") {
        const std::string sw(mirvo::shell::kTestSwitch);
        auto server = mirvo::shell::guard_single_instance(args, std::getenv(sw.c_str()));
        std::printf("%s\n", server ? "first" : "unguarded");
        return 6;
    }
    auto claim = mirvo::shell::claim_instance(argv[1], args);
    if (!claim.has_value()) {
        std::printf("error %s\n", claim.error().wire().c_str());
        return 4;
    }
    if (mode == "second")
        return claim->role == InstanceClaim::Role::Second ? 0 : 3;
    if (claim->role != InstanceClaim::Role::First)
        return 3;
    std::mutex mu;
    std::condition_variable cv;
    bool seen = false;
    claim->server->start([&] {
        std::lock_guard lock(mu);
        seen = true;
        cv.notify_all();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen; });
    return seen ? 0 : 5;
}
