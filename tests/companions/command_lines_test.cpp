// Every companion's command line in-process: each option takes exactly the one word after it,
// so the positionals after an option stay positionals, also after an option that may be given
// again.
#include "bridge/command_line.hpp"
#include "judge/command_line.hpp"
#include "play/command_line.hpp"
#include "relay/command_line.hpp"
#include "watch/command_line.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

// What a program read, as words: its positionals, then the value of the option under test.
struct Read {
    // The program's positionals joined with single spaces, including any default the program
    // filled in.
    std::string positionals;
    // The option values under test, joined with slashes in a fixed order for each program, so one
    // string compares them all.
    std::string value;
};
using Reader = std::function<std::optional<Read>(std::vector<std::string>)>;

// Runs a program's reader on the words; nothing when it refused them.
template <class Options, class Function, class Show>
std::optional<Read> read_with(Function read, Show show, std::vector<std::string> words) {
    // argv[0] is a made-up program name and the rest point into words. read_with owns words by
    // value, so the pointers stay valid and writable through the call.
    std::vector<char*> argv;
    std::string program = "program";
    argv.push_back(program.data());
    for (std::string& word : words) argv.push_back(word.data());
    // A refused command line writes its complaint to standard error. Capturing it keeps the test
    // output quiet, and the captured text is thrown away.
    testing::internal::CaptureStderr();
    auto result = read(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStderr();
    // Any result that is not the options, such as a refusal, reads as nothing.
    if (!std::holds_alternative<Options>(result)) return std::nullopt;
    return show(std::get<Options>(result));
}

// Words with single spaces between them, and an empty string for no words.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

template <class Number>
std::string text_of(Number number) {
    std::ostringstream out;
    out << number;
    return out.str();
}

struct OptionCase {
    const char* program;
    Reader reader;
    std::vector<std::string> words;
    std::string positionals;
    std::string value;

    // Lets gtest show a failing case as the program and its words rather than the struct's raw
    // bytes.
    friend void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.program << " " << joined(c.words); }
};

const Reader watch = [](std::vector<std::string> words) {
    return read_with<tallyvane::watch::WatchOptions>(
        tallyvane::watch::read_watch_command_line,
        [](const tallyvane::watch::WatchOptions& o) {
            // Watch's value is count, seconds, interval, tolerance and drift tolerance, so its
            // defaults show as 0/0/1000/50/100 in the cases below.
            return Read{o.address, text_of(o.count) + "/" + text_of(o.seconds) + "/" + text_of(o.interval) + "/" +
                                       text_of(o.tolerance) + "/" + text_of(o.driftTolerance)};
        },
        std::move(words));
};
const Reader relay = [](std::vector<std::string> words) {
    return read_with<tallyvane::relay::RelayOptions>(
        tallyvane::relay::read_relay_command_line,
        [](const tallyvane::relay::RelayOptions& o) {
            const auto& i = o.impairments;
            // The listen address comes before the targets, and an unset seed shows as "-".
            return Read{o.listen + " " + joined(o.targets),
                        text_of(i.loss) + "/" + text_of(i.duplicate) + "/" + text_of(i.reorder) + "/" +
                            text_of(i.corrupt) + "/" + text_of(i.delay.count()) + "/" + text_of(i.jitter.count()) +
                            "/" + (o.seed ? text_of(*o.seed) : "-")};
        },
        std::move(words));
};
const Reader play = [](std::vector<std::string> words) {
    return read_with<tallyvane::play::PlayOptions>(
        tallyvane::play::read_play_command_line,
        [](const tallyvane::play::PlayOptions& o) {
            return Read{o.file + " " + joined(o.destinations),
                        text_of(o.speed) + "/" + (o.seed ? text_of(*o.seed) : "-")};
        },
        std::move(words));
};
const Reader bridge = [](std::vector<std::string> words) {
    return read_with<tallyvane::bridge::BridgeOptions>(
        tallyvane::bridge::read_bridge_command_line,
        [](const tallyvane::bridge::BridgeOptions& o) { return Read{o.address, o.listen}; }, std::move(words));
};
const Reader judge = [](std::vector<std::string> words) {
    return read_with<tallyvane::judge::JudgeOptions>(
        tallyvane::judge::read_judge_command_line,
        [](const tallyvane::judge::JudgeOptions& o) {
            std::string value = text_of(o.speed) + "/" + (o.seed ? text_of(*o.seed) : "-") + "/" +
                                text_of(o.deadline.count()) + "/" + o.junit.value_or("-") + "/" +
                                o.chromium.value_or("-");
            // Each --field adds its pair in the order read, so an option given twice keeps both
            // values. Formats contribute only their number.
            for (const auto& [member, selector] : o.fields) value += " field " + member + "=" + selector;
            value += " formats " + text_of(o.formats.size());
            return Read{o.file + " " + o.url + " " + joined(o.destinations), value};
        },
        std::move(words));
};

