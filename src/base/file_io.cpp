#include "base/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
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

Error map_io_error(int err) {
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
        return map_io_error(ec.value());
    }
    return Error{std::string(kImgErrIo), {ec.message()}};
}

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr int kCreateTries = 1000;
constexpr std::uint64_t kGrowBytes = 65536;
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
            return fail(map_io_error(errno));
        }
        // Nothing written and no error: retrying would only spin.
        if (n == 0)
            return fail(map_io_error(EIO));
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<UniqueFd> open_to_read(const std::filesystem::path& path) {
    // A name with a NUL byte would silently name a shorter path.
    if (path.native().find('\0') != std::string::npos)
        return fail(map_io_error(EINVAL));
    // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return fail(map_io_error(errno));
    return fd;
}

// Reads into `out` from `have` on until it is full or the file ends; returns how much of it
// holds bytes of the file.
Result<std::size_t> fill_from(int fd, std::vector<std::uint8_t>& out, std::size_t have) {
    while (have < out.size()) {
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(map_io_error(errno));
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    return have;
}

// Whether a write takes the test hook's faults: atomic_write does, the other writers do not,
// so a fault set for one stored file never reaches a batch writing its outputs meanwhile.
enum class Faults : bool { None = false, Injected = true };

int injected_at(Faults faults, WriteStep step) {
    return faults == Faults::Injected ? injected(step) : 0;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, Faults faults) {
    if (int err = injected_at(faults, WriteStep::Write); err != 0) {
        // A write that fails part-way: the first half reaches the file.
        (void)write_bytes(fd, bytes.first(bytes.size() / 2));
        return fail(map_io_error(err));
    }
    return write_bytes(fd, bytes);
}

// fsync of the new file. The Sync step is taken here, next to the call it stands for, so a test
// that sees the step before the rename knows the flush came first.
Result<void> sync_file(int fd, Faults faults) {
    if (int err = injected_at(faults, WriteStep::Sync); err != 0)
        return fail(map_io_error(err));
    if (::fsync(fd) != 0)
        return fail(map_io_error(errno));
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
        return fail(map_io_error(errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return fail(map_io_error(errno));
    return ok();
}

namespace {

Result<std::filesystem::path> write_new(
    const std::function<std::filesystem::path(std::uint64_t)>& name,
    std::span<const std::uint8_t> bytes, const NewFileOptions& options, Faults faults) {
    UniqueFd fd;
    TempGuard made;
    // A name left by a crashed run whose process id came back is skipped.
    for (int attempt = 0; attempt < kCreateTries && !fd.valid(); ++attempt) {
        std::filesystem::path candidate = name(temp_counter.fetch_add(1));
        if (int err = injected_at(faults, WriteStep::Create); err != 0)
            return fail(map_io_error(err));
        fd.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(options.create_mode)));
        if (fd.valid()) {
            made.path = std::move(candidate);
        } else if (errno != EEXIST) {
            return fail(map_io_error(errno));
        }
    }
    if (!fd.valid())
        return fail(map_io_error(EEXIST));
    // Best effort: file systems without Unix permissions (FAT sticks) refuse it.
    if (options.exact_mode)
        (void)::fchmod(fd.get(), static_cast<mode_t>(*options.exact_mode & 07777));
    MI_TRY(write_all(fd.get(), bytes, faults));
    if (options.flush)
        MI_TRY(sync_file(fd.get(), faults));
    if (::close(fd.release()) != 0)
        return fail(map_io_error(errno));
    return std::exchange(made.path, {});
}

}  // namespace

Result<std::filesystem::path> write_new_file(
    const std::function<std::filesystem::path(std::uint64_t)>& name,
    std::span<const std::uint8_t> bytes, const NewFileOptions& options) {
    return write_new(name, bytes, options, Faults::None);
}

Result<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // A name with a NUL byte would silently name a shorter path.
    if (path.native().find('\0') != std::string::npos)
        return fail(map_io_error(EINVAL));
    // Without the flush a crash after the rename can leave an empty file under the real name.
    MI_ASSIGN_OR_RETURN(
        std::filesystem::path made,
        write_new([&path](std::uint64_t n) { return temp_name(path, n); }, bytes,
                  NewFileOptions{.create_mode = 0644, .exact_mode = std::nullopt, .flush = true},
                  Faults::Injected));
    TempGuard temp{std::move(made)};
    if (int err = injected(WriteStep::Rename); err != 0)
        return fail(map_io_error(err));
    if (::rename(temp.path.c_str(), path.c_str()) != 0)
        return fail(map_io_error(errno));
    temp.path.clear();
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    // The rename is durable only once the folder entry is on disk.
    (void)fsync_path(dir);
    return ok();
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view text) {
    if (path.native().find('\0') != std::string::npos)
        return fail(map_io_error(EINVAL));
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (!fd.valid())
        return fail(map_io_error(errno));
    MI_TRY(write_bytes(fd.get(),
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    if (::close(fd.release()) != 0)
        return fail(map_io_error(errno));
    return ok();
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view text) {
    return atomic_write(path,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<FileContents> read_file_and_status(const std::filesystem::path& path,
                                          std::uint64_t max_bytes) {
    MI_ASSIGN_OR_RETURN(const UniqueFd fd, open_to_read(path));
    FileContents file;
    if (::fstat(fd.get(), &file.status) != 0)
        return fail(map_io_error(errno));
    if (!S_ISREG(file.status.st_mode))
        return fail(not_regular_file());
    // Read straight into the buffer, one byte past the stated size so that the end is seen
    // without growing it; it grows only for a file that holds more than it states (one that
    // grew since fstat, or one the system states as empty).
    const std::uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
    const auto stated = static_cast<std::uint64_t>(std::max<off_t>(file.status.st_size, 0));
    std::vector<std::uint8_t>& out = file.bytes;
    out.resize(static_cast<std::size_t>(std::min(stated + 1, limit)));
    MI_ASSIGN_OR_RETURN(std::size_t have, fill_from(fd.get(), out, 0));
    while (have == out.size() && have < limit) {
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(std::uint64_t{have} * 2, kGrowBytes), limit)));
        MI_ASSIGN_OR_RETURN(have, fill_from(fd.get(), out, have));
    }
    out.resize(have);
    return file;
}

Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes) {
    MI_ASSIGN_OR_RETURN(FileContents file, read_file_and_status(path, max_bytes));
    return std::move(file.bytes);
}

Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path,
                                                 std::size_t count) {
    MI_ASSIGN_OR_RETURN(const UniqueFd fd, open_to_read(path));
    std::vector<std::uint8_t> out(count);
    MI_ASSIGN_OR_RETURN(const std::size_t have, fill_from(fd.get(), out, 0));
    out.resize(have);
    return out;
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    MI_ASSIGN_OR_RETURN(FileContents file, read_file_and_status(path));
    return std::move(file.bytes);
}

}  // namespace mirvo
