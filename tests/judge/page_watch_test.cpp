#include "judge/page_watch.hpp"

#include <gtest/gtest.h>

namespace tallyvane::judge {
namespace {

// The page calls the binding, and so may any script on it: whatever it hands over is read
// safely, and only what has the script's own shape counts.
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

// Selectors reach the page as JSON strings, so none can break out of the script.
TEST(PageWatchScript, HoldsEachSelectorAsAString) {
    const std::string script = page_watch_script({R"(#a"];alert(1);//)", "#b"});
    EXPECT_NE(script.find(R"(const selectors = ["#a\"];alert(1);//","#b"];)"), std::string::npos) << script;
}

}  // namespace
}  // namespace tallyvane::judge
