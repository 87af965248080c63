/*
 * Checks the English and Vietnamese dictionaries and the lookups built on them. The dictionary
 * tests parse both texts strictly, walk them side by side, compare their keys with a full ordered
 * list, pin the back end's texts, and scan the source tree for key literals that have no entry.
 * The lookup tests cover the fallback to Vietnamese, the reply to a language request and the
 * filling of placeholders. The current language is state shared by set_lang, t, translate_message
 * and i18n_get_reply, so the tests that use it set it first and leave "vi" behind.
 */
#include "base/i18n.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo {
namespace {

// Counts the texts without the leading "_meta" entry, hence the + 1 wherever it is compared with a
// dictionary's size. A new key means changing this number, the list of groups below and both
// dictionaries together.
constexpr std::size_t kKeyCount = 234;

OrderedJson parse_dictionary(std::string_view code) {
    // Strict: a key written twice would silently hide the first text.
    auto parsed = parse_json_strict(dictionary_text(code), "dict");
    // The streamed error is evaluated only when the check fails, which is just when the result
    // holds an error.
    EXPECT_TRUE(parsed.has_value()) << code << ": " << parsed.error().wire();
    // After a failed parse the caller gets an empty object, so the test goes on and its own checks
    // fail instead of the result being read without a value.
    return parsed.has_value() ? *parsed : OrderedJson::object();
}

// The "{...}" placeholders of a text: a brace, letters or digits, a closing brace.
std::set<std::string> placeholders(const std::string& text) {
    // A set ignores order and repetition, so a translation may move or repeat a placeholder. "{1}
    // of {0}" and "{0}, {1}, {0}" give the same set.
    std::set<std::string> found;
    // The search resumes one character after the brace and not after the scanned run, so in "{{0}"
    // the second brace still starts a match.
    for (std::size_t open = text.find('{'); open != std::string::npos;
         open = text.find('{', open + 1)) {
        std::size_t end = open + 1;
        // The cast is needed because isalnum is undefined for negative values, and where char is
        // signed the UTF-8 bytes of Vietnamese letters are negative.
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0)) {
            ++end;
        }
        // The first test rejects "{}", and the second stops a text that ends in "{0" from being
        // read past its end.
        if (end > open + 1 && end < text.size() && text[end] == '}') {
            found.insert(text.substr(open, end - open + 1));
        }
    }
    return found;
}

