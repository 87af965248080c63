#include "app/draw/resize.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bands.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/vector_targets.h"

namespace mirvo::draw {
namespace {

using testkit::TestImage;

// Straightforward double-precision resampler: premultiplied, horizontal then vertical, window
// clamped to the picture and renormalised, pixel centres at i + 0.5.
struct RefWeights {
    std::int64_t first = 0;
    std::vector<double> w;
};

std::vector<RefWeights> ref_weights(std::uint32_t src, std::uint32_t dst) {
    const double scale = double(src) / double(dst);
    const double stretch = std::max(scale, 1.0);
    std::vector<RefWeights> out(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double center = (i + 0.5) * scale;
        std::int64_t lo =
            std::max<std::int64_t>(0, std::int64_t(std::ceil(center - 3 * stretch - 0.5)));
        std::int64_t hi =
            std::min<std::int64_t>(src - 1, std::int64_t(std::floor(center + 3 * stretch - 0.5)));
        double sum = 0;
        out[i].first = lo;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double x = std::fabs((double(j) + 0.5 - center) / stretch);
            const double v = x < 1e-12 ? 1.0
                                       : (x >= 3 ? 0.0
                                                 : 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) /
                                                       (M_PI * M_PI * x * x));
            out[i].w.push_back(v);
            sum += v;
        }
        for (double& v : out[i].w)
            v /= sum;
    }
    return out;
}

// Premultiplied double result (r*a, g*a, b*a in 0..255 units, a in 0..255) per output pixel.
std::vector<double> reference(const TestImage& img, std::uint32_t tw, std::uint32_t th) {
    const auto wx = ref_weights(img.width, tw);
    const auto wy = ref_weights(img.height, th);
    std::vector<double> mid(std::size_t(tw) * img.height * 4, 0.0);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < tw; ++x) {
            for (std::size_t k = 0; k < wx[x].w.size(); ++k) {
                const std::uint8_t* p = img.at(std::uint32_t(wx[x].first + std::int64_t(k)), y);
                const double a = p[3];
                for (int c = 0; c < 3; ++c)
                    mid[(std::size_t(y) * tw + x) * 4 + c] += wx[x].w[k] * p[c] * a / 255.0;
                mid[(std::size_t(y) * tw + x) * 4 + 3] += wx[x].w[k] * a;
            }
        }
    }
    std::vector<double> out(std::size_t(tw) * th * 4, 0.0);
    for (std::uint32_t y = 0; y < th; ++y) {
        for (std::size_t k = 0; k < wy[y].w.size(); ++k) {
            const std::size_t sy = std::size_t(wy[y].first) + k;
            for (std::size_t i = 0; i < std::size_t(tw) * 4; ++i) {
                out[std::size_t(y) * tw * 4 + i] += wy[y].w[k] * mid[sy * tw * 4 + i];
            }
        }
    }
    return out;
}

// Largest colour error as seen on screen: premultiplied difference, plus alpha difference.
struct Errors {
    double colour = 0;
    double alpha = 0;
};

Errors compare(const std::vector<double>& ref, const std::vector<std::uint8_t>& got) {
    Errors e;
    for (std::size_t i = 0; i < got.size(); i += 4) {
        const double ra = std::clamp(ref[i + 3], 0.0, 255.0);
        e.alpha = std::max(e.alpha, std::fabs(ra - got[i + 3]));
        for (int c = 0; c < 3; ++c) {
            const double rc = std::clamp(ref[i + c], 0.0, ra);  // premultiplied
            const double gc = got[i + c] * double(got[i + 3]) / 255.0;
            e.colour = std::max(e.colour, std::fabs(rc - gc));
        }
    }
    return e;
}

// Error of straight colour for opaque results.
double compare_opaque(const std::vector<double>& ref, const std::vector<std::uint8_t>& got) {
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::fabs(std::clamp(ref[i], 0.0, 255.0) - got[i]));
    }
    return worst;
}

struct SizeCase {
    std::uint32_t w, h, tw, th;
};

