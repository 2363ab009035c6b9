/*
 * Reads the judge's command line with CLI11 and turns the given fields and formats into one plan
 * per member. Validators check --deadline, --field, --format and the URL while parsing, and each
 * refuses the texts the later conversion would refuse. Because of that, the code after
 * parse_options takes std::get of the expected alternative without checking again. member_plans
 * then lays the options over each member's defaults, in kMembers order.
 */
#include "judge/command_line.hpp"

#include "companion/parse_options.hpp"

#include <CLI/CLI.hpp>

namespace tallyvane::judge {

namespace {

// "MEMBER=REST" with MEMBER one of the feed's; gives the two, or why not.
std::variant<std::pair<std::string, std::string>, std::string> member_and(const std::string& text) {
    // The split is at the first '=', so the rest may hold more: "a=b=c" gives member "a" and rest
    // "b=c".
    const auto equals = text.find('=');
    if (equals == std::string::npos) return text + " is not MEMBER=...";
    std::string member = text.substr(0, equals);
    if (!is_member(member)) return member + " is not a member of the feed";
    return std::pair{member, text.substr(equals + 1)};
}

}  // namespace

std::variant<JudgeOptions, int> read_judge_command_line(int argc, char** argv) {
    JudgeOptions options;
    std::uint64_t seed = 0;
    // Kept as an unsigned count so the validator can bound it; the shown default comes from
    // options.deadline (500 ms).
    std::uint64_t deadline = static_cast<std::uint64_t>(options.deadline.count());
    std::vector<std::string> fields, formats;
    std::string chromium, junit;
    CLI::App app{"Plays a match to a display page, as tallyvane-play does, watches the page in headless Chromium, "
                 "and says for every datagram and member whether the page showed the right text, and how long "
                 "after the datagram left.",
                 companion::kJudgeProgram};
    companion::add_speed_option(app, options.speed);
    const auto* seedOption = companion::add_seed_option(app, seed, "seed the simulated goals to play them again");
    app.add_option("--deadline", deadline, "how long after a datagram leaves the page may take to show it")
        ->type_name("MS")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Text that does not read as a number becomes 0, which is outside the range and is
                // refused, so one message covers both cases.
                const auto value = read_decimal<std::uint64_t>(text).value_or(0);
                return value >= 1 && value <= 600000 ? std::string() : text + " is not from 1 to 600000";
            },
            ""))
        ->capture_default_str();
    // In CLI11 a validator's empty string means the value is accepted; any other string is the
    // error message. --field and --format share this check.
    const CLI::Validator memberEquals(
        [](std::string& text) {
            const auto read = member_and(text);
            return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : std::string();
        },
        "");
    app.add_option("--field", fields, "the element that shows MEMBER (default: the one whose id is MEMBER)")
        ->type_name("MEMBER=SELECTOR")
        ->check(memberEquals);
    app.add_option("--format", formats, "how MEMBER is shown: number, m:ss, mm:ss, blank0-m:ss or bool:TRUE/FALSE")
        ->type_name("MEMBER=FORMAT")
        ->check(memberEquals)
        ->check(CLI::Validator(
            [](std::string& text) {
                // Without an '=' find gives npos, and npos + 1 wraps to 0, so the whole text is
                // read as a format.
                const auto read = read_format(text.substr(text.find('=') + 1));
                return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : std::string();
            },
            ""));
    app.add_flag("--json", options.json, "one JSON object a line instead of the lines for a terminal");
    app.add_option("--junit", junit, "write a JUnit XML report to FILE")->type_name("FILE");
    app.add_option("--chromium", chromium, "the browser to run (default: chromium on the PATH)")->type_name("PATH");
    app.add_flag("--quiet", options.quiet, "no line for each datagram, only the summary");
    app.add_flag("--allow-flicker", options.allowFlicker,
                 "count texts no datagram asked for that were on the screen without failing the run");
    app.add_option("FILE", options.file, "scenario, recording or console output; - reads standard input")->required();
    app.add_option("URL", options.url, "the display page: http://, https:// or file://")
        ->required()
        ->check(CLI::Validator(
            [](std::string& url) {
                for (const char* scheme : {"http://", "https://", "file://"})
                    if (url.starts_with(scheme)) return std::string();
                return url + " is not an http://, https:// or file:// address";
            },
            ""));
    companion::add_destinations_option(app, options.destinations, "where the display takes its feed, every datagram to each");
    app.footer("Exit status: 0 every verdict ok; 1 a verdict not ok (late, wrong, missing); 2 a\n"
               "bad command line (also a --field selector that is not CSS or matches nothing,\n"
               "or no member on the page); 3 the run could not judge (no Chromium or Chromium\n"
               "died, the page did not load or cannot be read, Ctrl-C before the play). The\n"
               "--junit report is written on every way out.");

    // A status here means parsing ends the run (help, version or a bad line), and it is handed
    // back as the exit status.
    if (const auto status = companion::parse_options(app, argc, argv)) return *status;
    // count() tells an explicit --seed 0 apart from no --seed, which leaves options.seed empty.
    if (seedOption->count() > 0) options.seed = seed;
    options.deadline = std::chrono::milliseconds(static_cast<std::int64_t>(deadline));
    // An empty --chromium counts as not given, so the browser is then looked for on the PATH.
    if (!chromium.empty()) options.chromium = chromium;
    if (!junit.empty()) options.junit = junit;
    // std::get cannot throw here: every text already passed memberEquals, which refuses exactly
    // what member_and refuses.
    for (const std::string& field : fields) options.fields.push_back(std::get<0>(member_and(field)));
    for (const std::string& format : formats) {
        auto [member, text] = std::get<0>(member_and(format));
        // The same holds for the format: the second --format validator has already refused what
        // read_format refuses.
        options.formats.emplace_back(member, std::get<Format>(read_format(text)));
    }
    return options;
}

std::vector<MemberPlan> member_plans(const JudgeOptions& options) {
    std::vector<MemberPlan> plans;
    for (const std::string_view member : kMembers) {
        // Without --field a member is looked for as the element whose id is its name, e.g. "#"
        // followed by the member.
        MemberPlan plan{std::string(member), "#" + std::string(member), default_format(member), false};
        // The last given wins, as with any repeated option.
        for (const auto& [name, selector] : options.fields)
            if (name == member) plan.selector = selector, plan.given = true;
        // A format does not set given; that flag only says the selector came from --field.
        for (const auto& [name, format] : options.formats)
            if (name == member) plan.format = format;
        plans.push_back(std::move(plan));
    }
    return plans;
}

}  // namespace tallyvane::judge