TEST(DictionaryTest, BothHoldTheSameKeysInTheSameOrderWithMatchingPlaceholders) {
    const OrderedJson en = parse_dictionary("en");
    const OrderedJson vi = parse_dictionary("vi");
    // The sizes are asserted first because the loop below checks only the English iterator for its
    // end and moves the Vietnamese one along with it.
    ASSERT_EQ(en.size(), kKeyCount + 1);
    ASSERT_EQ(vi.size(), kKeyCount + 1);

    // "_meta" has to be the first entry, since the loop below skips exactly one entry in each
    // dictionary.
    ASSERT_EQ(en.begin().key(), "_meta");
    ASSERT_EQ(vi.begin().key(), "_meta");
    EXPECT_EQ(en["_meta"], (OrderedJson{{"name", "English"}}));
    EXPECT_EQ(vi["_meta"], (OrderedJson{{"name", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"}}));
    // The names in the language list and those inside the dictionaries are kept separately, so
    // they are compared here.
    for (const auto& [code, name] : languages()) {
        EXPECT_EQ(load_dictionary(code)["_meta"]["name"], name) << code;
    }

    auto e = en.begin();
    auto v = vi.begin();
    // Both iterators step past "_meta" first, because its value is an object and the loop expects
    // strings.
    for (++e, ++v; e != en.end(); ++e, ++v) {
        SCOPED_TRACE(e.key());
        // One key added or moved in a single file shifts each pair after it, so the walk stops at
        // the first mismatch rather than report them all.
        ASSERT_EQ(e.key(), v.key());
        ASSERT_TRUE(e->is_string());
        ASSERT_TRUE(v->is_string());
        const std::string en_text = e->get<std::string>();
        const std::string vi_text = v->get<std::string>();
        EXPECT_FALSE(en_text.empty());
        EXPECT_FALSE(vi_text.empty());
        EXPECT_EQ(placeholders(en_text), placeholders(vi_text));
        // A text must already be in composed form. A decomposed letter looks the same on screen
        // but has other bytes, and byte-for-byte comparisons would fail.
        EXPECT_EQ(vi_text, to_nfc(vi_text));
    }
}

TEST(DictionaryTest, EveryKeyTheBackEndUsesIsInBoth) {
    const OrderedJson en = parse_dictionary("en");
    const OrderedJson vi = parse_dictionary("vi");
    // This goes one way only: dictionary keys that are not in kBackendKeys are no error here.
    for (std::string_view key : kBackendKeys) {
        EXPECT_TRUE(en.contains(key)) << key;
        EXPECT_TRUE(vi.contains(key)) << key;
    }
}

// Every key the program needs, group by group in the dictionaries' order. A key spelt wrongly
// in both files would pass the same-keys check above and show up as a raw key on screen.
TEST(DictionaryTest, HoldExactlyTheKeysThePagesAndTheBackEndLookUp) {
    // A prefix, a dot and one name make a key, and a name may itself contain dots: "core.set" with
    // "theme.dark" gives "core.set.theme.dark". The order of groups and names counts, because the
    // finished list is compared as a sequence.
    struct Group {
        const char* prefix;
        const char* names;  // space-separated
    };
    // clang-format off
    const Group groups[] = {
        {"core.tray", "open settings quit"},
        {"core.win", "min max close"},
        {"core.nav", "home settings about"},
        {"core.set", "look theme theme.dark theme.light theme.system accent font lang system "
                     "autostart autostart.sub start_hidden start_hidden.sub close_to_tray "
                     "close_to_tray.sub data data_dir open_dir saved"},
        {"core.about", "version quit"},
        {"core.accent", "auto amber indigo teal sapphire radiant arcane dire rose"},
        {"img", "brand_sub nav nav_presets cancel add add_dir clear del open_out stop stopping "
                "drop no_image dup skipped run run_n running less more q preset preset_save"},
        {"img.pick", "images logo"},
        {"img.hero", "empty empty_sub have have_sub start run run_sub done stopped failed sec"},
        {"img.pv", "cmp src before after from to"},
        {"img.filter", "all ok err"},
        {"img.op", "on off drag orient orient_note crop resize adjust logo meta"},
        {"img.sum", "orient none no_logo no_text tile width height long box pad crop"},
        {"img.crop", "ratio focus"},
        {"img.pos", "0 1 2 3 4 5 6 7 8"},
        {"img.rs", "width height long box size frame pad bg none enlarge"},
        {"img.adj", "brightness contrast saturation sharpen reset"},
        {"img.logo", "image text pick text_ph tile pos size opacity margin"},
        {"img.meta", "note srgb keep color_note"},
        {"img.out", "title format quality limit shrink bg name slug"},
        {"img.fmt", "webp webplossless jpg png same"},
        {"img.dest", "title sub folder over sub_note pick none over_note"},
        {"img.over", "title text ok"},
        {"img.close", "title text ok"},
        {"img.pre", "sub import mine builtin none custom use export remove remove_q save_title "
                    "save_text saved used exported imported imported_nologo"},
        {"img.set", "title threads threads_sub"},
        {"img.err", "broken cut unsupported too_big file_big memory not_found denied disk_full io "
                    "heic_codec heic encode webp_side limit name backup changed over_kind "
                    "logo_none logo_text logo_read font dest empty busy cancelled field "
                    "preset_name preset_builtin presets_file preset_file preset_version settings_big"},
        {"img.cli", "error fail sum bad_arg no_value need no_preset no_in help"},
    };
    // clang-format on
    std::vector<std::string> want = {"_meta"};
    for (const Group& g : groups) {
        // A name list that runs over several literals needs a space at the end of each piece but
        // the last, or two names would fuse into one.
        std::string names = g.names;
        for (std::size_t at = 0; at < names.size();) {
            // After the last name find returns npos, which min turns into the length. For "min max
            // close" the names start at 0, 4 and 8; the last ends at 13, so at becomes 14 and the
            // loop stops.
            const std::size_t end = std::min(names.find(' ', at), names.size());
            want.push_back(std::string(g.prefix) + "." + names.substr(at, end - at));
            at = end + 1;
        }
    }
    // Checks the list itself against the count, so that a name missing here is reported before any
    // dictionary is compared with it.
    ASSERT_EQ(want.size(), kKeyCount + 1);
    for (std::string_view code : {"en", "vi"}) {
        std::vector<std::string> got;
        const OrderedJson dict = parse_dictionary(code);
        for (auto it = dict.begin(); it != dict.end(); ++it)
            got.push_back(it.key());
        // Comparing vectors checks the order as well as the presence of each key, which a lookup
        // with contains would not.
        EXPECT_EQ(got, want) << code;
    }
}

// Scans the program's sources for the keys they report or look up by their literal text
// ("img.err.io|" + detail counts as "img.err.io"), so a key added in code without a text in
// both dictionaries is caught here rather than shown raw to the user.
TEST(DictionaryTest, EveryKeyWrittenInTheSourcesIsInBoth) {
    namespace fs = std::filesystem;
    const OrderedJson en = parse_dictionary("en");
    const OrderedJson vi = parse_dictionary("vi");
    // The scan covers these four groups. A misspelt key of another group, such as "img.pre.", is
    // not found by it.
    const std::string_view prefixes[] = {"img.err.", "img.cli.", "core.tray.", "img.pick."};
    const std::string_view extensions[] = {".cpp", ".h", ".hpp", ".js", ".mjs", ".html"};
    // Stops at the closing quote, at the '|' before an argument and at capitals, since the
    // characters of a key are lowercase letters, digits, '_' and '.'.
    auto is_key_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    };

    const fs::path src = fs::path(MIRVO_SOURCE_DIR) / "src";
    // Asserted because the directory iterator below would throw if the folder did not exist.
    ASSERT_TRUE(fs::is_directory(src)) << src;
    // Collects the keys seen so that the check at the end can tell a working scan from one that
    // read nothing. An empty scan would otherwise pass, with no key to complain about.
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        // The extension includes its dot and is compared with case, so a file ending in ".CPP"
        // would be skipped.
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() ||
            std::find(std::begin(extensions), std::end(extensions), ext) == std::end(extensions)) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        for (std::string_view prefix : prefixes) {
            // The search moves on by one character and not by the whole key, so a second match
            // close behind the first is still seen.
            for (std::size_t at = text.find(prefix); at != std::string::npos;
                 at = text.find(prefix, at + 1)) {
                // A key counts only directly after a quote or backtick, which leaves out names
                // mentioned in plain comment text. The test for 0 comes first because there is no
                // character before the start of the file.
                if (at == 0 || (text[at - 1] != '"' && text[at - 1] != '\'' && text[at - 1] != '`'))
                    continue;
                std::size_t end = at + prefix.size();
                while (end < text.size() && is_key_char(text[end]))
                    ++end;
                std::string key = text.substr(at, end - at);
                // Removes dots left at the end, as in a literal that is only the start of a key.
                // "img.err." becomes "img.err", 7 characters; one more makes the 8 of the prefix,
                // so the next test skips it.
                while (!key.empty() && key.back() == '.')
                    key.pop_back();
                // A bare prefix ("img.err.") is a test on a key's group, not a key.
                if (key.size() + 1 == prefix.size())
                    continue;
                found.insert(key);
                // The line number is one more than the count of newlines before the match.
                const std::size_t line =
                    1 + static_cast<std::size_t>(std::count(
                            text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
                // EXPECT lets the scan go on, so one run lists all the missing keys with their
                // places instead of the first alone.
                EXPECT_TRUE(en.contains(key) && vi.contains(key))
                    << key << " at " << entry.path().lexically_relative(src).string() << ":"
                    << line;
            }
        }
    }
    // The scan must have seen the keys the command-line mode and the tray use.
    for (const char* key : {"img.cli.help", "img.err.io", "core.tray.quit"})
        EXPECT_EQ(found.count(key), 1u) << key;
}

// The texts the back end shows itself (tray, errors, command-line lines), byte for byte.
TEST(DictionaryTest, BackEndTextsAreExact) {
    // The literals are compared with the stored UTF-8 as they stand, so any change of wording or
    // punctuation in a dictionary has to be repeated here.
    struct Row {
        const char* key;
        const char* en;
        const char* vi;
    };
    // clang-format off
    const Row rows[] = {
        {"core.tray.open", "Open",
         "Mở"},
        {"core.tray.settings", "Settings",
         "Cài đặt"},
        {"core.tray.quit", "Quit",
         "Thoát"},
        {"img.err.broken", "Damaged image, cannot be read",
         "Ảnh hỏng, không đọc được"},
        {"img.err.cut", "Truncated image (incomplete download or copy)",
         "Ảnh bị cắt cụt (tải hoặc chép chưa xong)"},
        {"img.err.unsupported", "Not an image, or an unsupported format",
         "Không phải ảnh hoặc định dạng chưa hỗ trợ"},
        {"img.err.too_big", "Image too large ({0}×{1}), limit is 250 megapixels",
         "Ảnh quá lớn ({0}×{1}), tối đa 250 triệu điểm ảnh"},
        {"img.err.file_big", "File is over 1 GB",
         "File trên 1 GB"},
        {"img.err.memory", "Not enough memory for this image",
         "Không đủ bộ nhớ cho ảnh này"},
        {"img.err.not_found", "File no longer exists",
         "Không còn thấy file này"},
        {"img.err.denied", "No permission to read or write here",
         "Không có quyền đọc hoặc ghi ở đây"},
        {"img.err.disk_full", "Disk is full",
         "Ổ đĩa đầy"},
        {"img.err.io", "File error: {0}",
         "Lỗi đọc ghi file: {0}"},
        {"img.err.heic_codec", "HEIC codec missing. Install the packages \"libheif1\" and \"libde265-0\" (apt install libheif1 libde265-0).",
         "Máy chưa có bộ đọc HEIC. Cài gói \"libheif1\" và \"libde265-0\" (apt install libheif1 libde265-0)."},
        {"img.err.heic", "libheif could not read this HEIC image ({0})",
         "libheif không đọc được ảnh HEIC này ({0})"},
        {"img.err.encode", "Could not encode this image",
         "Không nén được ảnh này"},
        {"img.err.webp_side", "WebP allows at most 16383 px per side, this image is {0}×{1}",
         "WebP chỉ cho mỗi cạnh tối đa 16383 px, ảnh này {0}×{1}"},
        {"img.err.limit", "Cannot get under {0} KB: smallest is {1} KB at {2}×{3}. Turn on \"Shrink further\" or reduce the size.",
         "Không nén nổi xuống {0} KB: nhỏ nhất được {1} KB ở cỡ {2}×{3}. Bật \"thu nhỏ ảnh thêm\" hoặc giảm cỡ."},
        {"img.err.name", "Too many files with the same name",
         "Quá nhiều file trùng tên"},
        {"img.err.backup", "Backup did not match the original, stopped to stay safe",
         "Bản sao lưu không khớp ảnh gốc, đã dừng để giữ an toàn"},
        {"img.err.changed", "The original was just changed by another program, not overwritten",
         "Ảnh gốc vừa bị chương trình khác sửa, không ghi đè"},
        {"img.err.over_kind", "Only still JPG, PNG and WebP can be overwritten",
         "Chỉ ghi đè được JPG, PNG, WebP ảnh tĩnh"},
        {"img.err.logo_none", "No logo file chosen",
         "Chưa chọn file logo"},
        {"img.err.logo_text", "No watermark text entered",
         "Chưa nhập chữ để đóng lên ảnh"},
        {"img.err.logo_read", "Cannot read the logo: {0}",
         "Không đọc được logo: {0}"},
        {"img.err.font", "Cannot read a font for the watermark text (install one, for example the package fonts-dejavu-core)",
         "Không đọc được phông chữ để đóng chữ lên ảnh (cài một phông, ví dụ gói fonts-dejavu-core)"},
        {"img.err.dest", "The output folder cannot be used, choose another",
         "Thư mục lưu không dùng được, anh chọn lại"},
        {"img.err.empty", "No images",
         "Chưa có ảnh nào"},
        {"img.err.busy", "Still processing, wait or press Stop",
         "Đang xử lý ảnh, đợi xong hoặc bấm Dừng"},
        {"img.err.cancelled", "Cancelled",
         "Đã huỷ"},
        {"img.err.field", "Invalid value in \"{0}\"",
         "Giá trị không hợp lệ ở phần \"{0}\""},
        {"img.err.preset_name", "Please enter a preset name",
         "Anh đặt tên cho mẫu đã"},
        {"img.err.preset_builtin", "That is a built-in preset name, choose another",
         "Tên này là mẫu có sẵn, anh đặt tên khác"},
        {"img.err.presets_file", "The presets file is damaged (presets.json)",
         "File lưu mẫu bị hỏng (presets.json)"},
        {"img.err.preset_file", "Not a valid .mirvoimage preset file",
         "Không phải file mẫu .mirvoimage hợp lệ"},
        {"img.err.preset_version", "Preset file version {0} is not supported by this app",
         "File mẫu phiên bản {0}, app này chưa đọc được"},
        {"img.err.settings_big", "The settings are too large to save (over 4 MiB), nothing was changed",
         "Cài đặt quá lớn, không lưu được (quá 4 MiB), chưa thay đổi gì"},
        {"img.cli.error", "ERROR",
         "LỖI"},
        {"img.cli.fail", "FAILED",
         "LỖI"},
        {"img.cli.sum", "Done {0}/{1} images, {2} failed: {3} MB -> {4} MB, {5} s",
         "Xong {0}/{1} ảnh, {2} lỗi: {3} MB -> {4} MB, {5} giây"},
        {"img.cli.bad_arg", "Unknown argument \"{0}\"",
         "Không hiểu tham số \"{0}\""},
        {"img.cli.no_value", "Missing or invalid value after {0}",
         "Thiếu hoặc sai giá trị sau {0}"},
        {"img.cli.need", "Missing argument {0}",
         "Thiếu tham số {0}"},
        {"img.cli.no_preset", "No preset \"{0}\" (see --list-presets)",
         "Không có mẫu \"{0}\" (xem --list-presets)"},
        {"img.cli.no_in", "Not found: \"{0}\"",
         "Không thấy \"{0}\""},
        {"img.cli.help", "mirvo-image --preset \"<preset name | .mirvoimage file>\" --in <folder | image> --out <folder> [--threads N] [--json]\nmirvo-image --list-presets [--json]\nExit codes: 0 = all done, 1 = bad arguments, 2 = some images failed. Originals are never modified.",
         "mirvo-image --preset \"<tên mẫu | file .mirvoimage>\" --in <thư mục | ảnh> --out <thư mục> [--threads N] [--json]\nmirvo-image --list-presets [--json]\nMã thoát: 0 = xong hết, 1 = sai tham số, 2 = có ảnh lỗi. Ảnh gốc không bao giờ bị sửa."},
    };
    // clang-format on
    const OrderedJson en = parse_dictionary("en");
    const OrderedJson vi = parse_dictionary("vi");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        // The empty default turns a missing key into an ordinary mismatch with the expected text,
        // and the trace names the key.
        EXPECT_EQ(en.value(row.key, ""), row.en);
        EXPECT_EQ(vi.value(row.key, ""), row.vi);
    }
}

// The program runs on Debian: no text may send the user to another system's tools.
TEST(DictionaryTest, TextsNameThisSystem) {
    struct Row {
        const char* key;
        // An empty list means that nothing has to stay; the banned words below are still looked
        // for.
        std::vector<const char*> keeps;  // placeholders and names that must stay
    };
    const Row rows[] = {
        {"img.err.heic_codec", {"libheif1", "libde265-0"}},
        {"img.err.heic", {"{0}"}},
        {"img.err.font", {}},
        {"img.cli.help", {"mirvo-image --preset", "mirvo-image --list-presets", "--json"}},
    };
    for (const char* lang : {"en", "vi"}) {
        const OrderedJson dict = parse_dictionary(lang);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(lang) + " " + row.key);
            const std::string text = dict.value(row.key, "");
            // An empty text holds no banned word and would pass that check, so it is ruled out
            // first.
            ASSERT_FALSE(text.empty());
            for (const char* word : {"Windows", "Microsoft", ".exe"})
                EXPECT_EQ(text.find(word), std::string::npos) << word;
            for (const char* word : row.keeps)
                EXPECT_NE(text.find(word), std::string::npos) << word;
        }
    }
}

