// The build tool that turns the front-end folder into the asset table, run on a folder of
// our own.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "base/scratch.h"
#include "shell/sha256.h"
#include "support/fixtures.h"

namespace mirvo::shell {
namespace {

TEST(EmbedAssetsTest, TableListsEveryFileWithDigestsOfScriptsAndInlineScripts) {
    testkit::TempDir scratch;
    const auto root = scratch / "renderer";
    std::filesystem::create_directories(root / "core");
    std::filesystem::create_directories(root / "fonts" / "files");
    const std::string page =
        "<!doctype html><html><head>\r\n"
        "<script src=\"core/core.js\"></script>\r\n"
        "<SCRIPT type=\"module\">inline(1);\r\n</SCRIPT>\r\n"
        "<script>two()</script>\r\n"
        "</head><body></body></html>\r\n";
    testkit::spit(root / "index.html", page);
    testkit::spit(root / "plain.html", "<p>no scripts</p>");
    testkit::spit(root / "core" / "core.js", "window.core = {};\r\nrun();\r\n");
    testkit::spit(root / "core" / "boot.js", "core.start();\n");
    testkit::spit(root / "fonts" / "files" / "a \"b\".woff2", std::string("wOF2\0\1", 6));
    const auto out = scratch / "gen" / "asset_table.cpp";

    const std::string cmd =
        std::string(MIRVO_EMBED_ASSETS) + " '" + root.string() + "' '" + out.string() + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    const std::string text = testkit::slurp(out);

    // Keys sorted, leading "/", quotes escaped; plain sizes recorded.
    const std::size_t boot = text.find("{\"/core/boot.js\"");
    const std::size_t core = text.find("{\"/core/core.js\"");
    const std::size_t font = text.find("{\"/fonts/files/a \\\"b\\\".woff2\"");
    const std::size_t index = text.find("{\"/index.html\"");
    ASSERT_NE(boot, std::string::npos);
    ASSERT_NE(font, std::string::npos);
    EXPECT_LT(boot, core);
    EXPECT_LT(core, font);
    EXPECT_LT(font, index);
    EXPECT_NE(text.find("sizeof kStored2}, 6}"), std::string::npos);

    // One digest per script file, CR LF read as LF, in key order.
    const std::string d_boot = script_digest("core.start();\n");
    const std::string d_core = script_digest("window.core = {};\nrun();\n");
    EXPECT_LT(text.find("\"" + d_boot + "\""), text.find("\"" + d_core + "\""));
    EXPECT_NE(text.find("\"" + d_core + "\""), std::string::npos);

    // The page's two inline scripts, not its outside one; the page without any has none.
    EXPECT_NE(text.find("\"" + script_digest("inline(1);\r\n") + "\""), std::string::npos);
    EXPECT_NE(text.find("\"" + script_digest("two()") + "\""), std::string::npos);
    EXPECT_NE(text.find("{\"/index.html\", kInline0, 2}"), std::string::npos);
    EXPECT_NE(text.find("{\"/plain.html\", kInline1, 0}"), std::string::npos);
}

}  // namespace
}  // namespace mirvo::shell
