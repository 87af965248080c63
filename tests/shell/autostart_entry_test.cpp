/*
 * Checks the autostart entry by reading its Exec line back and comparing the arguments with the
 * program path that went in. The reader undoes one layer of escaping at a time, and reports a
 * malformed line as a single bracketed message, which can never equal the expected pair of
 * arguments. Paths that must be refused are tested separately.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/autostart.h"

namespace mirvo::shell {
namespace {

// Reads an Exec value back the way a desktop reads it: the string escapes of the key file
// first, then the field codes ("%%" is a literal "%"), then the quoting of the arguments.
std::vector<std::string> read_exec(const std::string& entry) {
    const std::string marker = "\nExec=";
    const auto at = entry.find(marker);
    if (at == std::string::npos)
        return {};
    // The search starts past the marker's own newline. If Exec is the last line and has no
    // newline, the huge length is cut to the rest of the text.
    const std::string raw =
        entry.substr(at + marker.size(), entry.find('\n', at + 1) - at - marker.size());
    // Two layers use backslashes, so one in a quoted path takes four in the file: this pass turns
    // four into two, and the quoting pass turns two into one.
    std::string unescaped;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char n = raw[++i];
            unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
            if (n != 's' && n != 'n' && n != 't' && n != 'r' && n != '\\')
                return {"(invalid string escape)"};
        } else {
            unescaped += raw[i];
        }
    }
    std::string expanded;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%') {
            if (i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
                expanded += '%';
                ++i;
            } else {
                return {"(field code)"};
            }
        } else {
            expanded += unescaped[i];
        }
    }
    std::vector<std::string> args;
    std::string cur;
    // Tracked apart from cur, so that an empty quoted argument still counts while repeated spaces
    // add none.
    bool in_arg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (quoted) {
            if (c == '\\' && i + 1 < expanded.size() &&
                std::string_view("\"`$\\").find(expanded[i + 1]) != std::string_view::npos) {
                cur += expanded[++i];
            } else if (c == '"') {
                // in_arg stays set, so text right after the closing quote joins the same argument.
                quoted = false;
            } else if (c == '`' || c == '$' || c == '\\') {
                return {"(unescaped reserved character)"};
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = in_arg = true;
        } else if (c == ' ') {
            if (in_arg)
                args.push_back(cur);
            cur.clear();
            in_arg = false;
        } else {
            cur += c;
            in_arg = true;
        }
    }
    if (quoted)
        return {"(open quote)"};
    if (in_arg)
        args.push_back(cur);
    return args;
}

TEST(AutostartEntryTest, ExecLineReadsBackAsTheProgramAndHidden) {
    // Each path holds characters special to at least one layer, apart from the plain first one.
    const std::string programs[] = {
        "/usr/bin/mirvo-image",  "/opt/My Apps/mirvo image",
        "/opt/say \"hi\"/mirvo", "/opt/back`tick`/mirvo",
        "/opt/$HOME/mirvo",      "/opt/back\\slash\\/mirvo",
        "/opt/100%/mirvo %f %U", "/opt/a b\"c`d$e\\f%g/'single'/mirvo",
    };
    for (const std::string& p : programs) {
        auto entry = autostart_entry_text(p);
        ASSERT_TRUE(entry.has_value()) << p;
        EXPECT_EQ(read_exec(*entry), (std::vector<std::string>{p, "--hidden"})) << *entry;
        EXPECT_NE(entry->find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    }
}

TEST(AutostartEntryTest, PathsAnEntryCannotCarryAreRefused) {
    // Refused are paths that are not absolute and those with control characters. The length of 10
    // keeps the NUL and the "x" after it; otherwise the string would end at "/opt/nul".
    const std::string refused[] = {"mirvo-image", "relative/mirvo", "/opt/new\nline/mirvo",
                                   "/opt/tab\there", std::string("/opt/nul\0x", 10)};
    for (const std::string& p : refused) {
        EXPECT_FALSE(autostart_entry_text(p).has_value()) << p;
    }
}

}  // namespace
}  // namespace mirvo::shell