TEST(LookupTest, FallsBackToVietnameseThenToTheKey) {
    struct Case {
        const char* lang;
        const char* key;
        const char* want;
    };
    // Codes are matched exactly, so "EN" falls back to Vietnamese like "fr" and the empty code.
    // "_meta" comes back as its own name because its value is an object and not a text. t looks up
    // the whole string: it neither splits at '|' nor fills "{0}", which is the work of
    // translate_message.
    const Case cases[] = {
        {"en", "core.tray.quit", "Quit"},
        {"vi", "core.tray.quit", "Tho\xC3\xA1t"},
        {"fr", "core.tray.quit", "Tho\xC3\xA1t"},
        {"", "core.tray.quit", "Tho\xC3\xA1t"},
        {"EN", "core.tray.quit", "Tho\xC3\xA1t"},
        {"en", "_meta", "_meta"},
        {"en", "img.err.io|disk on fire", "img.err.io|disk on fire"},
        {"en", "img.err.io", "File error: {0}"},
        {"vi", "no.such.key", "no.such.key"},
        {"en", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.key);
        set_lang(c.lang);
        EXPECT_EQ(t(c.key), c.want);
    }
    // An empty code reads back as "vi", but an unknown one is kept: after "fr" the current
    // language is "fr", although its texts come from the Vietnamese dictionary.
    set_lang("");
    EXPECT_EQ(current_lang(), "vi");
    set_lang("fr");
    EXPECT_EQ(current_lang(), "fr");
    // The language outlives the test, so it goes back to "vi" here instead of staying on "fr".
    set_lang("vi");
}

