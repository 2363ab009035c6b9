#include "judge/page_watch.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tallyvane::judge {
namespace {

// The binding lives in the judge's world alone, but whatever reaches it is still read safely,
// and only what has the script's own shape counts.
TEST(PageSeen, ReadsTheScriptsReportsAndRefusesAnythingElse) {
    const auto seen = read_page_seen(R"({"t":1234.5,"seen":[[0,"20:00"],[8,null]]})", 9);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->pageMs, 1234.5);
    ASSERT_EQ(seen->texts.size(), 2u);
    EXPECT_EQ(seen->texts[0], (std::pair<std::size_t, std::optional<std::string>>{0, "20:00"}));
    EXPECT_EQ(seen->texts[1], (std::pair<std::size_t, std::optional<std::string>>{8, std::nullopt}));

    for (const char* payload : {"", "not json", "[]", R"({"seen":[]})", R"({"t":"1","seen":[]})",
                                R"({"t":1,"seen":[[9,"x"]]})", R"({"t":1,"seen":[[-1,"x"]]})",
                                R"({"t":1,"seen":[[0,5]]})", R"({"t":1,"seen":[[0]]})", R"({"t":1,"seen":{}})"})
        EXPECT_FALSE(read_page_seen(payload, 9)) << payload;
}

// ">>>" splits a selector only where it is a combinator: not inside a quoted string, not after
// a backslash. Empty parts stay, for the page to refuse.
TEST(SelectorParts, SplitsAtTheDeepCombinatorOnly) {
    using Parts = std::vector<std::string>;
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"#mainClock", {"#mainClock"}},
        {" .home .score ", {".home .score"}},
        {"score-board >>> #inner", {"score-board", "#inner"}},
        {"a>>>b >>>\tc", {"a", "b", "c"}},
        {"a > b >>> c > d", {"a > b", "c > d"}},
        {R"([title=">>>"] >>> b)", {R"([title=">>>"])", "b"}},
        {R"([title='a>>>"b'] >>> c)", {R"([title='a>>>"b'])", "c"}},
        {R"([title="a\">>>"] >>> b)", {R"([title="a\">>>"])", "b"}},
        {R"(#a\>>>b)", {R"(#a\>>>b)"}},
        {">>> #a", {"", "#a"}},
        {"a >>>", {"a", ""}},
        {"a >>>> b", {"a", "> b"}},
        {"", {""}},
    };
    for (const auto& [selector, parts] : cases) EXPECT_EQ(selector_parts(selector), parts) << selector;
}

// The JSON after `const queries = ` on the script's line of them.
nlohmann::json queries_in(const std::string& script) {
    const std::string lead = "const queries = ";
    const auto start = script.find(lead);
    if (start == std::string::npos) return nullptr;
    const auto end = script.find(";\n", start);
    return nlohmann::json::parse(script.substr(start + lead.size(), end - start - lead.size()), nullptr, false);
}

// Selectors reach the page as JSON strings, so none can break out of the script, nor be taken
// for one of the names put into it.
TEST(PageWatchScript, HoldsEachSelectorAsAString) {
    const std::vector<ElementQuery> queries = {
        {{R"(#a"];alert(1);//)", "@BINDING@"}, false},
        {{"@CHECK@ @QUERIES@"}, true},
        {{"#\xff\xfe"}, false},
    };
    const std::string script = page_watch_script(queries);
    const auto embedded = queries_in(script);
    ASSERT_TRUE(embedded.is_array()) << script;
    ASSERT_EQ(embedded.size(), 3u);
    EXPECT_EQ(embedded[0]["parts"], nlohmann::json({R"(#a"];alert(1);//)", "@BINDING@"}));
    EXPECT_EQ(embedded[0]["inShadowRoots"], false);
    EXPECT_EQ(embedded[1]["parts"], nlohmann::json({"@CHECK@ @QUERIES@"}));
    EXPECT_EQ(embedded[1]["inShadowRoots"], true);
    EXPECT_EQ(embedded[2]["parts"], nlohmann::json({"#\xEF\xBF\xBD\xEF\xBF\xBD"}));
    EXPECT_NE(script.find(R"(const report = globalThis["tallyvaneJudgeSeen"];)"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(globalThis["tallyvaneJudgeCheck"] = )"), std::string::npos) << script;
}

}  // namespace
}  // namespace tallyvane::judge
