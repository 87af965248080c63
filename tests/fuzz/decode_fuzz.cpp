// Probe and decode of arbitrary bytes: every input must end in a picture or a message key,
// never a crash, a hang or a leak. Inputs are capped in size, and pictures whose header claims
// more pixels than a small budget are probed but not decoded, so the fuzzer's memory stays low.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "app/decode/decode.h"
#include "app/decode/probe.h"

namespace {

constexpr std::size_t kMaxInput = 1U << 20;
constexpr std::uint64_t kMaxDecodePixels = 1U << 22;

// The probe reads a path: the input goes into an anonymous in-memory file.
class MemFile {
public:
    explicit MemFile(std::span<const std::uint8_t> bytes)
        : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0)
            std::abort();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return 0;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)mirvo::decode::sniff_format(bytes);
    (void)mirvo::decode::read_exif_orientation(bytes);

    const MemFile file(bytes);
    const auto probed = mirvo::decode::probe_image(file.path());
    if (probed.has_value()) {
        if (std::uint64_t{probed->width} * probed->height > kMaxDecodePixels)
            return 0;
    }
    const auto decoded = mirvo::decode::decode_image(bytes);
    if (decoded.has_value()) {
        const auto& img = *decoded;
        if (img.pixels.size() != std::size_t{img.width} * img.height * 4)
            std::abort();
        if (img.orientation < 1 || img.orientation > 8)
            std::abort();
        if (probed.has_value() && (probed->width != img.width || probed->height != img.height)) {
            std::abort();  // callers rely on the probe and the decoder agreeing
        }
    }
    return 0;
}