TEST(LookupTest, UnknownCodesSelectTheVietnameseDictionary) {
    EXPECT_EQ(load_dictionary("en"), parse_dictionary("en"));
    // "en " and "En" are in the list because the code is neither trimmed nor folded to lower case.
    for (std::string_view code : {"vi", "", "fr", "en ", "En"}) {
        EXPECT_EQ(load_dictionary(code), parse_dictionary("vi")) << code;
    }
}

TEST(I18nReplyTest, ChoosesTheRequestedOrCurrentLanguage) {
    // current is the language set beforehand and requested the one asked for, if any. lang and
    // dict are separate columns because the reply may name one language and carry the texts of
    // another.
    struct Case {
        const char* current;
        std::optional<std::string> requested;
        const char* lang;
        const char* dict;
    };
    // A known request wins over the current language, and an unknown one ("de") gives way to it.
    // With no request and "fr" set, the reply still says "fr" but its dictionary is the Vietnamese
    // one.
    const Case cases[] = {
        {"en", std::string("de"), "en", "en"}, {"vi", std::string("en"), "en", "en"},
        {"en", std::string("vi"), "vi", "vi"}, {"fr", std::nullopt, "fr", "vi"},
        {"en", std::nullopt, "en", "en"},
    };
    const OrderedJson fallback = parse_dictionary("vi");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + c.requested.value_or("(none)"));
        set_lang(c.current);
        // The absence of a request is passed as a null pointer. Otherwise the pointer is to the
        // string inside the case, which outlives the call.
        const OrderedJson reply = i18n_get_reply(c.requested ? &*c.requested : nullptr);
        std::vector<std::string> keys;
        for (auto it = reply.begin(); it != reply.end(); ++it)
            keys.push_back(it.key());
        // The keys are compared as a sequence, so their order in the reply is fixed too.
        EXPECT_EQ(keys, (std::vector<std::string>{"dict", "fallback", "lang", "languages"}));
        EXPECT_EQ(reply["lang"], c.lang);
        EXPECT_EQ(reply["dict"], parse_dictionary(c.dict));
        EXPECT_EQ(reply["dict"].begin().key(), "_meta");
        // The fallback is the Vietnamese dictionary in each case, even where dict already holds
        // the same texts.
        EXPECT_EQ(reply["fallback"], fallback);
        EXPECT_EQ(reply["languages"],
                  OrderedJson::parse(R"([{"code":"vi","name":"Ti\u1ebfng Vi\u1ec7t"},)"
                                     R"({"code":"en","name":"English"}])"));
    }
    set_lang("vi");
}

