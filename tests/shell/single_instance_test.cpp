/*
 * Checks the rule of one running instance per folder with real processes and real Unix sockets. A
 * test usually claims a scratch folder in this process, starts the server that comes with the
 * first claim, then spawns the helper program through `Child` and judges it by its exit code.
 * `LaunchCounter` is the server's callback and tells the test when a launch has been reported. A
 * claim holds its folder for as long as it lives, so the scope of the claim variable decides when
 * the next launch can become the first. Other tests leave stale files, send foreign bytes or
 * change the owner of the folder to see what is refused.
 */
#include "shell/single_instance.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/scratch.h"
#include "shell/reveal.h"
#include "shell_fakes.h"
#include "support/fixtures.h"

// POSIX leaves this declaration to the program; `Child` copies the list into the environment of
// the process it spawns.
extern char** environ;

namespace mirvo::shell {
namespace {

using namespace std::chrono_literals;
using testkit::TempDir;

// A running child process, ended by its id when the test is done with it.
class Child {
public:
    Child(const std::filesystem::path& folder, const char* mode, bool read_stdout = false,
          const std::vector<std::string>& env = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (read_stdout) {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            // The child's standard output becomes the write end of the pipe. The read end is
            // closed in the child, since only this process reads from it.
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            out_ = fds[0];
            in_ = fds[1];
        }
        const std::string f = folder.string();
        const char* argv[] = {MIRVO_INSTANCE_CHILD, f.c_str(), mode, nullptr};
        std::vector<char*> envp;
        // The test's own entries go in before the inherited ones. The list may then hold a name
        // twice, and glibc's `getenv` returns the first match, so the test's value wins over one
        // set in the developer's session.
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        for (char** e = environ; *e != nullptr; ++e)
            envp.push_back(*e);
        // `posix_spawn` finds the end of the list by this null entry. The pointers before it refer
        // to strings owned by `env` and `environ`, which outlive the call.
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, MIRVO_INSTANCE_CHILD, &actions, nullptr,
                                const_cast<char**>(argv), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end. While it stayed open, `line()` would
        // never see the end of the output and would hang on a child that exits without printing a
        // line.
        if (in_ >= 0)
            ::close(in_);
    }
    ~Child() {
        // A child that `wait` has already collected is skipped: its id is free for reuse, and a
        // signal could hit an unrelated process.
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // The child's exit code, or -1 when it did not end within `limit`.
    int wait(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // `WNOHANG` makes this a poll, so the time limit holds even when the child hangs.
            // Success also reaps the child, which is why `done_` is set here.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                // A child ended by a signal gives -2, which keeps a crash apart from the -1 of a
                // timeout and from real exit codes, which are 0 to 255.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Reads the child's first line of output.
    std::string line() {
        std::string s;
        char c = 0;
        // Reads one byte at a time so that nothing after the newline is consumed. It blocks until
        // a line is complete or the output ends; a child that ends without output gives an empty
        // string.
        while (::read(out_, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool done_ = false;
};

// Counts the launches the server reports and lets the test wait for them.
struct LaunchCounter {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;

    std::function<void()> callback() {
        // The closure holds a bare pointer to this counter, so the counter has to be alive
        // whenever the callback runs.
        return [this] {
            std::lock_guard lock(mu);
            ++count;
            cv.notify_all();
        };
    }
    bool wait_for(int n) {
        std::unique_lock lock(mu);
        // The condition is checked before sleeping, so a launch reported before this call is not
        // missed. More launches than `n` also pass, which is why tests that need an exact number
        // compare `launches_seen()` as well. The result is false after 5 seconds.
        return cv.wait_for(lock, 5s, [&] { return count >= n; });
    }
};

const std::vector<std::string> kArgs{"mirvo-image"};

TEST(SingleInstanceTest, SecondProcessHandsOverAndExitsZero) {
    TempDir scratch;
    const auto folder = scratch / "i";
    auto first = claim_instance(folder, kArgs);
    ASSERT_TRUE(first.has_value()) << first.error().wire();
    ASSERT_EQ(first->role, InstanceClaim::Role::First);
    // The program's callback: bring up the main window.
    reset_reveal_for_testing();
    test::FakeShell shell;
    LaunchCounter launches;
    // Counting comes last on purpose. `counted` takes and releases the counter's mutex, so once
    // `wait_for` returns, the entry written to `shell.calls` is complete and visible to this
    // thread. The other way round, the test could read the list while it was still being written.
    first->server->start([&, counted = launches.callback()] {
        show_main_window(shell);
        counted();
    });

    Child second(folder, "second");
    EXPECT_EQ(second.wait(), 0);
    ASSERT_TRUE(launches.wait_for(1));
    EXPECT_EQ(first->server->launches_seen(), 1);
    EXPECT_EQ(shell.calls, std::vector<std::string>{"present"});
    EXPECT_TRUE(main_shown());
    // The reveal state lives outside `shell`, so it is reset again here to keep this test from
    // affecting a later one.
    reset_reveal_for_testing();

    // The folder is private to the user and the socket sits in it.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(folder / kInstanceSocketName));
}

TEST(SingleInstanceTest, LaunchWaitingInTheBacklogIsAnsweredOnceTheServerStarts) {
    TempDir scratch;
    const auto folder = scratch / "i";
    auto first = claim_instance(folder, kArgs);
    ASSERT_TRUE(first.has_value());
    // The child starts before the server does, so it can only end with 0 if a launch made in that
    // gap is kept and answered later.
    Child second(folder, "second");
    std::this_thread::sleep_for(300ms);  // the launch is connected and waits for its answer
    LaunchCounter launches;
    first->server->start(launches.callback());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstanceTest, ThisProcessFindsAnotherProcessRunning) {
    TempDir scratch;
    const auto folder = scratch / "i";
    Child first(folder, "first", /*read_stdout=*/true);
    // Waiting for "ready" fixes the order. Without it, this process could claim the folder before
    // the child did and become the first itself.
    ASSERT_EQ(first.line(), "ready");
    auto second = claim_instance(folder, kArgs);
    ASSERT_TRUE(second.has_value()) << second.error().wire();
    EXPECT_EQ(second->role, InstanceClaim::Role::Second);
    EXPECT_EQ(second->server, nullptr);
    EXPECT_EQ(first.wait(), 0);  // it was told to show its window
}

TEST(SingleInstanceTest, StaleSocketOfAnEndedInstanceIsTakenOver) {
    TempDir scratch;
    const auto folder = scratch / "i";
    ASSERT_TRUE(prepare_private_folder(folder).has_value());
    // What a killed instance leaves: a lock file nobody holds and a bound socket file nobody
    // listens on.
    testkit::spit(folder / kInstanceLockName, "");
    {
        // Binding creates the socket file, and closing the descriptor does not remove it. That
        // leaves a file that looks like an instance but has no listener.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string p = (folder / kInstanceSocketName).string();
        // The extra byte copies the terminating null. The path and that null have to fit in
        // `sun_path`, which has 108 bytes on Linux, so the scratch path must stay short.
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::is_socket(folder / kInstanceSocketName));

    auto claim = claim_instance(folder, kArgs);
    ASSERT_TRUE(claim.has_value()) << claim.error().wire();
    ASSERT_EQ(claim->role, InstanceClaim::Role::First);
    LaunchCounter launches;
    claim->server->start(launches.callback());
    Child second(folder, "second");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstanceTest, InstanceEndedGivesTheLockToTheNextLaunch) {
    TempDir scratch;
    const auto folder = scratch / "i";
    {
        // The claim is destroyed at the end of this block, before the child starts. No server was
        // started, so this covers giving up the claim by itself.
        auto first = claim_instance(folder, kArgs);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->role, InstanceClaim::Role::First);
    }
    Child next(folder, "second");
    EXPECT_EQ(next.wait(), 3);  // it became the first itself
}

TEST(SingleInstanceTest, SilentOrForeignMessagesShowNothingAndBlockNoLaunch) {
    TempDir scratch;
    const auto folder = scratch / "i";
    auto first = claim_instance(folder, kArgs);
    ASSERT_TRUE(first.has_value());
    LaunchCounter launches;
    first->server->start(launches.callback());

    // Opens a plain connection that bypasses the launch code, so the test decides what is sent, if
    // anything. The caller owns the descriptor.
    auto connect_raw = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string p = (folder / kInstanceSocketName).string();
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    const int silent = connect_raw();  // connects and never writes
    const int other = connect_raw();
    const std::string junk = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::write(other, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(other, SHUT_WR);

    // Both odd connections are still open on this side when the real launch arrives. The final
    // count of 1 shows that the launch got through and that neither of the others was taken for
    // one.
    Child second(folder, "second");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(launches.wait_for(1));
    EXPECT_EQ(first->server->launches_seen(), 1);
    ::close(silent);
    ::close(other);
}

// Opens a connection to the instance socket without waiting: with the server stuck, the
// backlog fills and connect refuses, so it is tried again until `until`. -1 when it never got in.
int connect_until(const std::filesystem::path& socket_path,
                  std::chrono::steady_clock::time_point until) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = socket_path.string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    for (;;) {
        // A blocking `connect` would sleep while the backlog is full. With `SOCK_NONBLOCK` it
        // fails at once with `EAGAIN`, which lets the loop watch the deadline. Each attempt uses a
        // new socket.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        ::close(fd);
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(5ms);
    }
}

// Whether the other side closed `fd` by `until` (without sending anything).
bool closed_by_peer(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        // Zero bytes is an orderly close. A reset counts too, because Linux reports one when a
        // Unix socket is closed with data still unread, as can happen after half a greeting. A
        // received byte means an answer and gives false; having nothing to read yet leads to
        // another try until the deadline.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n > 0 || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(SingleInstanceTest, ConnectionsThatNeverFinishDoNotHoldUpARealLaunch) {
    struct Case {
        const char* name;
        // The last case takes its number from `kInstancePendingCap`, so it stays one above the
        // limit if the limit changes.
        std::size_t connections;
        std::string says;  // then nothing more, the sending side left open
    };
    const Case cases[] = {
        {"silent", 40, ""},
        {"half a greeting", 40, "mirvo-inst"},
        {"one past the open limit", kInstancePendingCap + 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        // The guard child is given "-" and not a folder path, and is steered through this
        // variable. `instance_folder()` appends "vn.mirvo.image" to it, so the folder claimed
        // below must have exactly that name or the two processes would never meet.
        const std::string runtime = "XDG_RUNTIME_DIR=" + scratch.path().string();
        const auto folder = scratch / "vn.mirvo.image";
        auto first = claim_instance(folder, kArgs);
        ASSERT_TRUE(first.has_value());
        LaunchCounter launches;
        first->server->start(launches.callback());

        std::vector<int> idle;
        // One deadline shared by the whole group of connections, not 2 seconds for each.
        const auto connect_until_time = std::chrono::steady_clock::now() + 2s;
        for (std::size_t i = 0; i < c.connections; ++i) {
            const int fd = connect_until(folder / kInstanceSocketName, connect_until_time);
            // Stops at the first failure; the size check after the loop then reports how many got
            // in.
            if (fd < 0)
                break;
            if (!c.says.empty()) {
                // `MSG_NOSIGNAL` turns a connection already closed by the server into a failed
                // expectation. A plain write would raise `SIGPIPE` and end the whole test program.
                EXPECT_EQ(::send(fd, c.says.data(), c.says.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(c.says.size()));
            }
            idle.push_back(fd);
        }
        EXPECT_EQ(idle.size(), c.connections);

        // The program's own guard, as a real second launch runs it: it ends with 0 once the
        // first took its message, or with 101 when the first never answered.
        const auto launched = std::chrono::steady_clock::now();
        Child second("-", "guard", false, {runtime, "MIRVO_IMAGE_TEST=0"});
        EXPECT_EQ(second.wait(), 0);
        // Ending with 0 is not enough: the launch must also finish inside the connect window
        // despite the idle connections ahead of it.
        EXPECT_LT(std::chrono::steady_clock::now() - launched, kInstanceConnectWindow);
        EXPECT_TRUE(launches.wait_for(1));

        // Each idle connection is let go once its own read window is over, none counted.
        const auto until = std::chrono::steady_clock::now() + kInstanceReadWindow + 3s;
        std::size_t closed = 0;
        // The deadline is shared, so the loop does not wait a full read window per connection.
        // Closing this side only after the check ensures that the close seen came from the server.
        for (const int fd : idle) {
            closed += closed_by_peer(fd, until) ? 1 : 0;
            ::close(fd);
        }
        EXPECT_EQ(closed, idle.size());
        EXPECT_EQ(first->server->launches_seen(), 1);
    }
}

TEST(SingleInstanceTest, LaunchFromAnotherUserIsClosedUnanswered) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TempDir scratch;
    const auto folder = scratch / "i";
    auto first = claim_instance(folder, kArgs);
    ASSERT_TRUE(first.has_value());
    LaunchCounter launches;
    first->server->start(launches.callback());
    // Opened up only so that the other user can reach the socket at all.
    ::chmod(scratch.path().c_str(), 0711);
    ::chmod(folder.c_str(), 0711);
    ::chmod((folder / kInstanceSocketName).c_str(), 0777);

    // The path and message are built before the fork, because allocating memory in the child of a
    // threaded process can deadlock.
    const std::string p = (folder / kInstanceSocketName).string();
    // The length is given because the text contains null bytes: 17 bytes up to the newline, 2 for
    // "/" and its null, 12 for "mirvo-image" and its null, 31 in all. Without it the string would
    // stop after the "/", at 18 bytes.
    const std::string msg = std::string("mirvo-instance 1\n/\0mirvo-image\0", 31);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child the group is changed before the user, since a process that has given up root
    // may no longer change its group. Failures use 10 and 11, so a broken setup is not mistaken
    // for an answer, which gives 1.
    if (pid == 0) {
        // Only calls that are safe after fork in a threaded process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char answer[8];
        // Blocks until the server either answers or closes the connection.
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        ::_exit(n > 0 ? 1 : 0);  // 0: closed without an answer
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child has ended by now, so its message had its chance to be counted.
    EXPECT_EQ(first->server->launches_seen(), 0);

    // The same message from this user is a launch.
    Child second(folder, "second");
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstanceTest, WindowModeGuardEndsASecondLaunchWithZero) {
    TempDir scratch;
    const std::string runtime = "XDG_RUNTIME_DIR=" + scratch.path().string();
    const std::string test_on = "MIRVO_IMAGE_TEST=1";
    // Only the exact value "1" turns the guard off, so "01" keeps it on while still looking like a
    // switch.
    const std::string test_other = "MIRVO_IMAGE_TEST=01";
    const auto folder = scratch / "vn.mirvo.image";
    auto first = claim_instance(folder, kArgs);
    ASSERT_TRUE(first.has_value());
    LaunchCounter launches;
    first->server->start(launches.callback());

    Child guarded("-", "guard", true, {runtime, test_other});
    EXPECT_EQ(guarded.wait(), 0);  // handed over: ended before going on
    EXPECT_TRUE(launches.wait_for(1));

    Child unguarded("-", "guard", true, {runtime, test_on});
    EXPECT_EQ(unguarded.line(), "unguarded");  // a second, independent instance
    EXPECT_EQ(unguarded.wait(), 6);
    // Still 1: the unguarded run never contacted the first instance.
    EXPECT_EQ(first->server->launches_seen(), 1);

    // The new claim uses a different folder. Assigning it destroys the old one, which frees
    // "vn.mirvo.image" for the next child.
    first = claim_instance(scratch / "unused", kArgs);  // the first instance ends
    Child alone("-", "guard", true, {runtime, test_other});
    EXPECT_EQ(alone.line(), "first");
    EXPECT_EQ(alone.wait(), 6);
}

TEST(SingleInstanceTest, GuardThatCannotTrustItsFolderEndsWith101) {
    TempDir scratch;
    std::filesystem::create_directory(scratch / "elsewhere");
    // The name the guard will use is a link to a folder that does exist, so the refusal is due to
    // the link and not to a missing target.
    std::filesystem::create_directory_symlink(scratch / "elsewhere", scratch / "vn.mirvo.image");
    const std::string runtime = "XDG_RUNTIME_DIR=" + scratch.path().string();
    Child guarded("-", "guard", false, {runtime, "MIRVO_IMAGE_TEST=0"});
    EXPECT_EQ(guarded.wait(), 101);
}

TEST(SingleInstanceTest, PrivateFolderIsCheckedBeforeUse) {
    TempDir scratch;
    // A folder of ours with wider access is narrowed.
    const auto wide = scratch / "wide";
    // `create_directory` is subject to the umask, so the mode is then set explicitly to be sure
    // that it starts out wider than 0700.
    std::filesystem::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    ASSERT_TRUE(prepare_private_folder(wide).has_value());
    struct stat st {};
    ::stat(wide.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link to a folder, a plain file and a missing parent are refused.
    const auto target = scratch / "target";
    std::filesystem::create_directory(target);
    std::filesystem::create_directory_symlink(target, scratch / "link");
    testkit::spit(scratch / "file", "x");
    EXPECT_FALSE(prepare_private_folder(scratch / "link").has_value());
    EXPECT_FALSE(prepare_private_folder(scratch / "file").has_value());
    EXPECT_FALSE(prepare_private_folder(scratch / "missing" / "i").has_value());
    // Claiming has to refuse the same folder, which shows that the check is also part of
    // `claim_instance`.
    EXPECT_FALSE(claim_instance(scratch / "link", kArgs).has_value());

    // A folder that another user owns cannot be trusted (only root can set one up here).
    if (::geteuid() == 0) {
        // The mode is already 0700, so the owner is the only thing left to object to.
        const auto foreign = scratch / "foreign";
        std::filesystem::create_directory(foreign);
        ::chmod(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(prepare_private_folder(foreign).has_value());
    }
}

TEST(SingleInstanceTest, FolderFollowsTheRuntimeDirectory) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the pointer from `getenv` may no longer be valid after the variable
    // is changed.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(instance_folder(), "/run/user/1234/vn.mirvo.image");
    // The user id in the name gives each user a separate folder under the shared /tmp. A relative
    // value is treated like an unset one.
    const std::string fallback = "/tmp/vn.mirvo.image-" + std::to_string(::geteuid());
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(instance_folder(), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_folder(), fallback);
    // A variable that was unset at the start stays unset. The checks above are `EXPECT`, which do
    // not leave the test early, so this restore is reached even when one fails.
    if (old != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace mirvo::shell
