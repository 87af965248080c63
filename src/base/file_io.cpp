#include "base/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/c_handle.h"
#include "base/msg_keys.h"

namespace mirvo {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Error map_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return Error{std::string(kImgErrNotFound), {}};
        case EACCES:
        case EPERM:
            return Error{std::string(kImgErrDenied), {}};
        case ENOSPC:
        case EDQUOT:
            return Error{std::string(kImgErrDiskFull), {}};
        default:
            break;
    }
    return os_error(err);
}

Error os_error(int err) {
    std::string text = std::strerror(err);
    text += " (os error " + std::to_string(err) + ")";
    return Error{std::string(kImgErrIo), {std::move(text)}};
}

Error map_io_error(std::error_code ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return map_errno(ec.value());
    }
    return Error{std::string(kImgErrIo), {ec.message()}};
}

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kNotRegular = "not a regular file";

std::atomic<std::uint64_t> temp_counter{0};

std::mutex& fault_lock() {
    static std::mutex mu;
    return mu;
}

std::function<int(WriteStep)>& fault_hook() {
    static std::function<int(WriteStep)> hook;
    return hook;
}

// The errno a test asked for at this step, or 0.
int injected(WriteStep step) {
    std::lock_guard lock(fault_lock());
    auto& hook = fault_hook();
    return hook ? hook(step) : 0;
}

Result<void> write_bytes(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(map_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    if (int err = injected(WriteStep::Write); err != 0) {
        // A write that fails part-way: the first half reaches the file.
        (void)write_bytes(fd, bytes.first(bytes.size() / 2));
        return fail(map_errno(err));
    }
    return write_bytes(fd, bytes);
}

// fsync of the temporary file. The Sync step is taken here, next to the call it stands for, so
// a test that sees the step before the rename knows the flush came first.
Result<void> sync_file(int fd) {
    if (int err = injected(WriteStep::Sync); err != 0)
        return fail(map_errno(err));
    if (::fsync(fd) != 0)
        return fail(map_errno(errno));
    return ok();
}

// "<name>.<pid>-<n>.tmp" beside the target; a long name is cut at a code-point boundary so the
// temporary name stays within the file system's limit.
std::filesystem::path temp_name(const std::filesystem::path& path, std::uint64_t n) {
    const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    std::string name = path.filename().native();
    if (name.size() + suffix.size() > kMaxNameBytes) {
        std::size_t keep = kMaxNameBytes - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    return path.parent_path() / (name + suffix);
}

// Removes the temporary file when dropped, unless it was renamed.
struct TempGuard {
    std::filesystem::path path;
    ~TempGuard() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

}  // namespace

Error not_regular_file() {
    return Error{std::string(kImgErrIo), {std::string(kNotRegular)}};
}

bool is_not_regular_file(const Error& e) {
    return e.key == kImgErrIo && e.args.size() == 1 && e.args[0] == kNotRegular;
}

void set_write_fault_for_testing(std::function<int(WriteStep)> hook) {
    std::lock_guard lock(fault_lock());
    fault_hook() = std::move(hook);
}

Result<void> fsync_path(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return fail(map_errno(errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return fail(map_errno(errno));
    return ok();
}

Result<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // A name with a NUL byte would silently name a shorter path.
    if (path.native().find('\0') != std::string::npos)
        return fail(map_errno(EINVAL));
    UniqueFd fd;
    TempGuard temp;
    // A name left by a crashed run whose process id came back is skipped.
    for (int attempt = 0; attempt < 1000 && !fd.valid(); ++attempt) {
        std::filesystem::path candidate = temp_name(path, temp_counter.fetch_add(1));
        if (int err = injected(WriteStep::Create); err != 0)
            return fail(map_errno(err));
        fd.reset(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.valid()) {
            temp.path = std::move(candidate);
        } else if (errno != EEXIST) {
            return fail(map_errno(errno));
        }
    }
    if (!fd.valid())
        return fail(map_errno(EEXIST));
    MI_TRY(write_all(fd.get(), bytes));
    // Without this flush a crash after the rename can leave an empty file under the real name.
    MI_TRY(sync_file(fd.get()));
    if (::close(fd.release()) != 0)
        return fail(map_errno(errno));
    if (int err = injected(WriteStep::Rename); err != 0)
        return fail(map_errno(err));
    if (::rename(temp.path.c_str(), path.c_str()) != 0)
        return fail(map_errno(errno));
    temp.path.clear();
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    // The rename is durable only once the folder entry is on disk.
    (void)fsync_path(dir);
    return ok();
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view text) {
    return atomic_write(path,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes) {
    if (path.native().find('\0') != std::string::npos)
        return fail(map_errno(EINVAL));
    // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return fail(map_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(map_errno(errno));
    if (!S_ISREG(st.st_mode))
        return fail(not_regular_file());
    std::vector<std::uint8_t> out;
    if (st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes + 1)));
    }
    std::uint8_t buf[65536];
    while (out.size() <= max_bytes) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof buf, max_bytes + 1 - out.size()));
        ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(map_errno(errno));
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    return read_file_capped(path, UINT64_MAX - 1);
}

}  // namespace mirvo