TEST(TranslateTest, PlaceholdersAreFilledInOnePassAndTheLastTakesTheRest) {
    struct Case {
        const char* text;
        std::vector<std::string_view> args;
        const char* want;
    };
    // The placeholder with the highest number takes the remaining arguments joined with '|',
    // wherever it stands: "{1}-{0}" with a, b, c gives "b|c-a". If it is repeated, each copy gets
    // the whole rest. A placeholder with no argument stays as written. Digits are read as a
    // number, so "{0001}" is argument 1, but the five digits of "{00001}" are left alone.
    const Case cases[] = {
        {"{0} and {1}", {"a", "b"}, "a and b"},
        {"{1} before {0}", {"a", "b"}, "b before a"},
        {"{0}{0}", {"x"}, "xx"},
        {"no placeholder", {"a", "b"}, "no placeholder"},
        {"{0} and {1}", {"a"}, "a and {1}"},
        {"{0}", {}, "{0}"},
        {"{0}", {""}, ""},
        // One argument more than placeholders, and three more: the highest takes them all.
        {"\"{0}\"", {"a", "b"}, "\"a|b\""},
        {"{0}×{1}", {"10", "20", "x", "y"}, "10×20|x|y"},
        {"{1}-{0}", {"a", "b", "c"}, "b|c-a"},
        {"{0} {0}", {"a", ""}, "a| a|"},
        {"{0}", {"", ""}, "|"},
        // What an argument brings in is not read again.
        {"{0} and {1}", {"{1}", "b"}, "{1} and b"},
        {"{0}", {"{0}"}, "{0}"},
        {"{0} {1}", {"{1}{0}", "}"}, "{1}{0} }"},
        // Only "{" digits "}" is a placeholder.
        {"{} {x} {0 {-1} {00001} {", {"a"}, "{} {x} {0 {-1} {00001} {"},
        {"{0001}", {"a", "b"}, "b"},
        {"{9}|{10}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, "9|10|11"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill_placeholders(c.text, c.args), c.want) << c.text;

    set_lang("en");
    // The '|' inside the path splits it into two arguments, "/photos/a" and "b.jpg". "{0}" is the
    // highest placeholder and joins them again, so the path comes out whole.
    EXPECT_EQ(translate_message("img.cli.no_in|/photos/a|b.jpg"), "Not found: \"/photos/a|b.jpg\"");
    // The first argument is itself "{1}" and must stay so, while the real second placeholder takes
    // 7.
    EXPECT_EQ(translate_message("img.err.too_big|{1}|7"),
              "Image too large ({1}×7), limit is 250 megapixels");
    // A '|' with nothing after it means one empty argument, which fills the placeholder. Without
    // the '|' there is no argument, and "{0}" stays in the text.
    EXPECT_EQ(translate_message("img.err.io|"), "File error: ");
    EXPECT_EQ(translate_message("img.err.io"), "File error: {0}");
    // For an unknown key only the key comes back, and its arguments are dropped.
    EXPECT_EQ(translate_message("no.such.key|a|b"), "no.such.key");
    set_lang("vi");
    EXPECT_EQ(translate_message("img.cli.need|--in"), "Thi\xE1\xBA\xBFu tham s\xE1\xBB\x91 --in");
}

}  // namespace
}  // namespace mirvo
