/*
 * Draws the test scoreboard. Each member's text is set right-aligned into a fixed slot of
 * character and colon modules, in one of three styles. The picture is then shifted by a fractional
 * offset, blurred and given seeded Gaussian noise. member_box gives the same slots' rectangles,
 * shifted by the whole-pixel part of the offset, so tests can compare found regions with the true
 * ones. member_texts formats a game state into the texts that frame takes. calibrated draws the
 * plan's steps through frame, optionally altered by a Fault, and hands the frames to calibrate.
 */
#include "drawn_board.hpp"

#include <opencv2/imgproc.hpp>

#include <array>

namespace tallyvane::judge::pixels::testing {
namespace {

// A member's place: the right end of its cells, its top, and its modules ('8' a character,
// ':' a colon), as boards are built.
struct Slot {
    const char* member;
    // Right and top are in scale-1 pixels; frame and member_box multiply them by scale.
    int right;
    int top;
    const char* modules;
};
constexpr std::array<Slot, 8> kSlots{{
    {"mainClock", 400, 20, "88:88"},
    {"scoreHome", 130, 40, "88"},
    {"scoreAway", 600, 40, "88"},
    {"period", 335, 125, "8"},
    {"penHome1", 200, 200, "8:88"},
    {"penHome2", 200, 270, "8:88"},
    {"penAway1", 600, 200, "8:88"},
    {"penAway2", 600, 270, "8:88"},
}};
const cv::Point kFlagAt{250, 95};  // mainClockIsRunning's word, bottom left

// Module height and widths, and the gap between modules, in scale-1 pixels.
constexpr int kHeight = 28, kWidth = 17, kColonWidth = 9, kGap = 7;

// Returns nullptr for a name not in kSlots; member_box dereferences the result, so it accepts only
// these names and the flag.
const Slot* slot_of(const std::string& member) {
    for (const Slot& slot : kSlots)
        if (member == slot.member) return &slot;
    return nullptr;
}

int module_width(char module) { return module == ':' ? kColonWidth : kWidth; }

// Segments a to g of each character, as bits 0 to 6.
int segments(char c) {
    switch (c) {
    case '0': return 0b0111111;
    case '1': return 0b0000110;
    case '2': return 0b1011011;
    case '3': return 0b1001111;
    case '4': return 0b1100110;
    case '5': return 0b1101101;
    case '6': return 0b1111101;
    case '7': return 0b0000111;
    case '8': return 0b1111111;
    case '9': return 0b1101111;
    case '-': return 0b1000000;
    case 'E': return 0b1111001;
    default: return 0;
    }
}

// Rows of a 5x7 lamp glyph, top first, bit 4 the leftmost lamp.
std::array<int, 7> glyph(char c) {
    // Unknown characters get an all-zero array, which leaves every lamp dark.
    switch (c) {
    case '0': return {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E};
    case '1': return {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E};
    case '2': return {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F};
    case '3': return {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E};
    case '4': return {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02};
    case '5': return {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E};
    case '6': return {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E};
    case '7': return {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
    case '8': return {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E};
    case '9': return {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C};
    case '-': return {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
    case ':': return {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00};
    case 'E': return {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F};
    default: return {};
    }
}

// OpenCV colours are in BGR order; the dark colours are the unlit segments and lamps, drawn
// faintly.
const cv::Scalar kAmber(0, 170, 255), kDarkAmber(0, 28, 45), kGreen(80, 255, 80), kDarkGreen(20, 50, 20);

void seven_segment(cv::Mat& picture, cv::Rect box, char c, bool colonModule, int s) {
    // t is the segment thickness, three pixels per scale step.
    const int t = 3 * s, w = box.width, h = box.height, x = box.x, y = box.y;
    // A colon module draws two dots only for ':'; for any other character it draws nothing, not
    // even dark dots.
    if (colonModule) {
        if (c == ':')
            for (int dy : {h / 3, 2 * h / 3}) cv::rectangle(picture, cv::Rect(x + w / 2 - t / 2, y + dy - t / 2, t, t), kAmber, cv::FILLED);
        return;
    }
    const std::array<cv::Rect, 7> parts{{
        {x + t, y, w - 2 * t, t},                   // a
        {x + w - t, y + t, t, h / 2 - t - s},       // b
        {x + w - t, y + h / 2 + s, t, h / 2 - t - s},  // c
        {x + t, y + h - t, w - 2 * t, t},           // d
        {x, y + h / 2 + s, t, h / 2 - t - s},       // e
        {x, y + t, t, h / 2 - t - s},               // f
        {x + t, y + h / 2 - t / 2, w - 2 * t, t},   // g
    }};
    const int lit = segments(c);
    // Bit i of the character's mask chooses lit or dark for part i.
    for (int i = 0; i < 7; ++i) cv::rectangle(picture, parts[i], (lit >> i & 1) ? kAmber : kDarkAmber, cv::FILLED);
}

void lamps(cv::Mat& picture, cv::Rect box, char c, int s) {
    const auto rows = glyph(c);
    // Pitches kept as doubles so the lamps spread evenly over the box, each centred half a pitch
    // in.
    const double pitchX = box.width / 5.0, pitchY = box.height / 7.0;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 5; ++column) {
            const bool lit = rows[row] >> (4 - column) & 1;
            const cv::Point centre(box.x + static_cast<int>((column + 0.5) * pitchX), box.y + static_cast<int>((row + 0.5) * pitchY));
            // Radius s + s / 2: 1 pixel at scale 1, 4 at scale 3.
            cv::circle(picture, centre, s + s / 2, lit ? kGreen : kDarkGreen, cv::FILLED, cv::LINE_AA);
        }
}

// Hershey type sets its digits in widths of their own; a page's font sets them in one width
// (tabular figures), so each character is centred in its cell as such a font would place it.
void typed(cv::Mat& picture, cv::Rect box, char c, const cv::Scalar& ink, int s) {
    const std::string text(1, c);
    // A text height of 4/5 of the module, 22 pixels at scale 1 (28 * 4 / 5).
    const double scale = cv::getFontScaleFromHeight(cv::FONT_HERSHEY_SIMPLEX, kHeight * s * 4 / 5, 2 * s);
    int base = 0;
    const cv::Size extent = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 2 * s, &base);
    // Centred across the box by its measured width, with the baseline 2 * s above the box's
    // bottom.
    cv::putText(picture, text, cv::Point(box.x + (box.width - extent.width) / 2, box.br().y - 2 * s),
                cv::FONT_HERSHEY_SIMPLEX, scale, ink, 2 * s, cv::LINE_AA);
}

}  // namespace

const char* style_name(BoardStyle style) {
    switch (style) {
    case BoardStyle::sevenSegment: return "seven segments";
    case BoardStyle::dotMatrix: return "dot matrix";
    case BoardStyle::type: return "type";
    }
    // Reached only by a value outside the three listed enumerators.
    return "";
}

cv::Mat DrawnBoard::frame(const std::map<std::string, std::string>& texts, unsigned seed) const {
    const int s = scale;
    const bool type = style == BoardStyle::type;
    // The type style draws dark ink on a light ground; the other styles draw light colours on
    // near-black.
    const cv::Scalar ground = type ? cv::Scalar(225, 228, 230) : cv::Scalar(8, 8, 8), ink(30, 30, 30);
    cv::Mat picture(size(), CV_8UC3, ground);
    for (const Slot& slot : kSlots) {
        const auto found = texts.find(slot.member);
        const std::string text = found == texts.end() ? "" : found->second;
        // Characters fill the modules from the right.
        const std::string modules = slot.modules;
        // The number of leading modules left blank. For example, "7" in scoreHome's "88" leaves
        // one blank, so module 0 is blank and module 1 shows '7'. A text longer than the modules
        // shows only its first characters.
        const std::size_t blanks = modules.size() - std::min(modules.size(), text.size());
        int right = slot.right * s;
        // Walks from the last module to the first, moving the right edge leftwards.
        for (std::size_t i = modules.size(); i-- > 0;) {
            const int width = module_width(modules[i]) * s;
            const cv::Rect box(right - width, slot.top * s, width, kHeight * s);
            // Characters are matched to modules by position, so a text's colon lands in a colon
            // module only when the lengths line up.
            const char c = i >= blanks ? text[i - blanks] : ' ';
            if (type) typed(picture, box, c, ink, s);
            else if (style == BoardStyle::sevenSegment) seven_segment(picture, box, c, modules[i] == ':', s);
            else lamps(picture, modules[i] == ':' ? cv::Rect(box.x - 2 * s, box.y, box.width + 4 * s, box.height) : box, c, s);
            right -= width + kGap * s;
        }
    }
    // The flag's text is drawn as given, at kFlagAt scaled, only when texts names
    // mainClockIsRunning.
    if (const auto flag = texts.find("mainClockIsRunning"); flag != texts.end())
        cv::putText(picture, flag->second, kFlagAt * s, cv::FONT_HERSHEY_SIMPLEX, 0.6 * s,
                    type ? ink : kAmber, s, cv::LINE_AA);

    // The camera: a little off square with the board, a little soft, noisy.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, offset.x, 0, 1, offset.y);
    cv::Mat seen;
    cv::warpAffine(picture, seen, shift, picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::GaussianBlur(seen, seen, cv::Size(3, 3), 0.7);
    // Noise is added in signed 16 bits so negative values are not clipped before the sum; the
    // final conversion saturates to 0 to 255.
    cv::Mat grain(seen.size(), CV_16SC3);
    cv::RNG(seed).fill(grain, cv::RNG::NORMAL, 0, noise);
    cv::Mat noisy;
    seen.convertTo(noisy, CV_16SC3);
    noisy += grain;
    noisy.convertTo(seen, CV_8UC3);
    return seen;
}

cv::Rect DrawnBoard::member_box(const std::string& member) const {
    const int s = scale;
    // Truncates the offset, so the default (2.4, 1.6) shifts the box by (2, 1).
    const cv::Point shift(static_cast<int>(offset.x), static_cast<int>(offset.y));
    if (member == "mainClockIsRunning") {
        int base = 0;
        // The box is sized for the word "running", whatever text frame is given for the flag.
        const cv::Size extent = cv::getTextSize("running", cv::FONT_HERSHEY_SIMPLEX, 0.6 * s, s, &base);
        // The top is the baseline less the text height, and the height includes the descent below
        // the baseline.
        return cv::Rect(kFlagAt.x * s, kFlagAt.y * s - extent.height, extent.width, extent.height + base) + shift;
    }
    const Slot* slot = slot_of(member);
    int width = 0;
    // Each module adds its width plus a gap. For scoreHome, "88" at scale 1 gives (17 + 7) * 2 - 7
    // = 41 once the last gap is taken off, so the box runs from x 89 to 130 before the shift.
    for (const char* m = slot->modules; *m; ++m) width += (module_width(*m) + kGap) * s;
    width -= kGap * s;
    return cv::Rect(slot->right * s - width, slot->top * s, width, kHeight * s) + shift;
}

std::map<std::string, std::string> member_texts(const std::vector<WatchedMember>& members, const GameState& state) {
    std::map<std::string, std::string> texts;
    for (const WatchedMember& member : members) texts[member.name] = member_text(member, member_value(state, member.name));
    return texts;
}

std::variant<Calibration, std::string> calibrated(const DrawnBoard& board, const std::vector<WatchedMember>& members,
                                                  const std::vector<GivenRegion>& given, const Fault& fault) {
    auto plan = calibration_plan(members);
    // A plan that cannot be built returns its error line unchanged, before anything is drawn.
    if (auto* line = std::get_if<std::string>(&plan)) return *line;
    // One counter for both step lists, so every calibration frame gets its own noise.
    unsigned seed = 1000;
    const auto frames = [&](const std::vector<CalibrationStep>& steps) {
        std::vector<cv::Mat> drawn;
        for (const CalibrationStep& step : steps) {
            auto texts = member_texts(members, step.state);
            // The fault changes the texts after formatting and before drawing, as a faulty display
            // would.
            if (fault) fault(texts);
            drawn.push_back(board.frame(texts, ++seed));
        }
        return drawn;
    };
    const CalibrationPlan& steps = std::get<CalibrationPlan>(plan);
    // Region frames and character frames are drawn separately and passed, with any given regions,
    // to calibrate.
    return calibrate(members, steps, frames(steps.regionSteps), frames(steps.characterSteps), given);
}

}  // namespace tallyvane::judge::pixels::testing
