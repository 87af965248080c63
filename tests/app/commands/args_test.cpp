/*
 * Feeds argument objects to the readers of Args and compares each outcome with an exact text. An
 * Args is built from a command name, the parsed arguments and a flag for a raw bytes payload, and
 * the name turns up in its rejection texts. Most checks go through outcome(), which folds a value
 * or a rejection into one string, so a table can hold accepted and refused input side by side. The
 * tables take single values, lists and destinations in turn; the last test covers the options
 * record, values passed on unread and payloads that have no keys.
 */
#include "app/commands/args.h"

#include <string>

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"

namespace mirvo::commands {
namespace {

// What one reader makes of one argument object: the value as text, or the rejection text.
template <class T>
std::string outcome(const Result<T>& r, auto&& show) {
    // The leading "!" keeps a rejection apart from a text value with the same wording. An id of 0
    // comes out as "0", a missing one as "!command c missing required key id".
    if (!r.has_value())
        return "!" + rejection_text(r.error());
    return show(*r);
}

// A null and a missing key both end as an empty optional, so both show as "absent", while 7 shows
// as "7".
std::string show_opt_id(const std::optional<std::uint32_t>& v) {
    return v ? std::to_string(*v) : "absent";
}

TEST(Args, IdsCountsAndTexts) {
    struct Case {
        const char* args;
        // Names the Args method to call; a name that matches none of the first four branches below
        // is read with text_or_null.
        const char* reader;
        std::string want;
    };
    // 4294967295 is the largest 32-bit value, and one more is refused instead of wrapping to 0.
    // The spelling decides the type: 1.0 and 1e0 are whole in value but parsed as floating point,
    // so they are refused, and both are reported as 1.0. For the same reason 18446744073709551616,
    // one past the 64-bit range, is called a number with a fraction.
    const Case cases[] = {
        {R"({"id": 0})", "id", "0"},
        {R"({"id": -0})", "id", "0"},
        {R"({"id": 4294967295})", "id", "4294967295"},
        {R"({"id": 4294967296})", "id",
         "!invalid args `id` for command `c`: found an integer 4294967296, wanted an image id (a "
         "whole number from 0 to 4294967295)"},
        {R"({"id": -1})", "id",
         "!invalid args `id` for command `c`: found an integer -1, wanted an image id (a whole "
         "number from 0 to 4294967295)"},
        {R"({"id": 1.5})", "id",
         "!invalid args `id` for command `c`: found a number with a fraction 1.5, wanted an image "
         "id (a whole "
         "number from 0 to 4294967295)"},
        {R"({"id": 1.0})", "id",
         "!invalid args `id` for command `c`: found a number with a fraction 1.0, wanted an image "
         "id (a whole "
         "number from 0 to 4294967295)"},
        {R"({"id": 1e0})", "id",
         "!invalid args `id` for command `c`: found a number with a fraction 1.0, wanted an image "
         "id (a whole "
         "number from 0 to 4294967295)"},
        {R"({"id": "1"})", "id",
         "!invalid args `id` for command `c`: found a string, wanted an image id (a whole number "
         "from 0 to 4294967295)"},
        {R"({"id": null})", "id",
         "!invalid args `id` for command `c`: found null, wanted an image id (a whole number "
         "from 0 to 4294967295)"},
        {R"({})", "id", "!command c missing required key id"},
        {R"({"id": null})", "id_or_null", "absent"},
        {R"({})", "id_or_null", "absent"},
        {R"({"id": 7})", "id_or_null", "7"},
        {R"({"id": true})", "id_or_null",
         "!invalid args `id` for command `c`: found a boolean true, wanted null or an image id "
         "(a whole number from 0 to 4294967295)"},
        {R"({"threads": 18446744073709551615})", "count", "18446744073709551615"},
        {R"({"threads": 18446744073709551616})", "count",
         "!invalid args `threads` for command `c`: found a number with a fraction "
         "1.8446744073709552e+19, "
         "wanted a whole number of 0 or more"},
        {R"({"threads": -1})", "count",
         "!invalid args `threads` for command `c`: found an integer -1, wanted a whole number of 0 "
         "or more"},
        {R"({"name": "x"})", "text", "x"},
        {R"({"name": ""})", "text", ""},
        {R"({"name": null})", "text",
         "!invalid args `name` for command `c`: found null, wanted a string"},
        {R"({"name": null})", "text_or_null", "absent"},
        {R"({"name": ["x"]})", "text_or_null",
         "!invalid args `name` for command `c`: found an array, wanted a string or null"},
    };
    for (const auto& c : cases) {
        const Json args = Json::parse(c.args);
        const Args a("c", args, false);
        const std::string reader = c.reader;
        std::string got;
        // The readers return different result types, so each branch brings its own way of showing
        // the value.
        if (reader == "id") {
            got = outcome(a.id("id"), [](auto v) { return std::to_string(v); });
        } else if (reader == "id_or_null") {
            got = outcome(a.id_or_null("id"), show_opt_id);
        } else if (reader == "count") {
            got = outcome(a.count("threads"), [](auto v) { return std::to_string(v); });
        } else if (reader == "text") {
            got = outcome(a.text("name"), [](const std::string& v) { return v; });
        } else {
            got = outcome(a.text_or_null("name"), [](const std::optional<std::string>& v) {
                return v ? *v : std::string("absent");
            });
        }
        // The reader is printed too because the same arguments appear under several: a null id is
        // refused by id and accepted by id_or_null.
        EXPECT_EQ(got, c.want) << c.args << " read as " << c.reader;
    }
}

// Each argument object is read twice under the same key, once as ids and once as texts, so one row
// shows that what suits one reader is refused by the other.
TEST(Args, Lists) {
    struct Case {
        const char* args;
        std::string ids;    // As read by ids("ids").
        std::string texts;  // As read by texts("ids").
    };
    // Elements are counted from 0, so the "2" in [1, "2"] is element 1.
    const std::string bad_id =
        "!invalid args `ids` for command `img_remove`: element 1: found a string, wanted an "
        "image id (a whole number from 0 to 4294967295)";
    // Order and duplicates are kept: [3, 1, 3] reads as "3,1,3,". An empty list is fine for both
    // readers. Reading stops at the first bad element, so the same list read as texts reports
    // element 0 alone. A value that is not an array is refused as a whole, with no element named.
    const Case cases[] = {
        {R"({"ids": []})", "", ""},
        {R"({"ids": [3, 1, 3]})", "3,1,3,",
         "!invalid args `ids` for command `img_remove`: element 0: found an integer 3, wanted a "
         "string"},
        {R"({"ids": [1, "2"]})", bad_id,
         "!invalid args `ids` for command `img_remove`: element 0: found an integer 1, wanted a "
         "string"},
        {R"({"ids": ["a", "b"]})",
         "!invalid args `ids` for command `img_remove`: element 0: found a string, wanted an "
         "image id (a whole number from 0 to 4294967295)",
         "a,b,"},
        {R"({"ids": [4294967296]})",
         "!invalid args `ids` for command `img_remove`: element 0: found an integer 4294967296, "
         "wanted an image id (a whole number from 0 to 4294967295)",
         "!invalid args `ids` for command `img_remove`: element 0: found an integer 4294967296, "
         "wanted a string"},
        {R"({"ids": "x"})",
         "!invalid args `ids` for command `img_remove`: found a string, wanted an array of image "
         "ids",
         "!invalid args `ids` for command `img_remove`: found a string, wanted an array of "
         "strings"},
        {R"({"other": 1})", "!command img_remove missing required key ids",
         "!command img_remove missing required key ids"},
    };
    // The comma follows each element, the last one too, so an empty list gives "" while a list
    // holding one empty text would give ",".
    auto join = [](const auto& v) {
        std::string s;
        for (const auto& e : v) {
            // The choice has to be made at compile time, because std::to_string has no overload
            // for a string and the other branch would not compile.
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>)
                s += e;
            else
                s += std::to_string(e);
            s += ",";
        }
        return s;
    };
    for (const auto& c : cases) {
        const Json args = Json::parse(c.args);
        const Args a("img_remove", args, false);
        EXPECT_EQ(outcome(a.ids("ids"), join), c.ids) << c.args;
        EXPECT_EQ(outcome(a.texts("ids"), join), c.texts) << c.args;
    }
}

// A destination comes as an object with named fields or as an array in the order mode, sub,
// folder. In the object a mode is a name or an object with that name as its one key and null as
// its value; extra fields are ignored, missing ones are not.
TEST(Args, Destinations) {
    struct Case {
        const char* dest;
        std::string want;  // mode/sub/folder, or the rejection text after the common prefix.
    };
    // Starts with the "!" that outcome() puts before a rejection.
    const std::string prefix = "!invalid args `dest` for command `img_run`: ";
    // The leading digit is the mode's number: 0 for sub, 1 for folder, 2 for overwrite. In "1///x"
    // the sub is empty and the folder is "/x"; in "1/s//y" the sub is "s" and the folder "/y".
    const Case cases[] = {
        {R"({"mode": "sub", "sub": "out", "folder": ""})", "0/out/"},
        {R"({"mode": "folder", "sub": "", "folder": "/x", "extra": 1})", "1///x"},
        {R"({"mode": {"overwrite": null}, "sub": "", "folder": ""})", "2//"},
        {R"(["folder", "s", "/y"])", "1/s//y"},
        {R"({"mode": "sub", "sub": "x"})", prefix + "missing field `folder`"},
        {R"({"mode": "Sub", "sub": "", "folder": ""})",
         prefix + "unknown mode \"Sub\", wanted sub, folder or overwrite"},
        {R"({"mode": {"overwrite": 1}, "sub": "", "folder": ""})",
         prefix + "field `mode`: found an object, wanted a mode name"},
        {R"({"mode": {"sub": null, "folder": null}, "sub": "", "folder": ""})",
         prefix + "field `mode`: found an object, wanted a mode name"},
        {R"({"mode": "sub", "sub": 1, "folder": ""})",
         prefix + "field `sub`: found an integer 1, wanted a string"},
        {R"({"mode": {}, "sub": "", "folder": ""})",
         prefix + "field `mode`: found an object, wanted a mode name"},
        {R"({"mode": "sub", "sub": "", "folder": null})",
         prefix + "field `folder`: found null, wanted a string"},
        {R"({"sub": "", "folder": ""})", prefix + "missing field `mode`"},
        // An array holds exactly three: one short and one over are both refused.
        {R"(["sub", "x"])", prefix + "an array destination has 2 elements, wanted 3 (mode, sub, "
                                     "folder)"},
        {R"(["sub", "x", "/y", "/z"])",
         prefix + "an array destination has 4 elements, wanted 3 (mode, sub, folder)"},
        {R"([])", prefix + "an array destination has 0 elements, wanted 3 (mode, sub, folder)"},
        {R"(["overwrite", "", 7])", prefix + "field `folder`: found an integer 7, wanted a string"},
        {R"("sub")", prefix + "found a string, wanted a destination object"},
        {R"(2)", prefix + "found an integer 2, wanted a destination object"},
    };
    for (const auto& c : cases) {
        // The value is parsed on its own and then put under the key, so text that is no object at
        // all, such as 2, can be tried as well.
        const Json args{{"dest", Json::parse(c.dest)}};
        const Args a("img_run", args, false);
        EXPECT_EQ(outcome(a.dest("dest"),
                          [](const batch::Dest& d) {
                              // The cast ties the table to the numeric values of the enum, so
                              // reordering its members would fail here.
                              return std::to_string(static_cast<int>(d.mode)) + "/" + d.sub + "/" +
                                     d.folder;
                          }),
                  c.want)
            << c.dest;
    }
}

TEST(Args, OptionsAnyAndPayloads) {
    // The default options are written out and read back, so the writer and the reader have to
    // agree on the record.
    const Json woo = opts::opts_to_json(opts::default_opts());
    const Json args{{"opts", woo}, {"patch", nullptr}};
    const Args a("img_preview", args, false);
    ASSERT_TRUE(a.opts("opts").has_value());
    EXPECT_EQ(*a.opts("opts"), opts::default_opts());
    // A null is a value like others to any(); a key that is not there is what it refuses.
    EXPECT_TRUE(a.any("patch")->is_null());
    EXPECT_EQ(rejection_text(a.any("nope").error()),
              "command img_preview missing required key nope");

    Json broken = woo;
    // One missing field is enough to refuse the whole record; it is not filled in from the
    // defaults.
    broken.erase("crop");
    const Json bad_args{{"opts", broken}};
    // The check below looks at the start of the text, which names the key and the command; the
    // reason after it is left open.
    auto bad = Args("img_preview", bad_args, false).opts("opts");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(
        rejection_text(bad.error()).starts_with("invalid args `opts` for command `img_preview`: "))
        << rejection_text(bad.error());

    // Raw bytes where a key is read; a body that reads no key never asks.
    const Args bytes("settings_set", Json::object(), true);
    EXPECT_EQ(rejection_text(bytes.any("patch").error()),
              "command settings_set expected a value for key patch but the IPC call used a bytes "
              "payload");
    // id_or_null takes a missing key as absent, yet it refuses a bytes payload: having no keys at
    // all is not the same as leaving one out.
    EXPECT_EQ(rejection_text(bytes.id_or_null("id").error()),
              "command settings_set expected a value for key id but the IPC call used a bytes "
              "payload");

    // Arguments that are not an object have no keys to give.
    const Json list = Json::array({1});
    // The same holds for text_or_null, which would give an empty optional for an object without
    // the key but rejects an array.
    EXPECT_EQ(rejection_text(Args("c", list, false).text_or_null("lang").error()),
              "invalid args `lang` for command `c`: the arguments are an array, not an object");

    // A body's own failure travels as its key with the arguments.
    EXPECT_EQ(rejection_text(Error{"img.err.io", {"a|b"}}), "img.err.io|a|b");
}

}  // namespace
}  // namespace mirvo::commands
