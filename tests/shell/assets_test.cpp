/*
 * Checks how front-end files are hashed, looked up, unpacked and served. Known digest values come
 * first, on plain strings. The lookup tests then run on a small table that the fixture compresses
 * itself, so its keys, sizes and contents are known in advance. The last test turns to the built
 * table and compares it with the renderer folder on disk, so it needs that source tree at run
 * time.
 */
#include "shell/assets.h"

#include <algorithm>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "base/scratch.h"
#include "shell/security.h"
#include "shell/sha256.h"

namespace mirvo::shell {
namespace {

// Writes the high four bits first, so 0xE3 gives index 14, then 3, and reads "e3"; small values
// keep their leading zero.
std::string hex(std::span<const std::uint8_t> b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t v : b) {
        out += kDigits[v >> 4];
        out += kDigits[v & 15];
    }
    return out;
}

// The span borrows the characters and copies nothing, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AssetDigestTest, Sha256AtThePaddingEdges) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    // SHA-256 appends one 0x80 byte and an 8-byte length, then fills up to 64-byte blocks. 55
    // bytes fit one block exactly (55 + 9 = 64) while 56 spill into a second; 119 fill two (119 +
    // 9 = 128) while 120 need a third. 63, 64 and 65 sit around a full block of data.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(sha256(bytes_of(c.text))), c.want) << c.text.size();
}

TEST(AssetDigestTest, Base64AndTheScriptDigestForm) {
    // The lengths cover each remainder of division by three: one byte left over ends in "==", two
    // in "=", none without padding.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(base64(bytes_of(in)), want) << in;

    const std::string lf = "document.title = \"ok\";\nrun();\n";
    EXPECT_EQ(script_digest(lf), "'sha256-WW8NBKDkjp7pbXTuybFs3IexCXaARTs07iO/WW9D/t4='");
    // CRLF line ends must hash like LF ones, so a script keeps its digest whichever of the two it
    // is saved with. A lone CR is not folded into LF and gives another digest.
    EXPECT_EQ(script_digest("document.title = \"ok\";\r\nrun();\r\n"), script_digest(lf));
    EXPECT_NE(script_digest("document.title = \"ok\";\rrun();\r"), script_digest(lf));
}

// A table of our own, compressed the way the build does it.
class LookupTest : public ::testing::Test {
protected:
    struct Stored {
        std::string key;
        std::string plain;
        std::vector<std::uint8_t> stream;
    };
    void SetUp() override {
        // The keys are deliberately usable in any order: this list is unsorted, and lookups must
        // still find each entry. The font's length is passed explicitly because its bytes contain
        // a NUL, which would end a plain literal after "wOF2".
        const std::pair<std::string, std::string> files[] = {
            {"/index.html", "<!doctype html><title>x</title>"},
            {"/core/core.js", "window.core = {};\n"},
            {"/presets.html", "<p>presets</p>"},
            {"/docs/index.html", "<p>docs</p>"},
            {"/fonts/files/f-400.woff2", std::string("wOF2\0\x01\x02", 7)},
            {"/\xC3\xBC.txt", "u umlaut"},
            {"/app.css", "body{}"},
        };
        for (const auto& [key, plain] : files) {
            // size goes in as the buffer's capacity and comes back as the number of bytes written,
            // hence the resize below; without it the stream would carry trailing zeros.
            std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
            std::vector<std::uint8_t> stream(size);
            ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                              BROTLI_MODE_GENERIC, plain.size(),
                                              bytes_of(plain).data(), &size, stream.data()));
            stream.resize(size);
            stored_.push_back({key, plain, std::move(stream)});
        }
        // A second pass, once stored_ has stopped growing: growth can move the strings, and a view
        // into a short one would then dangle.
        for (const Stored& s : stored_)
            table_.push_back({s.key, s.stream, s.plain.size()});
    }
    std::vector<Stored> stored_;
    std::vector<AssetEntry> table_;
};

TEST_F(LookupTest, RequestPathsFindTheirEntries) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    // A name may match a key directly, with ".html" added ("/presets") or as a folder holding an
    // index.html ("/docs"). Whatever matches nothing gets "/index.html" rather than a failure.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index", "/index.html"},
        {"/index.html", "/index.html"},
        {"/core/core.js", "/core/core.js"},
        {"/core/core.js/", "/core/core.js"},
        {"/Core/core.js", "/index.html"},      // keys keep their capitals
        {"/core%2Fcore.js", "/core/core.js"},  // decoded before the lookup
        {"/core%2fcore.js", "/core/core.js"},
        {"/core/core.j%73", "/core/core.js"},  // an escape ending the path
        {"/core/core.js%00", "/index.html"},   // a NUL is a byte of the name, not its end
        {"/presets", "/presets.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/fonts/files/f-400.woff2", "/fonts/files/f-400.woff2"},
        {"/%C3%BC.txt", "/\xC3\xBC.txt"},
        {"/%FC.txt", "/index.html"},  // not UTF-8: U+FFFD, no such key
        {"/%zz", "/index.html"},
        {"/missing.png", "/index.html"},
        {"//core/core.js", "/index.html"},
        {"/../core/core.js", "/index.html"},
        {"/src/app.css", "/index.html"},
    };
    for (const Case& c : cases) {
        // A null result is possible only through a table without "/index.html", which the
        // fixture's table has; the assertion still stops before the dereference.
        const AssetEntry* e = resolve_asset(table_, c.path);
        ASSERT_NE(e, nullptr) << c.path;
        EXPECT_EQ(e->key, c.key) << c.path;
    }
}

