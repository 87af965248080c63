#pragma once

// One window-mode process per user: a lock file and a Unix socket in a private folder. The
// first process holds the lock and listens; a later launch finds the lock taken, tells the
// first to show its window over the socket and ends with 0.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace mirvo::shell {

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kInstanceSocketName = "instance.sock";
/// Largest message a second launch may send; a longer one is cut off and still counts.
inline constexpr std::size_t kInstanceMessageCap = 64 * 1024;
/// How long a second launch keeps trying to reach the first, and how long the first waits for
/// a connected launch to finish its message.
inline constexpr std::chrono::milliseconds kInstanceConnectWindow{5000};
inline constexpr std::chrono::milliseconds kInstanceReadWindow{1000};
/// How many connected launches the first reads at once (each within its own read window);
/// when one more arrives, the one waiting longest is dropped.
inline constexpr std::size_t kInstancePendingCap = 64;

/// The instance folder: "$XDG_RUNTIME_DIR/vn.mirvo.image" when XDG_RUNTIME_DIR is set and
/// absolute, else "/tmp/vn.mirvo.image-<uid>".
std::filesystem::path instance_folder();

/// Creates `folder` with mode 0700 when missing. An existing one must be a real folder (not a
/// link) owned by this user with no access for group or others; a folder of ours with wider
/// access is narrowed to 0700. Anything else fails: the folder cannot be trusted.
Result<void> prepare_private_folder(const std::filesystem::path& folder);

/// Listens on the socket of the first instance. Created listening (connections wait in the
/// backlog); `start` begins answering them on a thread of its own.
class InstanceServer {
public:
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    /// Answers each later launch: a connection whose peer is another user (SO_PEERCRED) is
    /// closed unread; one of ours is read up to `kInstanceMessageCap` bytes or
    /// `kInstanceReadWindow` (all connections at once, each on its own clock, at most
    /// `kInstancePendingCap` of them), acknowledged, and reported to `on_second_launch` on the
    /// server's thread (the arguments and folder it carried are not passed on: a second
    /// launch only brings up the window). Call once.
    void start(std::function<void()> on_second_launch);

    /// The number of launches reported so far.
    int launches_seen() const;

    /// The socket and its thread; made only by `claim_instance`.
    struct State;
    explicit InstanceServer(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

/// The outcome of a claim.
struct InstanceClaim {
    enum class Role { First, Second };
    Role role = Role::First;
    /// The first instance's listener (First only); keep it until the process ends.
    std::unique_ptr<InstanceServer> server;
};

/// Prepares `folder`, opens "instance.lock" in it and tries to lock it (flock, not waiting).
/// - Lock taken: this is the first instance. A socket file left by an ended instance is
///   removed, and a fresh "instance.sock" is bound and listened on.
/// - Lock busy: connects to "instance.sock" (retrying for `kInstanceConnectWindow`, since the
///   first may hold the lock before it listens), checks that the peer is this user, sends the
///   arguments and the working folder, and waits for the acknowledgement. Role Second.
/// Fails when the folder cannot be trusted, the lock or the socket cannot be made, or the first
/// instance holds the lock but does not answer.
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder,
                                     std::span<const std::string> args);

}  // namespace mirvo::shell
