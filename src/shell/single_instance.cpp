/*
 * Decides which process of a user is the first instance, using a file lock, and passes later
 * launches to it over a Unix stream socket. `claim_instance` alternates a non-blocking `flock`
 * with `deliver`: winning the lock leads to a bound, listening `State`, while a delivered message
 * gives the second role. `start` then runs `State::serve` on one thread, where a single poll loop
 * accepts connections, collects their messages and hands finished ones to `finish`. While it runs,
 * only that thread touches `pending`, so the table needs no mutex. The destructor wakes the thread
 * through a pipe and joins it before closing what it uses.
 */
#include "shell/single_instance.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/msg_keys.h"
#include "base/text.h"
#include "shell/app_info.h"

namespace mirvo::shell {
namespace {

// The first line of a launch's message, then the working folder and each argument, each
// followed by a NUL. The first instance answers kAck once it has the whole message.
constexpr std::string_view kMagic = "mirvo-instance 1\n";
constexpr std::string_view kAck = "ok\n";
// Pause between two claim tries; within the 5000 ms connect window this allows about 100 of them
// at most.
constexpr std::chrono::milliseconds kRetryPause{50};

Unexpected sys_fail(std::string_view what, int err) {
    return fail(kImgErrIo, std::string(what) + ": " + std::strerror(err));
}

// Sole owner of one descriptor, -1 meaning none. A move leaves -1 behind, so each descriptor is
// closed once, and the early error returns below release what they had opened.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Failing to read the peer's credentials counts as another user. Both ends ask: `deliver` before
// it sends, `accept_waiting` before it reads.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    // The path needs room for its closing NUL, hence `>=`: with the 108 bytes Linux gives
    // `sun_path`, a path of 107 bytes fits and one of 108 fails.
    if (p.size() >= sizeof addr.sun_path)
        return fail(kImgErrIo, "instance socket path too long: " + path_to_utf8(path));
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out again on each turn, so an interrupted poll does not lengthen the wait. The
        // cast rounds down: with 0.4 ms left the count is 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        // A hang-up or socket error also makes `r` positive; the caller's next send or recv then
        // meets it. A timeout gives 0 and leads back to the deadline check.
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool send_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // by default end the process. A partial send just trims `data` and the loop goes on with
        // the rest.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_ready(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the peer ends its side, `cap` bytes have come, or the deadline passes. False
// for a read error or the deadline.
bool read_until_end(int fd, std::string& out, std::size_t cap,
                    std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    while (out.size() < cap) {
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, cap - out.size()), MSG_DONTWAIT);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!wait_ready(fd, POLLIN, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string launch_message(std::span<const std::string> args) {
    std::string msg(kMagic);
    std::error_code ec;
    // If the working folder cannot be read, this path is empty and the field is just its NUL; the
    // launch is still sent.
    msg += path_to_utf8(std::filesystem::current_path(ec));
    msg += '\0';
    for (const std::string& a : args) {
        msg += a;
        msg += '\0';
    }
    // The server stops reading at the same cap, so bytes past it would stay unread. The greeting
    // comes first and therefore survives the cut.
    if (msg.size() > kInstanceMessageCap)
        msg.resize(kInstanceMessageCap);
    return msg;
}

// NotListening makes `claim_instance` try the lock again until its deadline; Failed ends the claim
// at once with the text in `why`.
enum class Delivery { Delivered, NotListening, Failed };

// One attempt to hand the launch to the first instance.
Delivery deliver(const sockaddr_un& addr, std::string_view message,
                 std::chrono::steady_clock::time_point deadline, std::string& why) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        why = std::strerror(errno);
        return Delivery::Failed;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // ENOENT means there is no socket file yet, ECONNREFUSED that nobody listens on it, EAGAIN
        // that the backlog is full. All three can pass while the lock holder starts up or ends, so
        // they are worth another try.
        if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN)
            return Delivery::NotListening;
        if (errno != EINPROGRESS) {
            why = std::strerror(errno);
            return Delivery::Failed;
        }
        if (!wait_ready(fd.get(), POLLOUT, deadline))
            return Delivery::NotListening;
        // Becoming writable only says that the connect has finished; SO_ERROR tells whether it
        // succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            return Delivery::NotListening;
    }
    if (!peer_is_this_user(fd.get())) {
        why = "the instance socket belongs to another user";
        return Delivery::Failed;
    }
    if (!send_all(fd.get(), message, deadline)) {
        why = "the running instance did not take the message";
        return Delivery::Failed;
    }
    ::shutdown(fd.get(), SHUT_WR);
    // The shutdown above makes the server's recv return 0, which completes a message shorter than
    // the cap. Without it the server would hold the answer back until its 1000 ms read window ran
    // out.
    std::string answer;
    // The cap is the three bytes of `kAck`, so a full answer is accepted without waiting for the
    // server to close.
    if (!read_until_end(fd.get(), answer, kAck.size(), deadline) || answer != kAck) {
        why = "the running instance did not answer";
        return Delivery::Failed;
    }
    return Delivery::Delivered;
}

}  // namespace

