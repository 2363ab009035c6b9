#include "web/control_page.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace tallyvane::web {
namespace {

std::vector<std::string> page_lines() {
    std::vector<std::string> lines;
    std::string_view rest = kControlPage;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "last line has no line feed";
            break;
        }
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return lines;
}

TEST(ControlPage, PlainAsciiIn49Lines) {
    for (const char c : kControlPage) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << "byte " << int(byte);
    }
    const auto lines = page_lines();
    ASSERT_EQ(lines.size(), 49u);
    EXPECT_EQ(lines.front(), "<!DOCTYPE html>");
    EXPECT_EQ(lines[1], "<html lang=\"en\">");
    EXPECT_EQ(lines[2], "<head>");
    EXPECT_EQ(lines[3], "    <meta charset=\"UTF-8\">");
    EXPECT_EQ(lines[4], "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">");
    EXPECT_EQ(lines[5], "    <title>Tallyvane Test Tool</title>");
    EXPECT_EQ(lines[8], "    <style>");
    EXPECT_EQ(lines[45], "    <div id=\"gameState\" hx-get=\"/state\" hx-trigger=\"load, every 1s\"></div>");
    EXPECT_EQ(lines[46], "");
    EXPECT_EQ(lines[47], "</body>");
    EXPECT_EQ(lines[48], "</html>");
}

TEST(ControlPage, LoadsHtmxFromACdnElseFromTheToolWithOneIntegrityHash) {
    const auto lines = page_lines();
    ASSERT_GT(lines.size(), 7u);
    const std::regex script(
        R"re(    <script src="https://[a-z.]+/[^"]*htmx\.org@1\.9\.10[^"]*" integrity="(sha384-[A-Za-z0-9+/]{64})" crossorigin="anonymous"></script>)re");
    std::smatch cdn;
    ASSERT_TRUE(std::regex_match(lines[6], cdn, script)) << lines[6];
    // Only when the CDN copy did not run; written into the document so that it blocks like the first.
    EXPECT_EQ(lines[7], "    <script>window.htmx || document.write('<script src=\"/htmx.min.js\" integrity=\"" + cdn.str(1) +
                            "\" crossorigin=\"anonymous\"><\\/script>')</script>");
}

TEST(ControlPage, StyleSheet) {
    const auto lines = page_lines();
    ASSERT_GT(lines.size(), 29u);
    const std::vector<std::string> expected{
        "        body {",        "            font-family: Arial, sans-serif;",
        "            max-width: 600px;", "            margin: 0 auto;",
        "            padding: 20px;", "        }",
        "        button {",      "            margin: 10px 5px;",
        "            padding: 10px;", "            font-size: 16px;",
        "        }",             "        #gameState {",
        "            margin-top: 20px;", "            border: 1px solid #ccc;",
        "            padding: 10px;", "        }",
        "    </style>",          "</head>",
        "<body>",               "    <h1>Tallyvane Test Tool</h1>",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 29), expected);
}

TEST(ControlPage, TenButtonsInRowsOfTwoFourAndFour) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> rows{
        {{"/start", "Start Counter"}, {"/stop", "Stop Counter"}},
        {{"/increment_home", "Increment Home Score"},
         {"/increment_away", "Increment Away Score"},
         {"/increment_period", "Increment Period"},
         {"/decrement_period", "Decrement Period"}},
        {{"/penalty_home/1", "Start Home Penalty 1"},
         {"/penalty_home/2", "Start Home Penalty 2"},
         {"/penalty_away/1", "Start Away Penalty 1"},
         {"/penalty_away/2", "Start Away Penalty 2"}},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        expected.emplace_back("    <div>");
        for (const auto& [path, text] : row)
            expected.push_back("        <button hx-post=\"" + path + "\" hx-swap=\"none\">" + text + "</button>");
        expected.emplace_back("    </div>");
    }
    const auto lines = page_lines();
    ASSERT_GE(lines.size(), 45u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 29, lines.begin() + 45), expected);
}

}  // namespace
}  // namespace tallyvane::web
