#include "base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/c_handle.h"
#include "base/msg_keys.h"

namespace mirvo {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Error map_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return Error{std::string(kImgErrNotFound), {}};
        case EACCES:
        case EPERM: return Error{std::string(kImgErrDenied), {}};
        case ENOSPC:
        case EDQUOT: return Error{std::string(kImgErrDiskFull), {}};
        default: break;
    }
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

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(map_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

}  // namespace

Result<void> fsync_path(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(map_errno(errno));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(map_errno(errno));
    return ok();
}

Result<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(map_errno(errno));
    auto remove_tmp = [&] { ::unlink(tmp.c_str()); };
    if (auto r = write_all(fd.get(), bytes); !r.has_value()) {
        remove_tmp();
        return r;
    }
    if (::fsync(fd.get()) != 0) {
        int err = errno;
        remove_tmp();
        return fail(map_errno(err));
    }
    if (::close(fd.release()) != 0) {
        int err = errno;
        remove_tmp();
        return fail(map_errno(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        remove_tmp();
        return fail(map_errno(err));
    }
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    // The rename is durable only once the folder entry is on disk.
    (void)fsync_path(dir);
    return ok();
}

Result<void> atomic_write(const std::filesystem::path& path, std::string_view text) {
    return atomic_write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size()));
}

Result<std::vector<std::uint8_t>> read_file_capped(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(map_errno(errno));
    std::vector<std::uint8_t> out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes + 1)));
    }
    std::uint8_t buf[65536];
    while (out.size() <= max_bytes) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof buf, max_bytes + 1 - out.size()));
        ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(map_errno(errno));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    return read_file_capped(path, UINT64_MAX - 1);
}

}  // namespace mirvo