struct InstanceServer::State {
    // Keeping this open keeps the first role: the system drops the flock when the descriptor
    // closes, also when the process crashes.
    Fd lock;
    Fd listener;
    Fd wake_read;
    Fd wake_write;
    std::filesystem::path socket_path;
    std::thread thread;
    std::function<void()> on_launch;
    std::atomic<int> launches{0};

    // A connected launch still sending its message. All of them are read side by side, so a
    // connection that stays silent costs its own read window and never delays the others.
    struct Pending {
        Fd conn;
        std::string msg;
        // Set once on accept; bytes that trickle in do not extend it.
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Pending> pending;  // oldest first

    enum class Read { More, Done };

    // Takes what has already arrived and never blocks the serving thread. A broken connection is
    // Done too; `finish` then judges it by the greeting alone.
    static Read read_some(Pending& p) {
        char buf[4096];
        while (p.msg.size() < kInstanceMessageCap) {
            const ssize_t n = ::recv(p.conn.get(), buf,
                                     std::min(sizeof buf, kInstanceMessageCap - p.msg.size()),
                                     MSG_DONTWAIT);
            if (n > 0)
                p.msg.append(buf, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && errno == EAGAIN)
                return Read::More;
            else
                return Read::Done;  // the launch ended its side, or the connection broke
        }
        return Read::Done;
    }

