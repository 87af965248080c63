#pragma once

// Stand-in images for the tests of the batch layer and of the commands above it: a pipeline
// whose images fail, break, block or take their time as a word asks, without a real codec.
// Only for test programs that link the batch layer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/batch/worker.h"
#include "base/msg_keys.h"
#include "base/result.h"

namespace mirvo::testkit {

/// Released by a test to let "hang" images finish; they ignore the cancel flag until then.
inline std::atomic<bool>& hang_released() {
    static std::atomic<bool> released{false};
    return released;
}

/// How many "hang" images have reached the edit step.
inline std::atomic<int>& hang_entered() {
    static std::atomic<int> entered{0};
    return entered;
}

/// "bad" in the file name fails the probe; a word in the file's content chooses the rest:
/// "throw" breaks inside the decoder, "size" decodes to 9 x 6 (the probe says 8 x 6), "gif" is
/// a GIF, "block" waits in the edit step until the run is cancelled, "hang" waits there until
/// hang_released(), "slow" takes 15 ms there. Everything else is an 8 x 6 picture that encodes
/// to the three bytes "ENC".
inline batch::Pipeline stand_in_pipeline() {
    batch::Pipeline p;
    p.probe = [](const std::filesystem::path& path) -> Result<decode::ProbeInfo> {
        if (path.filename().string().find("bad") != std::string::npos)
            return fail(kImgErrUnsupported);
        std::error_code ec;
        const auto len = std::filesystem::file_size(path, ec);
        if (ec)
            return fail(kImgErrNotFound);
        return decode::ProbeInfo{8, 6, len};
    };
    p.decode_and_apply = [](std::span<const std::uint8_t> bytes, const opts::Opts&,
                            const draw::Overlay*, const IsCancelled& cancelled,
                            const draw::SourceCheck& check) -> Result<decode::DecodedImage> {
        const std::string text(bytes.begin(), bytes.end());
        const auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
        if (has("throw"))
            throw std::runtime_error("broken decoder");
        decode::DecodedImage img;
        img.width = has("size") ? 9 : 8;
        img.height = 6;
        img.pixels.assign(std::size_t{img.width} * img.height * 4, 255);
        img.kind = has("gif") ? decode::SourceKind::Gif : decode::SourceKind::Jpeg;
        // As the real decoder does, the decoded size and kind meet the run's check before any
        // edit.
        if (check) {
            MI_TRY(check(img));
        }
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        if (has("block")) {
            while (!(cancelled && cancelled()))
                pause();
            return fail(kImgErrCancelled);
        }
        if (has("hang")) {
            ++hang_entered();
            while (!hang_released().load())
                pause();
        }
        if (has("slow"))
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return img;
    };
    p.encode = [](decode::DecodedImage img, const opts::Out&, encode::Format,
                  const IsCancelled&) -> Result<encode::EncodedOutput> {
        return encode::EncodedOutput{std::vector<std::uint8_t>{'E', 'N', 'C'}, img.width,
                                     img.height, 80};
    };
    return p;
}

}  // namespace mirvo::testkit
