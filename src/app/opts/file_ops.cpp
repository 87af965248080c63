/*
 * Wraps POSIX file calls so that failures come back as results carrying the system's error text.
 * Reading gathers a file block by block; writing fills a temporary file that takes the target's
 * name only after its bytes are flushed. Reads and writes interrupted by a signal are repeated.
 */
#include "app/opts/file_ops.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/c_handle.h"
#include "base/file_io.h"
#include "base/msg_keys.h"

namespace mirvo::opts {

std::string os_error_text(int err) {
    std::string text = std::strerror(err);
    text += " (os error " + std::to_string(err) + ")";
    return text;
}

Error io_error(int err) {
    return Error{std::string(kImgErrIo), {os_error_text(err)}};
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // Absence is a success with no value, distinct from an existing empty file, which gives an
        // empty string.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail(io_error(errno));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(io_error(errno));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

Result<void> write_through_temp(const std::filesystem::path& target,
                                const std::filesystem::path& temp, std::string_view text) {
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid())
        return fail(io_error(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(io_error(errno));
        }
        // A write may take fewer bytes than asked: if 4 of 10 go out, the next round sends 6 from
        // offset 4.
        done += static_cast<std::size_t>(n);
    }
    // Without this flush a crash after the rename can leave an empty file under the real name.
    if (::fsync(fd.get()) != 0)
        return fail(io_error(errno));
    // Closed by hand because close can still report an error; release keeps the destructor from
    // closing the descriptor again.
    if (::close(fd.release()) != 0)
        return fail(io_error(errno));
    // Rename fails across file systems, so `temp` must be on the same one as `target`.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(io_error(errno));
    std::filesystem::path dir = target.parent_path();
    // A bare file name has no parent path.
    if (dir.empty())
        dir = ".";
    (void)fsync_path(dir);
    return ok();
}

}  // namespace mirvo::opts
