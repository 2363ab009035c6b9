// Reading recordings back to their bytes and times: the one JSON string decoder as a table, the
// watcher's lines and the tool's console output.
#include "feed/datagram_json.hpp"
#include "play/json_string.hpp"
#include "play/play_file.hpp"
#include "play/recording.hpp"

#include <gtest/gtest.h>

namespace tallyvane::play {
namespace {

using feed::JsonString;
using feed::read_json_string;
using std::chrono::milliseconds;

TEST(JsonString, ReadsBackTheBytesEvenWhereTheyAreNotUtf8) {
    struct Case {
        std::string_view json;
        std::string_view bytes;
    };
    const Case cases[] = {
        {R"("")", ""},
        {R"("plain {} text")", "plain {} text"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0000\u001f\u0041")", std::string_view("\0\x1f" "A", 3)},
        {R"("\u00e9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
        {"\"\xc3\xa9 as UTF-8\"", "\xc3\xa9 as UTF-8"},
        {R"("\udc80\udcff\uDCFE")", "\x80\xff\xfe"},
        {R"("a\udcc3\udca9b")", "a\xc3\xa9" "b"},  // two stray bytes that happen to spell é
        {R"("\ud83d\udc80")", "\xf0\x9f\x92\x80"},  // a pair whose second half looks like a byte
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("x" trailing)", "x"},
    };
    for (const Case& c : cases) {
        // The second argument is the offset of the opening quote. Reading stops at the closing
        // quote, so anything after it is left alone.
        const auto read = read_json_string(c.json, 0);
        ASSERT_EQ(read.index(), 0u) << c.json << ": " << std::get<std::string>(read);
        EXPECT_EQ(std::get<JsonString>(read).bytes, c.bytes) << c.json;
    }
    // In {"a":"b"} the value's opening quote is at offset 5 and its closing quote at 7, so end is
    // 8, one past the string.
    EXPECT_EQ(std::get<JsonString>(read_json_string(R"({"a":"b"})", 5)).end, 8u);
}

TEST(JsonString, RefusesWhatJsonDoesNotAllow) {
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    const Case cases[] = {
        {"x", "a string must start with a quote"},
        {R"("open)", "a string without its closing quote"},
        {R"("ends in \)", "a string without its closing quote"},
        {"\"tab\there\"", "a control character not escaped in a string"},
        {R"("\x41")", R"(a bad escape \x in a string)"},
        {"\"\\\x1b[2J\"", R"(a bad escape \\u001b in a string)"},
        {R"("\u12")", R"(a bad escape \u12" in a string)"},
        {R"("\udc7f")", R"(a bad escape \udc7f in a string)"},   // a low half below the byte range
        {R"("\ude00")", R"(a bad escape \ude00 in a string)"},
        {R"("\ud83d")", R"(a bad escape \ud83d in a string)"},   // a first half alone
        {R"("\ud83dx")", R"(a bad escape \ud83d in a string)"},
        {R"("\ud83d\u0041")", R"(a bad escape \ud83d in a string)"},
    };
    for (const Case& c : cases) {
        const auto read = read_json_string(c.json, 0);
        ASSERT_EQ(read.index(), 1u) << c.json;
        EXPECT_EQ(std::get<std::string>(read), c.error) << c.json;
    }
}

TEST(TextMember, IsTakenOutSoTheRestParsesAsStandardJson) {
    // Only the top-level "text" member is taken, and those nested in note and problems stay in the
    // rest. Its value becomes null, and the spaces around its colon go.
    const auto taken = take_text_member(
        R"({"seq":1,"note":{"text":"nested \udcff"},"text" : "{\"a\":\udcff}","problems":[{"text":"\udc80"}]})");
    ASSERT_EQ(taken.index(), 0u);
    const auto& [rest, text] = std::get<TextTaken>(taken);
    EXPECT_EQ(text, "{\"a\":\xff}");
    // The nested lone-half escapes are rewritten as the bytes shown, so a standard JSON library
    // can parse the rest.
    EXPECT_EQ(rest, "{\"seq\":1,\"note\":{\"text\":\"nested \xef\xbf\xbd\"},\"text\":null,\"problems\":[{\"text\":"
                    "\"\xef\xbf\xbd\"}]}");
    EXPECT_EQ(std::get<TextTaken>(take_text_member(R"({"seq":1})")).text, std::nullopt);
    EXPECT_EQ(std::get<std::string>(take_text_member(R"({"text":"\q"})")), R"("text": a bad escape \q in a string)");
}

// The blank line is skipped, and the summary line yields no datagram. Times are t_ms less the
// first line's, so 5000, 6012 and 6500 become 0, 1012 and 1500.
const std::string kRecording =
    R"({"seq":1,"t_ms":5000,"interval_ms":null,"bytes":3,"text":"abc","state":null,"problems":[]})" "\n"
    R"({"seq":2,"t_ms":6012,"interval_ms":1012,"bytes":2,"text":"\udcff\n","state":null,"problems":[{"code":"not-json","text":"\udcff"}]})" "\n"
    "\n"
    R"({"seq":3,"t_ms":6500,"interval_ms":488,"bytes":0,"text":"","state":null,"problems":[]})" "\n"
    R"({"summary":{"datagrams":3,"problems":2}})" "\n";

TEST(WatchRecording, GivesEachTextAtItsTimeFromTheFirst) {
    const auto read = read_watch_recording(kRecording, "r.jsonl");
    ASSERT_EQ(read.index(), 0u) << std::get<std::string>(read);
    const Recording expected{{milliseconds(0), "abc"}, {milliseconds(1012), "\xff\n"}, {milliseconds(1500), ""}};
    EXPECT_EQ(std::get<Recording>(read), expected);
}

TEST(WatchRecording, NamesTheLineThatDoesNotRead) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Each error starts with the name given and the line number, counted from 1. A t_ms of 1.5 is
    // refused as not whole, and so is an absent one.
    const Case cases[] = {
        {"{\"t_ms\":1,\"text\":\"a\"}\n{\"t_ms\":2,\"text\":\"b\"\n", "r:2: not a JSON object"},
        {"{\"t_ms\":1,\"text\":\"a\"}\n[1]\n", "r:2: not a JSON object"},
        {"{\"seq\":1,\"t_ms\":1,\"state\":null}\n",
         "r:1: no \"text\" member: a recording of tallyvane-watch --json has one on every line"},
        {"{\"text\":\"a\",\"t_ms\":1.5}\n", "r:1: no whole number \"t_ms\""},
        {"{\"text\":\"a\"}\n", "r:1: no whole number \"t_ms\""},
        {"{\"text\":\"\\udc00\",\"t_ms\":1}\n", "r:1: \"text\": a bad escape \\udc00 in a string"},
    };
    for (const Case& c : cases) {
        const auto read = read_watch_recording(c.text, "r");
        ASSERT_EQ(read.index(), 1u) << c.text;
        EXPECT_EQ(std::get<std::string>(read), c.error);
    }
}

TEST(ConsoleOutput, PlaysTheSentLinesOneCycleApart) {
    // Only lines starting exactly with "Sent: " are datagrams, each one second after the last. An
    // indented one is ignored, and a final "Sent: " with no line feed gives an empty datagram.
    const auto recording = read_console_output(
        "Control page: http://127.0.0.1:8080/\nSent: {\"a\":1}\nHome team scored! New score: 3-0\nSent: {\"a\":2}\n"
        "  Sent: indented is not a Sent line\nSent: ");
    const Recording expected{{milliseconds(0), "{\"a\":1}"}, {milliseconds(1000), "{\"a\":2}"}, {milliseconds(2000), ""}};
    EXPECT_EQ(recording, expected);
}

// The tool's datagrams hold no carriage return: one before the line feed came from the file.
TEST(ConsoleOutput, SavedWithWindowsLineEndsSendsTheSameDatagrams) {
    // With the carriage return stripped, the datagrams equal those of the same output saved with
    // plain line feeds.
    const auto recording = read_console_output("Sending data to: x\r\nSent: {\"a\":1}\r\nSent: {\"a\":2}\r\n");
    const Recording expected{{milliseconds(0), "{\"a\":1}"}, {milliseconds(1000), "{\"a\":2}"}};
    EXPECT_EQ(recording, expected);
}

TEST(PlayFile, TellsTheKindFromTheContent) {
    EXPECT_TRUE(std::holds_alternative<Recording>(std::get<Playable>(read_play_file("\n" + kRecording, "f"))));
    // A "Sent: " line makes the file read as console output, and its other lines are dropped.
    const auto console = read_play_file("Listening\nSent: {}\n", "f");
    EXPECT_EQ(std::get<Recording>(std::get<Playable>(console)), (Recording{{milliseconds(0), "{}"}}));
    // The line starting with "#" is a comment, so the brace in it does not make the file a
    // recording. An empty file also reads as a scenario.
    EXPECT_TRUE(std::holds_alternative<Scenario>(std::get<Playable>(read_play_file("# {\nwait 1\n", "f"))));
    EXPECT_TRUE(std::holds_alternative<Scenario>(std::get<Playable>(read_play_file("", "f"))));
    // The three leading bytes are dropped, leaving the two steps start and wait.
    EXPECT_EQ(std::get<Scenario>(std::get<Playable>(read_play_file("\xef\xbb\xbfstart\nwait 1\n", "f"))).size(), 2u);
    // "Send:" is not a console output line, so the file stays a scenario and the bad step is named
    // with file and line.
    EXPECT_EQ(std::get<std::string>(read_play_file("wait 1\nsend x\nSend: {}\n", "s.play")), R"(s.play:3: unknown step "Send:")");
    // A JSON line without "text" is read as a recording and fails with the file and line prefix.
    EXPECT_EQ(std::get<std::string>(read_play_file("{\"t_ms\":1}\n", "r")).substr(0, 5), "r:1: ");
}

}  // namespace
}  // namespace tallyvane::play