    // The message is complete, cut off at the cap or out of time: a launch when it carries
    // the greeting, else nothing.
    void finish(Pending& p) {
        // Taking the descriptor over closes it on every return, so a peer without the greeting
        // sees the connection end with no answer.
        Fd conn = std::move(p.conn);
        if (!p.msg.starts_with(kMagic))
            return;
        // What the launch carried (its folder and arguments) is dropped unread. The answer
        // fits in any socket buffer, so one send that does not wait is enough.
        (void)!::send(conn.get(), kAck.data(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        conn.reset();
        // Counted before the callback runs, so a callback that asks `launches_seen` finds its own
        // launch included.
        launches.fetch_add(1);
        if (on_launch)
            on_launch();
    }

    void accept_waiting() {
        for (;;) {
            const int c =
                ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;  // none left (or out of descriptors: the next round tries again)
            }
            Fd conn(c);
            if (!peer_is_this_user(conn.get()))
                continue;  // closed unread
            // A full table gives up its oldest connection: a launch speaks as soon as it is
            // connected, so only one that has been silent the longest loses its place.
            if (pending.size() >= kInstancePendingCap)
                pending.erase(pending.begin());
            Pending p{std::move(conn), {},
                      std::chrono::steady_clock::now() + kInstanceReadWindow};
            // A launch whose whole message is already in the socket is answered here and never
            // enters the table.
            if (read_some(p) == Read::Done)
                finish(p);
            else
                pending.push_back(std::move(p));
        }
    }

    int poll_timeout() const {
        if (pending.empty())
            return -1;
        auto first = pending.front().deadline;
        for (const Pending& p : pending)
            first = std::min(first, p.deadline);
        // Rounded up on purpose: with 0.4 ms left this gives 1, where rounding down would give 0
        // and make the loop spin until the deadline. A deadline already past gives 0, not a
        // negative value, which poll would take as no limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            first - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }

    void serve() {
        std::vector<pollfd> fds;
        for (;;) {
            // Fixed layout: 0 is the wake pipe, 1 the listener, and `pending[i]` sits at `i + 2`.
            fds.assign({{wake_read.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
            for (const Pending& p : pending)
                fds.push_back({p.conn.get(), POLLIN, 0});
            const int r = ::poll(fds.data(), fds.size(), poll_timeout());
            if (r < 0 && errno != EINTR)
                return;
            // Looked at before any connection, so once a stop is asked for no further launch is
            // reported.
            if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0)
                return;

            const auto now = std::chrono::steady_clock::now();
            std::vector<Pending> still;
            still.reserve(pending.size());
            for (std::size_t i = 0; i < pending.size(); ++i) {
                Pending& p = pending[i];
                const bool ready = r > 0 && fds[i + 2].revents != 0;
                // The read comes before the clock, so bytes that arrived by the deadline still
                // count. Survivors keep their order, which the oldest-first rule of `pending`
                // rests on.
                if ((ready && read_some(p) == Read::Done) || now >= p.deadline)
                    finish(p);
                else
                    still.push_back(std::move(p));
            }
            pending = std::move(still);

            // Accepting comes last because it changes `pending`, and the loop above relies on its
            // indexes matching `fds`.
            if (r > 0 && (fds[1].revents & POLLIN) != 0)
                accept_waiting();
        }
    }
};

InstanceServer::InstanceServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Also cleans up when `start` was never called. It must not run inside the launch callback, since
// the server thread would then join itself.
InstanceServer::~InstanceServer() {
    if (state_->thread.joinable()) {
        const char stop = 1;
        (void)!::write(state_->wake_write.get(), &stop, 1);
        state_->thread.join();
    }
    state_->listener.reset();
    std::error_code ec;
    std::filesystem::remove(state_->socket_path, ec);
    // Closing the lock file last lets the next instance in only after the socket is gone.
    state_->lock.reset();
}

void InstanceServer::start(std::function<void()> on_second_launch) {
    if (state_->thread.joinable())
        return;
    // Stored before the thread exists, so the thread reads it without a lock. The raw pointer
    // captured below stays valid because the destructor joins before `state_` is freed.
    state_->on_launch = std::move(on_second_launch);
    state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

int InstanceServer::launches_seen() const {
    return state_->launches.load();
}

std::filesystem::path instance_folder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/')
        return std::filesystem::path(run) / kIdentifier;
    // The user id keeps the folders of different users apart in the shared /tmp.
    return std::filesystem::path("/tmp") /
           (std::string(kIdentifier) + "-" + std::to_string(::geteuid()));
}

// Creates one level only, so a missing parent is an error. An existing folder goes through the
// same checks as a new one.
Result<void> prepare_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return sys_fail("cannot create " + path_to_utf8(folder), errno);
    // Opened without following a link, then checked and narrowed through the open handle.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return sys_fail("cannot use " + path_to_utf8(folder), errno);
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
        return sys_fail("cannot use " + path_to_utf8(folder), errno);
    if (st.st_uid != ::geteuid())
        return fail(kImgErrIo, path_to_utf8(folder) + " belongs to another user");
    // Mode 0755 masked with 077 leaves 055 and is narrowed; 0700 leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
        return sys_fail("cannot narrow " + path_to_utf8(folder), errno);
    return ok();
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& folder,
                                     std::span<const std::string> args) {
    MI_TRY(prepare_private_folder(folder));
    const auto lock_path = folder / kInstanceLockName;
    const auto socket_path = folder / kInstanceSocketName;
    MI_ASSIGN_OR_RETURN(const sockaddr_un addr, socket_address(socket_path));
    // Close-on-exec matters here: a program started by this process would otherwise inherit the
    // descriptor and could keep the lock held after this process ends. The file itself is never
    // removed.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid())
        return sys_fail("cannot open " + path_to_utf8(lock_path), errno);

    const std::string message = launch_message(args);
    // One deadline covers all tries together, including the waits inside `deliver`.
    const auto deadline = std::chrono::steady_clock::now() + kInstanceConnectWindow;
    std::string why = "the running instance does not answer";
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            break;  // first (or the holder has just ended)
        if (errno != EWOULDBLOCK && errno != EINTR)
            return sys_fail("cannot lock " + path_to_utf8(lock_path), errno);
        switch (deliver(addr, message, deadline, why)) {
            case Delivery::Delivered:
                return InstanceClaim{InstanceClaim::Role::Second, nullptr};
            case Delivery::Failed:
                return fail(kImgErrIo, why);
            case Delivery::NotListening:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(kImgErrIo, why);
        std::this_thread::sleep_for(kRetryPause);
    }

    // First instance: a socket file left by one that ended is taken over.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return sys_fail("cannot replace " + path_to_utf8(socket_path), errno);
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        return sys_fail("cannot make the instance socket", errno);
    // Bind fails when the path exists, which is why the old socket file had to go first. That
    // removal is done only with the lock held.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return sys_fail("cannot bind " + path_to_utf8(socket_path), errno);
    if (::listen(listener.get(), static_cast<int>(kInstancePendingCap)) != 0)
        return sys_fail("cannot listen on " + path_to_utf8(socket_path), errno);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return sys_fail("cannot make a pipe", errno);

    auto state = std::make_unique<InstanceServer::State>();
    // Moving the lock into the state carries it past this return; left in the local variable it
    // would be released here.
    state->lock = std::move(lock);
    state->listener = std::move(listener);
    state->wake_read = Fd(pipe_fds[0]);
    state->wake_write = Fd(pipe_fds[1]);
    state->socket_path = socket_path;
    return InstanceClaim{InstanceClaim::Role::First,
                         std::make_unique<InstanceServer>(std::move(state))};
}

}  // namespace mirvo::shell
