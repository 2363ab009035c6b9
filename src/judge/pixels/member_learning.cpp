#include "judge/pixels/member_learning.hpp"

#include "judge/pixels/cell_cutting.hpp"
#include "judge/pixels/cell_score.hpp"
#include "judge/pixels/grey_region.hpp"
#include "judge/pixels/region_levels.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>

namespace tallyvane::judge::pixels {
namespace {

// The frames of one symbol in one cell, as ink.
struct Seen {
    std::vector<cv::Mat> samples;
    cv::Mat learned;  // as ink, from the 8-bit picture kept, as reading sees it
};
using CellSeen = std::map<std::string, Seen>;

std::string where(const MemberCalibration& calibration, std::size_t cell) {
    if (calibration.whole) return "";
    return " (character " + std::to_string(cell + 1) + " of " + std::to_string(calibration.cells.size()) + ")";
}

std::string conflict(const MemberCalibration& calibration, std::size_t cell, const std::string& a, const std::string& b) {
    return calibration.member + ": the same picture shows both " + symbol_name(a) + " and " + symbol_name(b) +
           where(calibration, cell);
}

// The least score of a frame against the picture learned from it and the others of its symbol:
// how much the display and the camera vary. Symbols seen once say nothing of it.
double least_same_score(const std::vector<CellSeen>& cells) {
    double least = 1;
    for (const CellSeen& seen : cells)
        for (const auto& [symbol, one] : seen)
            if (one.samples.size() > 1)
                for (const cv::Mat& sample : one.samples) least = std::min(least, picture_score(sample, one.learned));
    return least;
}

// The first two symbols of a cell that a frame or a learned picture cannot tell apart.
std::optional<std::pair<std::string, std::string>> confused(const CellSeen& seen, double threshold) {
    for (const auto& [symbol, one] : seen)
        for (const auto& [other, another] : seen) {
            if (symbol == other) continue;
            if (picture_score(one.learned, another.learned) >= threshold) return std::pair(symbol, other);
            for (const cv::Mat& sample : one.samples)
                if (picture_score(sample, another.learned) >= picture_score(sample, one.learned))
                    return std::pair(symbol, other);
        }
    return std::nullopt;
}

std::string box_text(const cv::Rect& box) {
    return std::to_string(box.x) + "," + std::to_string(box.y) + "," + std::to_string(box.width) + "," +
           std::to_string(box.height);
}

}  // namespace

std::string symbol_name(const std::string& symbol) { return symbol.empty() ? "blank" : "'" + symbol + "'"; }

std::variant<MemberCalibration, std::string> learn_member(const WatchedMember& member, std::size_t cellCount,
                                                          const cv::Rect& region, const std::vector<ShownText>& shown) {
    MemberCalibration calibration;
    calibration.member = member.name;
    calibration.whole = read_whole(member.format);
    calibration.region = region;
    const auto failed = [&](const std::string& what) { return member.name + ": " + what; };

    std::vector<cv::Mat> greys;
    for (const ShownText& one : shown) {
        auto grey = grey_region(*one.frame, region);
        if (!grey) return failed("its region " + box_text(region) + " is not inside the picture");
        greys.push_back(*grey);
    }
    const auto levels = region_levels(greys);
    if (!levels) return failed("no text stands out from the background in its region " + box_text(region));
    calibration.contrast = levels->contrast;

    std::vector<cv::Mat> inks;
    for (const cv::Mat& grey : greys) inks.push_back(ink_mask(grey, levels->background, levels->contrast));
    const cv::Mat unionInk = union_without_specks(inks);
    cv::Mat nearInk;
    cv::dilate(unionInk, nearInk, cv::Mat::ones(3, 3, CV_8U));
    calibration.backgroundMask = nearInk == 0;
    if (cv::countNonZero(calibration.backgroundMask) < 16)
        return failed("its region " + box_text(region) + " has no background around its text");

    auto cells = cut_cells(unionInk, calibration.whole ? 1 : cellCount);
    if (auto* what = std::get_if<std::string>(&cells)) return failed(*what);
    for (const cv::Rect& box : std::get<std::vector<cv::Rect>>(cells)) calibration.cells.push_back({box, {}});

    std::vector<CellSeen> seen(calibration.cells.size());
    double backgrounds = 0;
    for (std::size_t frame = 0; frame < shown.size(); ++frame) {
        const auto symbols = cell_symbols(member.format, shown[frame].text, calibration.cells.size());
        if (!symbols) return failed("\"" + shown[frame].text + "\" is wider than its cells");
        const double background = background_level(greys[frame], calibration.backgroundMask);
        backgrounds += background;
        for (std::size_t cell = 0; cell < calibration.cells.size(); ++cell)
            seen[cell][(*symbols)[cell]].samples.push_back(
                inkness(match_picture(greys[frame](calibration.cells[cell].box)), background, calibration.contrast));
    }
    calibration.background = backgrounds / static_cast<double>(shown.size());

    // Each symbol's picture: the mean of its frames, kept as 8-bit grey as the file keeps it.
    for (std::size_t cell = 0; cell < seen.size(); ++cell)
        for (auto& [symbol, one] : seen[cell]) {
            cv::Mat sum = cv::Mat::zeros(one.samples.front().size(), CV_32F);
            for (const cv::Mat& sample : one.samples) sum += sample;
            cv::Mat picture;
            sum.convertTo(picture, CV_8U, calibration.contrast / static_cast<double>(one.samples.size()),
                          calibration.background);
            one.learned = inkness(picture, calibration.background, calibration.contrast);
            calibration.cells[cell].pictures.push_back({symbol, picture});
        }

    // Four times the worst difference between a frame and its own symbol's picture, so that a
    // frame as noisy as the calibration's still reads; at least 0.015 (a mean difference of 12 %
    // of the contrast per pixel), so that a frame twice as noisy, or a little darker, as a
    // camera's exposure drifts, reads too. Characters differ by a stroke or more: a
    // seven-segment "0" and "8", one segment of seven, by about 0.045.
    const double leastSame = least_same_score(seen);
    calibration.threshold = 1 - std::max(4 * (1 - leastSame), 0.015);
    for (std::size_t cell = 0; cell < seen.size(); ++cell)
        if (const auto pair = confused(seen[cell], calibration.threshold))
            return conflict(calibration, cell, pair->first, pair->second);
    return calibration;
}

}  // namespace tallyvane::judge::pixels
