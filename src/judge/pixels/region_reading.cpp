/*
 * Turns a member's calibration into tables for reading frames, and reads a member's text from a
 * frame with them. member_table flattens each learned picture into ink values and samples a few
 * hundred background pixels. read_member first compares that background's mean and spread with the
 * calibration's. It then scores each cell's ink against every learned symbol and keeps the only
 * one that reaches the threshold.
 */
#include "judge/pixels/region_reading.hpp"

#include "judge/member_format.hpp"
#include "judge/pixels/cell_score.hpp"
#include "judge/pixels/grey_region.hpp"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace tallyvane::judge::pixels {

namespace {

// The most background pixels a frame's background is measured on: enough for its mean and
// spread, few enough to cost nothing.
constexpr std::size_t kBackgroundPoints = 400;

std::vector<cv::Point> spread_points(const cv::Mat& mask) {
    std::vector<cv::Point> all;
    cv::findNonZero(mask, all);
    // Takes every step-th point: 10000 background pixels give step 25 and 400 points, and fewer
    // than 800 keep them all.
    const std::size_t step = std::max<std::size_t>(1, all.size() / kBackgroundPoints);
    std::vector<cv::Point> chosen;
    for (std::size_t i = 0; i < all.size(); i += step) chosen.push_back(all[i]);
    return chosen;
}

// A pixel's grey level as cv::cvtColor weighs BGR.
double grey_at(const cv::Mat& frame, cv::Point at) {
    if (frame.type() == CV_8UC1) return frame.at<std::uint8_t>(at);
    const cv::Vec3b& p = frame.at<cv::Vec3b>(at);
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
}

std::vector<float> flat(const cv::Mat& ink) {
    std::vector<float> values;
    // Rows are copied one at a time, so a picture whose rows are not contiguous still flattens in
    // row order.
    for (int y = 0; y < ink.rows; ++y) values.insert(values.end(), ink.ptr<float>(y), ink.ptr<float>(y) + ink.cols);
    return values;
}

}  // namespace

MemberTable member_table(const MemberCalibration& calibration) {
    MemberTable table{calibration.member,     calibration.whole,    calibration.region,
                      spread_points(calibration.backgroundMask), calibration.background, calibration.contrast,
                      calibration.threshold,  {}};
    for (const Cell& cell : calibration.cells) {
        CellTable& cellTable = table.cells.emplace_back();
        cellTable.box = cell.box;
        for (const LearnedPicture& learned : cell.pictures) {
            // Learned pictures are kept as 8-bit grey and turned into ink once here, with the
            // calibration's levels, rather than on every read.
            const cv::Mat ink = inkness(learned.picture, calibration.background, calibration.contrast);
            cellTable.symbols.push_back(learned.symbol);
            cellTable.inks.push_back(flat(ink));
        }
    }
    return table;
}

std::vector<MemberTable> reading_tables(const Calibration& calibration) {
    std::vector<MemberTable> tables;
    for (const MemberCalibration& member : calibration.members) tables.push_back(member_table(member));
    return tables;
}

std::optional<std::string> read_member(const cv::Mat& frame, const MemberTable& table) {
    const cv::Rect& region = table.region;
    // Without background points a covered region cannot be told from a clear one, so nothing is
    // read.
    if (region.empty() || (region & cv::Rect(0, 0, frame.cols, frame.rows)) != region || table.backgroundPoints.empty())
        return std::nullopt;
    double sum = 0, squares = 0;
    for (const cv::Point& point : table.backgroundPoints) {
        const double grey = grey_at(frame, point + region.tl());
        sum += grey;
        squares += grey * grey;
    }
    const double count = static_cast<double>(table.backgroundPoints.size());
    // The variance is the mean of squares minus the squared mean, clamped at 0 because rounding
    // can push it slightly below zero.
    const double mean = sum / count, spread = std::sqrt(std::max(0.0, squares / count - mean * mean));
    // The background moved by half the ink's contrast, or no longer even: something is in front.
    const double contrast = std::abs(table.contrast);
    // With contrast 80, a mean more than 40 from the calibration's background, or a spread above
    // 20, reads nothing.
    if (std::abs(mean - table.background) > contrast / 2 || spread > contrast / 4) return std::nullopt;

    std::string text;
    std::vector<float> ink;
    for (const CellTable& cell : table.cells) {
        const cv::Mat small = match_picture(*grey_region(frame, cell.box + region.tl()));
        ink.clear();
        // Ink is (grey minus this frame's background mean) divided by the signed contrast.
        // Background maps to 0 and a pixel a full contrast away maps to 1, whether the ink is
        // light or dark. Using the frame's own mean follows exposure drift.
        const float scale = static_cast<float>(1.0 / table.contrast), shift = static_cast<float>(-mean / table.contrast);
        for (int y = 0; y < small.rows; ++y)
            for (const std::uint8_t* p = small.ptr<std::uint8_t>(y), *end = p + small.cols; p != end; ++p)
                ink.push_back(static_cast<float>(*p) * scale + shift);
        // best stays past the end unless some symbol reaches the threshold.
        std::size_t best = cell.symbols.size(), reaching = 0;
        double bestScore = -2;
        for (std::size_t i = 0; i < cell.symbols.size(); ++i) {
            const double score = picture_score(ink.data(), cell.inks[i].data(), ink.size());
            if (score < table.threshold) continue;
            ++reaching;
            if (score > bestScore) bestScore = score, best = i;
        }
        // No match, or two or more (a '0' and an '8' both reaching), gives '?' rather than the
        // higher score, so an ambiguous cell never reads as a definite symbol.
        if (reaching != 1) text += '?';
        else if (cell.symbols[best].empty()) text += ' ';
        else text += cell.symbols[best];
    }
    // Blank cells became spaces, which kept every character in its position until this trim.
    return trimmed(text);
}

}  // namespace tallyvane::judge::pixels