// Runs the one test body once for each OptionCase given below.
class OneValueEach : public testing::TestWithParam<OptionCase> {};

// If an option took more than the one word after it, the next positional would end up in the
// value, or the parse would be refused.
TEST_P(OneValueEach, TheWordsAfterTheOptionValueStayPositionals) {
    const OptionCase& c = GetParam();
    const auto read = c.reader(c.words);
    ASSERT_TRUE(read.has_value()) << c.program << " refused " << joined(c.words);
    EXPECT_EQ(read->positionals, c.positionals) << c.program << " " << joined(c.words);
    EXPECT_EQ(read->value, c.value) << c.program << " " << joined(c.words);
}

const std::string kUrl = "http://127.0.0.1:8000/";
// Judge's speed 1, no seed, deadline 500, no junit file and no chromium path.
const std::string kJudgeDefaults = "1/-/500/-/-";

// Each case puts an option and its value straight before the positionals; some cases use two
// options, and one uses the same option twice. In the last judge case the chromium path's own
// leading slash follows the separator, which gives judge.xml//usr/bin/chromium.
INSTANTIATE_TEST_SUITE_P(
    EveryProgram, OneValueEach,
    testing::Values(
        OptionCase{"watch", watch, {"--count", "3", "9000"}, "9000", "3/0/1000/50/100"},
        OptionCase{"watch", watch, {"--seconds", "2.5", "9000"}, "9000", "0/2.5/1000/50/100"},
        OptionCase{"watch", watch, {"--interval", "500", "--tolerance", "20", "9000"}, "9000", "0/0/500/20/100"},
        OptionCase{"watch", watch, {"--drift-tolerance", "300", "9000"}, "9000", "0/0/1000/50/300"},
        OptionCase{"relay", relay, {"--loss", "0.5", "9000", "9001"}, "9000 9001", "0.5/0/0/0/0/0/-"},
        OptionCase{"relay", relay, {"--duplicate", "0.5", "--reorder", "0.25", "9000", "9001", "9002"},
                   "9000 9001 9002", "0/0.5/0.25/0/0/0/-"},
        OptionCase{"relay", relay, {"--corrupt", "1", "--delay", "20", "--jitter", "5", "9000", "9001"}, "9000 9001",
                   "0/0/0/1/20/5/-"},
        OptionCase{"relay", relay, {"--seed", "7", "9000", "9001"}, "9000 9001", "0/0/0/0/0/0/7"},
        OptionCase{"play", play, {"--speed", "2", "match.play"}, "match.play 127.0.0.1:25835", "2/-"},
        OptionCase{"play", play, {"--seed", "7", "match.play", "9000", "9001"}, "match.play 9000 9001", "1/7"},
        OptionCase{"bridge", bridge, {"--listen", "8082", "9000"}, "9000", "8082"},
        OptionCase{"judge", judge, {"--field", "mainClock=#clock", "match.play", kUrl},
                   "match.play " + kUrl + " 127.0.0.1:25835", kJudgeDefaults + " field mainClock=#clock formats 0"},
        OptionCase{"judge", judge,
                   {"--field", "mainClock=#clock", "--field", "period=.period", "match.play", kUrl, "9000"},
                   "match.play " + kUrl + " 9000",
                   kJudgeDefaults + " field mainClock=#clock field period=.period formats 0"},
        OptionCase{"judge", judge, {"--format", "mainClock=mm:ss", "match.play", kUrl},
                   "match.play " + kUrl + " 127.0.0.1:25835", kJudgeDefaults + " formats 1"},
        OptionCase{"judge", judge,
                   {"--speed", "2", "--seed", "7", "--deadline", "300", "--junit", "judge.xml", "--chromium",
                    "/usr/bin/chromium", "match.play", kUrl},
                   "match.play " + kUrl + " 127.0.0.1:25835", "2/7/300/judge.xml//usr/bin/chromium formats 0"}),
    [](const testing::TestParamInfo<OptionCase>& info) {
        // Each name joins the program and the case's index, as watch0 or relay4, so programs with
        // several cases still get unique names that gtest accepts.
        return std::string(info.param.program) + std::to_string(info.index);
    });

}  // namespace