TEST(RequestNameTest, EscapesDecodeUpToTheLastCharacter) {
    // Results have lost the path's leading "/". In "/%%73" the first "%" is followed by "%7",
    // which is not a hex pair, so it stays as it is and reading resumes at the next character,
    // where "%73" gives "s". An invalid UTF-8 byte such as 0xFC becomes the three bytes of U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/%FC.txt", "\xEF\xBF\xBD.txt"},
        {"/a%", "a%"},
        {"/a%7", "a%7"},  // one hex digit short at the end
        {"/a%73", "as"},
        {"/%4a%4A", "JJ"},
        {"/%%73", "%s"},  // a broken escape gives up one character only
        {"/a%g3", "a%g3"},
        {"/a%00b", std::string_view("a\0b", 3)},
        {"/a%2F", "a/"},
        {"/a%2f/", "a/"},  // the end's "/" goes before decoding, the decoded one stays
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(request_name(path), want) << path;
}

TEST_F(LookupTest, ServedFilesCarryTheirTypeAndPagesThePolicy) {
    struct Case {
        std::string_view path;
        std::string_view type;
        bool policy;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8", true},
        {"/core/core.js", "text/javascript; charset=utf-8", false},
        {"/app.css", "text/css; charset=utf-8", false},
        {"/fonts/files/f-400.woff2", "font/woff2", false},
        {"/%C3%BC.txt", "text/plain; charset=utf-8", false},
        {"/presets", "text/html; charset=utf-8", true},
    };
    for (const Case& c : cases) {
        auto served = serve_asset(table_, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        // The policy must be absent on other types, not just present on pages.
        EXPECT_EQ(served->policy.has_value(), c.policy) << c.path;
        if (c.policy) {
            EXPECT_EQ(*served->policy, content_security_policy());
        }
        // The original is looked up by the key that was served, not by the request: "/" is
        // answered from "/index.html".
        const auto it = std::ranges::find(stored_, served->key, &Stored::key);
        ASSERT_NE(it, stored_.end());
        EXPECT_EQ(std::string(served->body.begin(), served->body.end()), it->plain) << c.path;
    }
    EXPECT_EQ(asset_content_type("/a.PNG"), "image/png");
    // The dot belongs to the folder name, so the file has no extension and gets the generic type.
    // Extensions match in either case, but ".htm" does not count as a page.
    EXPECT_EQ(asset_content_type("/dir.d/noext"), "application/octet-stream");
    EXPECT_TRUE(is_html_key("/X.HTML"));
    EXPECT_FALSE(is_html_key("/x.htm"));
}

TEST_F(LookupTest, BrokenOrMisSizedStreamsFail) {
    // A copy is altered, so the table's own entry stays intact. Its page is 31 bytes long:
    // announcing 30 or 32 must both fail, as the size has to match exactly.
    AssetEntry longer = table_[0];
    longer.plain_size -= 1;  // the stream holds one byte more than announced
    EXPECT_FALSE(asset_bytes(longer).has_value());
    AssetEntry shorter = table_[0];
    shorter.plain_size += 1;
    EXPECT_FALSE(asset_bytes(shorter).has_value());
    const std::vector<std::uint8_t> junk{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(asset_bytes({"/index.html", junk, 4}).has_value());
    // This one-entry slice holds just "/core/core.js", so the fallback page is missing too and the
    // lookup has nothing to return.
    EXPECT_EQ(resolve_asset(std::span<const AssetEntry>(table_).subspan(1, 1), "/nothing"),
              nullptr);
}

TEST(AssetTableTest, BuiltTableHoldsEveryFrontEndFileCompressed) {
    const std::filesystem::path root = std::filesystem::path(MIRVO_SOURCE_DIR) / "renderer";
    std::vector<std::string> on_disk;
    std::vector<std::string> script_digests_on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            on_disk.push_back("/" + std::filesystem::relative(e.path(), root).generic_string());
    }
    // Directory iteration has no fixed order. Comparing the whole sorted list with the table's
    // keys catches missing, extra and doubled files, and also requires the table to be sorted by
    // key.
    std::ranges::sort(on_disk);
    std::vector<std::string> keys;
    for (const AssetEntry& e : asset_table())
        keys.emplace_back(e.key);
    EXPECT_EQ(keys, on_disk);
    ASSERT_NE(find_asset(asset_table(), "/index.html"), nullptr);

    for (const std::string& key : on_disk) {
        // The leading "/" must go: joining root with an absolute path would discard root and read
        // from the top of the file system.
        const std::string plain = testkit::slurp(root / key.substr(1));
        const AssetEntry* e = find_asset(asset_table(), key);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->plain_size, plain.size()) << key;
        auto bytes = asset_bytes(*e);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), plain) << key;
        // Digests are gathered in key order, and the comparison below expects the built list in
        // that same order, one entry for each script.
        if (key.ends_with(".js"))
            script_digests_on_disk.push_back(script_digest(plain));
    }
    std::vector<std::string> built(script_digests().begin(), script_digests().end());
    EXPECT_EQ(built, script_digests_on_disk);
    // The start page must carry no inline scripts of its own.
    EXPECT_TRUE(inline_script_digests("/index.html").empty());

    auto page = serve_asset("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->key, "/index.html");
    // An empty optional never equals a value, so this also fails if the policy is missing.
    EXPECT_EQ(page->policy, content_security_policy());
}

}  // namespace
}  // namespace mirvo::shell
