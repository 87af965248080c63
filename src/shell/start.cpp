/*
 * Turns process arguments and a test switch into start decisions, words the start-up errors and
 * ends the process. `guard_single_instance` ties these together: it either returns the listener,
 * returns null, or leaves through `end_process` or `fail_start`.
 */
#include "shell/start.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::shell {

// A negative `argc` gives an empty list; a null entry becomes an empty string, so later arguments
// keep their positions.
std::vector<std::string> process_arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(std::max(argc, 0)));
    for (int i = 0; i < argc; ++i)
        args.push_back(lossy_utf8(argv[i] != nullptr ? std::string_view(argv[i]) : ""));
    return args;
}

bool hidden_start_requested(std::span<const std::string> argv_with_program) {
    return std::ranges::any_of(argv_with_program,
                               [](const std::string& a) { return a == kHiddenArg; });
}

bool single_instance_wanted(const char* test_switch) {
    // Unset, "", "0" and "10" all keep the guard on.
    return test_switch == nullptr || std::strcmp(test_switch, "1") != 0;
}

std::string thread_failure_message(int err) {
    return std::string(kThreadFailText) + ": " + std::strerror(err);
}

std::string build_failure_message(std::string_view why) {
    return std::string(kBuildFailText) + ": " + std::string(why);
}

std::string setup_failure_message(const Error& error) {
    // With the arguments "a" and "b" the result ends in "a: b".
    std::string out(kSetupFailPrefix);
    if (error.args.empty())
        return out + error.key;
    for (std::size_t i = 0; i < error.args.size(); ++i) {
        if (i > 0)
            out += ": ";
        out += error.args[i];
    }
    return out;
}

std::unique_ptr<InstanceServer> guard_single_instance(std::span<const std::string> args,
                                                      const char* test_switch) {
    if (!single_instance_wanted(test_switch))
        return nullptr;
    auto claim = claim_instance(instance_folder(), args);
    if (!claim.has_value()) {
        const Error& e = claim.error();
        // Does not return, so `claim` holds a value below. Only the first argument is shown.
        fail_start(build_failure_message(e.args.empty() ? e.key : e.args.front()));
    }
    if (claim->role == InstanceClaim::Role::Second)
        end_process(kExitOk);
    return std::move(claim->server);
}

namespace {

void* run_function(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

Result<void> run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0)
        return fail(kImgErrIo, thread_failure_message(err));
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) {
        // Passing the address of `fn` is enough, because the join below outlasts its use. The cast
        // only fits pthread's `void*`; `run_function` restores the const.
        err =
            pthread_create(&thread, &attr, &run_function, const_cast<std::function<void()>*>(&fn));
    }
    pthread_attr_destroy(&attr);
    if (err != 0)
        return fail(kImgErrIo, thread_failure_message(err));
    pthread_join(thread, nullptr);
    return ok();
}

// `_exit` skips stdio's own flush, hence the two calls. It also skips `~InstanceServer`: the
// socket file stays, the system frees the lock, and the next first instance replaces the file.
void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void fail_start(std::string_view message) {
    // The precision is needed because a `string_view` may lack a closing NUL.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    end_process(kExitStartFailed);
}

}  // namespace mirvo::shell