const SizeCase kSizes[] = {
    {64, 48, 32, 24},   // halve
    {50, 37, 13, 10},   // about 1/3.7
    {200, 120, 10, 6},  // 1/20
    {40, 30, 60, 45},   // x1.5
    {9, 7, 63, 49},     // x7
    {1, 1, 20, 10},     // a single pixel spread out
    {1, 17, 5, 3},      // one-pixel-wide source
    {17, 1, 4, 1},      // one-pixel-high source
    {30, 20, 30, 7},    // only the height changes
    {31, 23, 1, 1},     // everything into one pixel
    {23, 19, 24, 18},   // nearly the same size
};

TEST(ResizeRgba, AgreesWithDoublePrecisionReferenceOnEveryPath) {
    for (const SizeCase& sc : kSizes) {
        const TestImage opaque = testkit::photo_like(sc.w, sc.h, 3);
        const TestImage alpha = testkit::photo_like(sc.w, sc.h, 5, testkit::Alpha::Varying);
        const auto ref_opaque = reference(opaque, sc.tw, sc.th);
        const auto ref_alpha = reference(alpha, sc.tw, sc.th);
        testkit::on_every_vector_target([&] {
            SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h) + " -> " +
                         std::to_string(sc.tw) + "x" + std::to_string(sc.th));
            auto a = resize_rgba(opaque.pixels, sc.w, sc.h, sc.tw, sc.th);
            ASSERT_TRUE(a.has_value());
            ASSERT_EQ(a->size(), std::size_t(sc.tw) * sc.th * 4);
            EXPECT_LE(compare_opaque(ref_opaque, *a), 1.0);

            auto b = resize_rgba(alpha.pixels, sc.w, sc.h, sc.tw, sc.th);
            ASSERT_TRUE(b.has_value());
            const Errors e = compare(ref_alpha, *b);
            EXPECT_LE(e.alpha, 1.0);
            EXPECT_LE(e.colour, 1.0);
        });
    }
}

TEST(ResizeRgba, VectorPathsMatchThePlainPath) {
    const TestImage img = testkit::photo_like(97, 61, 9, testkit::Alpha::Varying);
    testkit::use_vector_target(HWY_SCALAR);
    auto plain = resize_rgba(img.pixels, 97, 61, 41, 26);
    testkit::use_vector_target(0);
    ASSERT_TRUE(plain.has_value());
    testkit::on_every_vector_target([&] {
        auto got = resize_rgba(img.pixels, 97, 61, 41, 26);
        ASSERT_TRUE(got.has_value());
        int worst = 0;
        for (std::size_t i = 0; i < got->size(); ++i)
            worst = std::max(worst, std::abs(int((*got)[i]) - int((*plain)[i])));
        EXPECT_LE(worst, 1);
    });
}

TEST(ResizeRgba, ConstantPicturesStayExactlyConstant) {
    const testkit::TestImage colours[] = {
        testkit::solid(13, 11, 200, 17, 90, 255),
        testkit::solid(13, 11, 10, 200, 30, 77),
        testkit::solid(13, 11, 255, 255, 255, 1),
        testkit::solid(13, 11, 0, 0, 0, 255),
    };
    for (const TestImage& img : colours) {
        testkit::on_every_vector_target([&] {
            for (const SizeCase& sc :
                 {SizeCase{13, 11, 5, 4}, SizeCase{13, 11, 40, 29}, SizeCase{13, 11, 1, 1}}) {
                auto got = resize_rgba(img.pixels, sc.w, sc.h, sc.tw, sc.th);
                ASSERT_TRUE(got.has_value());
                for (std::size_t i = 0; i < got->size(); ++i) {
                    ASSERT_EQ((*got)[i], img.pixels[i % 4]) << "byte " << i;
                }
            }
        });
    }
}

