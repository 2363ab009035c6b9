#include "web/control_page.hpp"

#include "web/routes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(file), {}};
}

// The page goes out exactly as tests/golden/control_page.html holds it; a change to the page
// is made in both.
TEST(ControlPage, IsTheGoldenFileByteForByte) {
    const std::string golden = read_file(TALLYVANE_GOLDEN_DIR "/control_page.html");
    if (kControlPage == golden) return;
    // Name the first line that differs: a whole page in a failure message is unreadable.
    std::istringstream pageLines{std::string(kControlPage)};
    std::istringstream goldenLines{golden};
    std::string pageLine;
    std::string goldenLine;
    for (int number = 1;; ++number) {
        const bool inPage = static_cast<bool>(std::getline(pageLines, pageLine));
        const bool inGolden = static_cast<bool>(std::getline(goldenLines, goldenLine));
        if (!inPage && !inGolden) break;
        if (inPage != inGolden || pageLine != goldenLine) {
            ADD_FAILURE() << "line " << number << " differs:\n  page:   " << (inPage ? pageLine : "(none)")
                          << "\n  golden: " << (inGolden ? goldenLine : "(none)");
            return;
        }
    }
    ADD_FAILURE() << "the page and the golden file differ in their last line feed";
}

// What the golden file cannot show: that the page and the rest of the tool agree.
TEST(ControlPage, EveryPathItUsesIsServedWithItsMethod) {
    const std::string page(kControlPage);
    const std::regex request(R"re((hx-post|hx-get|src)="(/[^"]*)")re");
    int paths = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), request), end; it != end; ++it) {
        const auto method = (*it)[1] == "hx-post" ? http::verb::post : http::verb::get;
        const std::string target = (*it)[2];
        std::string scratch;
        const auto answer = dispatch(SharedGameState::create(), method, target, scratch);
        EXPECT_EQ(answer.status, http::status::ok) << (*it)[0];
        ++paths;
    }
    EXPECT_EQ(paths, 12) << "ten buttons, the state view and the tool's copy of htmx";
}

TEST(ControlPage, AsksTheCdnForTheHtmxVersionTheToolServes) {
    const std::string page(kControlPage);
    const std::string script = read_file(TALLYVANE_HTMX_FILE);
    std::smatch asked;
    std::smatch served;
    ASSERT_TRUE(std::regex_search(page, asked, std::regex(R"(https://[^"]*htmx\.org@([0-9.]+)/)")));
    ASSERT_TRUE(std::regex_search(script, served, std::regex(R"re(version:"([0-9.]+)")re")));
    EXPECT_EQ(asked.str(1), served.str(1));
}

}  // namespace
}  // namespace tallyvane::web