TEST(ResizeRgba, TransparentNeighboursDoNotDarkenOpaquePixels) {
    // Red opaque pixels beside transparent black ones, as a row and as a block.
    TestImage img = testkit::solid(8, 6, 0, 0, 0, 0);
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            std::uint8_t* p = img.at(x, y);
            p[0] = 255;
            p[3] = 255;
        }
    }
    testkit::on_every_vector_target([&] {
        for (const SizeCase& sc :
             {SizeCase{8, 6, 4, 3}, SizeCase{8, 6, 3, 2}, SizeCase{8, 6, 21, 13}}) {
            auto got = resize_rgba(img.pixels, sc.w, sc.h, sc.tw, sc.th);
            ASSERT_TRUE(got.has_value());
            int seen = 0;
            for (std::size_t i = 0; i < got->size(); i += 4) {
                if ((*got)[i + 3] == 0)
                    continue;
                ++seen;
                EXPECT_EQ((*got)[i], 255) << "pixel " << i / 4;
                EXPECT_EQ((*got)[i + 1], 0);
                EXPECT_EQ((*got)[i + 2], 0);
            }
            EXPECT_GT(seen, 0);
        }
    });
}

TEST(ResizeRgba, LengthSizesAndCopies) {
    const TestImage img = testkit::photo_like(7, 5, 1, testkit::Alpha::Varying);
    std::vector<std::uint8_t> px = img.pixels;

    std::vector<std::uint8_t> short_by_one(px.begin(), px.end() - 1);
    auto bad = resize_rgba(short_by_one, 7, 5, 3, 3);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().wire(), std::string(kImgErrBroken));

    std::vector<std::uint8_t> longer = px;
    longer.resize(px.size() + 9, 0xEE);
    auto copy = resize_rgba(longer, 7, 5, 7, 5);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, px);  // exact copy, extra bytes ignored

    auto scaled_long = resize_rgba(longer, 7, 5, 3, 2);
    auto scaled = resize_rgba(px, 7, 5, 3, 2);
    ASSERT_TRUE(scaled_long.has_value());
    EXPECT_EQ(*scaled_long, *scaled);

    struct Empty {
        std::uint32_t w, h, tw, th;
        std::size_t bytes;
    };
    const Empty empties[] = {{7, 5, 0, 4, 0}, {7, 5, 4, 0, 0}, {0, 5, 3, 2, 24}, {7, 0, 2, 2, 16}};
    for (const Empty& e : empties) {
        auto got = resize_rgba(px, e.w, e.h, e.tw, e.th);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), e.bytes);
        EXPECT_TRUE(std::all_of(got->begin(), got->end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(ResizeRgba, StrongAspectChangeMatchesReference) {
    // Tall source into a single row: the vertical window covers thousands of rows, which the
    // resampler handles in several column strips.
    const TestImage img = testkit::photo_like(300, 3000, 4);
    const auto ref = reference(img, 200, 1);
    testkit::on_every_vector_target([&] {
        auto got = resize_rgba(img.pixels, 300, 3000, 200, 1);
        ASSERT_TRUE(got.has_value());
        EXPECT_LE(compare_opaque(ref, *got), 1.0);
    });
}

// Idle helper threads make the resampler cut the output into bands of rows, some of which run
// on the helpers; every byte must be what one thread alone gives. The sizes do not divide into
// the bands evenly, and the tall source needs several column strips.
TEST(ResizeRgba, BandsOnHelperThreadsGiveTheSameBytes) {
    struct Case {
        std::uint32_t w, h, tw, th;
    };
    const Case cases[] = {
        {400, 333, 123, 97},    // down, 6 bands of 16 or 17 rows
        {61, 47, 200, 150},     // up
        {400, 12000, 300, 32},  // two bands, each in two strips
        {50, 40, 30, 31},       // too few rows for a second band
    };
    BandHelpers helpers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { helpers.help(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                     std::to_string(c.tw) + "x" + std::to_string(c.th));
        const TestImage img = testkit::photo_like(c.w, c.h, 5, testkit::Alpha::Varying);
        testkit::on_every_vector_target([&] {
            auto alone = resize_rgba(img.pixels, c.w, c.h, c.tw, c.th);
            ASSERT_TRUE(alone.has_value());
            while (helpers.idle() < 3)
                std::this_thread::yield();
            const ScopedBandHelpers use(helpers);
            auto banded = resize_rgba(img.pixels, c.w, c.h, c.tw, c.th);
            ASSERT_TRUE(banded.has_value());
            EXPECT_TRUE(*banded == *alone);
        });
    }
    helpers.stop();
    for (auto& t : threads)
        t.join();
}

// A source handed out row band by row band, as a decoder gives it; counts the rows it gave.
struct Feed {
    const TestImage& img;
    std::uint32_t next = 0;
    int calls = 0;
    int fail_at = -1;  // the call that fails, if any
    RowFeed fn() {
        return [this](std::uint8_t* out, std::uint32_t count) -> Result<void> {
            if (calls++ == fail_at)
                return fail(kImgErrCut);
            if (count > img.height - next)
                return fail(kImgErrBroken);
            std::memcpy(out, img.at(0, next), std::size_t{count} * img.width * 4);
            next += count;
            return ok();
        };
    }
};

std::vector<std::uint8_t> crop_then_resize(const TestImage& img, const SourceWindow& part,
                                           std::uint32_t tw, std::uint32_t th) {
    std::vector<std::uint8_t> crop;
    for (std::uint32_t y = part.y; y < part.y + part.h; ++y)
        crop.insert(crop.end(), img.at(part.x, y), img.at(part.x, y) + std::size_t{part.w} * 4);
    std::vector<std::uint8_t> out(std::size_t{tw} * th * 4);
    EXPECT_TRUE(resize_rgba_into(crop, part.w, part.h, out, tw, th).has_value());
    return out;
}

TEST(ResizeRgbaFed, SameBytesAsCroppingFirstWithOrWithoutHelpers) {
    struct Case {
        std::uint32_t w, h;
        SourceWindow part;
        std::uint32_t tw, th;
    };
    const Case cases[] = {
        {97, 61, {0, 0, 97, 61}, 31, 19},          // whole source, uneven factors
        {200, 150, {13, 7, 150, 101}, 47, 33},     // a window inside
        {64, 300, {0, 20, 64, 250}, 5, 70},        // tall: many bands of rows
        {300, 17, {0, 0, 300, 17}, 100, 1},        // one output row, a short last band
        {40, 40, {39, 0, 1, 40}, 1, 13},           // one column at the edge
        {120, 90, {10, 33, 100, 1}, 25, 1},        // one source row inside one band
        {600, 400, {100, 0, 400, 400}, 120, 120},  // the square crop of a landscape
    };
    BandHelpers helpers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { helpers.help(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " window " +
                     std::to_string(c.part.x) + "," + std::to_string(c.part.y) + " " +
                     std::to_string(c.part.w) + "x" + std::to_string(c.part.h) + " -> " +
                     std::to_string(c.tw) + "x" + std::to_string(c.th));
        // Alpha from 0 to 255 across the picture, 128 among it.
        const TestImage img = testkit::photo_like(c.w, c.h, 9, testkit::Alpha::Varying);
        const std::vector<std::uint8_t> want = crop_then_resize(img, c.part, c.tw, c.th);
        for (bool with_helpers : {false, true}) {
            SCOPED_TRACE(with_helpers ? "helpers" : "alone");
            while (with_helpers && helpers.idle() < 3)
                std::this_thread::yield();
            std::optional<ScopedBandHelpers> use;
            if (with_helpers)
                use.emplace(helpers);
            Feed feed{img};
            std::vector<std::uint8_t> got(want.size(), 0xAB);
            ASSERT_TRUE(resize_rgba_fed(feed.fn(), c.w, c.h, c.part, got, c.tw, c.th).has_value());
            EXPECT_EQ(feed.next, c.h);  // every row read, those outside the window too
            EXPECT_TRUE(got == want);
        }
    }
    helpers.stop();
    for (auto& t : threads)
        t.join();
}

// The band of window rows from this one on is filtered late.
std::atomic<std::uint32_t> g_slow_band{0};

void delay_slow_band(std::uint32_t first_row) {
    if (first_row == g_slow_band.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

TEST(ResizeRgbaFed, NoOutputRowIsSummedBeforeItsRowsAreFiltered) {
    // One helper sleeps in a band while the others are free to sum any output row handed to
    // them: a row whose window reached into that band would read it unfiltered. The vertical
    // factors step the windows' ends over every source row, so some output row's window ends
    // exactly at each band's first row. Each run draws a new picture, so a reused buffer never
    // holds the right rows by chance.
    struct Case {
        std::uint32_t h, th;
    };
    const Case cases[] = {{320, 251}, {240, 397}};
    BandHelpers helpers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { helpers.help(); });
    detail::set_fed_filter_hook(delay_slow_band);
    std::uint32_t seed = 20;
    for (const Case& c : cases) {
        for (std::uint32_t band : {1U, 2U, 5U}) {
            SCOPED_TRACE(std::to_string(c.h) + " -> " + std::to_string(c.th) + " rows, band " +
                         std::to_string(band) + " late");
            const TestImage img = testkit::photo_like(48, c.h, ++seed, testkit::Alpha::Varying);
            const SourceWindow part{0, 0, 48, c.h};
            const std::vector<std::uint8_t> want = crop_then_resize(img, part, 40, c.th);
            g_slow_band = band * 16;
            while (helpers.idle() < 3)
                std::this_thread::yield();
            const ScopedBandHelpers use(helpers);
            Feed feed{img};
            std::vector<std::uint8_t> got(want.size(), 0xAB);
            ASSERT_TRUE(resize_rgba_fed(feed.fn(), 48, c.h, part, got, 40, c.th).has_value());
            EXPECT_TRUE(got == want);
        }
    }
    detail::set_fed_filter_hook(nullptr);
    helpers.stop();
    for (auto& t : threads)
        t.join();
}

TEST(ResizeRgbaFed, AFailingFeedOrABadWindowEndsIt) {
    const TestImage img = testkit::photo_like(90, 200, 2);
    std::vector<std::uint8_t> out(30 * 60 * 4);
    BandHelpers helpers;
    std::thread helper([&] { helpers.help(); });
    for (int fail_at : {0, 3, 12}) {
        for (bool with_helpers : {false, true}) {
            SCOPED_TRACE("fails at call " + std::to_string(fail_at) +
                         (with_helpers ? " with helpers" : ""));
            std::optional<ScopedBandHelpers> use;
            if (with_helpers)
                use.emplace(helpers);
            Feed feed{img, 0, 0, fail_at};
            auto r = resize_rgba_fed(feed.fn(), 90, 200, {0, 0, 90, 200}, out, 30, 60);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().key, kImgErrCut);
            EXPECT_EQ(feed.calls, fail_at + 1);  // nothing read after the failure
        }
    }
    helpers.stop();
    helper.join();
    // Windows outside the source, empty sizes and a wrong output length.
    const SourceWindow bad[] = {{0, 0, 91, 200}, {1, 0, 90, 200}, {0, 150, 90, 51}, {0, 0, 0, 5}};
    for (const SourceWindow& part : bad) {
        Feed feed{img};
        EXPECT_EQ(resize_rgba_fed(feed.fn(), 90, 200, part, out, 30, 60).error().key,
                  kImgErrBroken);
        EXPECT_EQ(feed.calls, 0);
    }
    Feed feed{img};
    EXPECT_FALSE(resize_rgba_fed(feed.fn(), 90, 200, {0, 0, 90, 200}, out, 30, 59).has_value());
}

TEST(Lanczos3, KernelValues) {
    EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
    for (double x : {1.0, 2.0, -1.0, -2.0})
        EXPECT_NEAR(lanczos3(x), 0.0, 1e-12);
    for (double x : {3.0, 3.5, -4.0, 100.0})
        EXPECT_EQ(lanczos3(x), 0.0);
    EXPECT_NEAR(lanczos3(0.5), 0.6079271, 1e-6);
    EXPECT_NEAR(lanczos3(1.5), -0.1350949, 1e-6);
    EXPECT_DOUBLE_EQ(lanczos3(-0.7), lanczos3(0.7));
}

}  // namespace
}  // namespace mirvo::draw
