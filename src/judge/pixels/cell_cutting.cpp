/*
 * Cuts a member's region into character cells from the ink that all calibration frames showed
 * there. The ink union, with small specks dropped mask by mask, is reduced to one row marking
 * which columns hold ink. The runs of empty columns between inked ones are the gaps. The count - 1
 * widest gaps become the cuts, and each cell is the ink between two cuts, padded by a pixel.
 */
#include "judge/pixels/cell_cutting.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tallyvane::judge::pixels {
namespace {

struct Span {
    int begin = 0;  // first column
    int end = 0;    // one past the last
    int width() const { return end - begin; }
};

// The box of the ink within columns span, one pixel wider on each side where the region allows.
cv::Rect ink_box(const cv::Mat& ink, Span columns) {
    const cv::Rect strip(columns.begin, 0, columns.width(), ink.rows);
    // Every span passed here begins and ends at inked columns, so the strip always holds ink.
    const cv::Rect box = cv::boundingRect(ink(strip)) + strip.tl();
    const cv::Rect padded(box.x - 1, box.y - 1, box.width + 2, box.height + 2);
    return padded & cv::Rect(0, 0, ink.cols, ink.rows);
}

}  // namespace

std::variant<std::vector<cv::Rect>, std::string> cut_cells(const cv::Mat& unionInk, std::size_t count) {
    cv::Mat columns;
    // The result is one row, where a column is nonzero if any of its pixels is ink.
    cv::reduce(unionInk, columns, 0, cv::REDUCE_MAX);
    std::vector<Span> gaps;
    Span inked{-1, -1};
    for (int x = 0; x < columns.cols; ++x) {
        if (columns.at<std::uint8_t>(0, x) == 0) continue;
        if (inked.begin < 0) inked.begin = x;
        else if (x > inked.end) gaps.push_back({inked.end, x});
        inked.end = x + 1;
    }
    if (inked.begin < 0) return std::string("no ink in its region");
    if (count == 0) return std::string("no characters to cut its region into");
    if (gaps.size() + 1 < count)
        return "its " + std::to_string(count) + " characters are not apart: only " + std::to_string(gaps.size() + 1) +
               " separate groups of ink";
    std::vector<Span> byWidth = gaps;
    // The sort is stable, so gaps of equal width keep their left-to-right order.
    std::stable_sort(byWidth.begin(), byWidth.end(), [](Span a, Span b) { return a.width() > b.width(); });
    // If the last gap taken is as wide as the first gap left out, the choice of cut is undecided
    // and the cut is refused. For 3 cells, gap widths 6, 2, 2 are refused, but 6, 6, 2 are not.
    if (count > 1 && count - 1 < byWidth.size() && byWidth[count - 2].width() == byWidth[count - 1].width())
        return "its " + std::to_string(count) + " characters are not set apart by gaps wider than those inside them";
    std::vector<Span> cuts(byWidth.begin(), byWidth.begin() + static_cast<std::ptrdiff_t>(count - 1));
    std::sort(cuts.begin(), cuts.end(), [](Span a, Span b) { return a.begin < b.begin; });
    std::vector<cv::Rect> cells;
    int begin = inked.begin;
    for (const Span& cut : cuts) {
        cells.push_back(ink_box(unionInk, {begin, cut.begin}));
        begin = cut.end;
    }
    cells.push_back(ink_box(unionInk, {begin, inked.end}));
    return cells;
}

cv::Mat union_without_specks(const std::vector<cv::Mat>& inkMasks, int minArea) {
    cv::Mat all = cv::Mat::zeros(inkMasks.empty() ? cv::Size() : inkMasks.front().size(), CV_8U);
    for (const cv::Mat& mask : inkMasks) {
        cv::Mat labels, stats, centroids;
        const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        // Label 0 is the background. Each mask is judged on its own, so a speck is dropped from
        // one frame's mask even where another frame has ink. Every mask must be the size of the
        // first.
        for (int i = 1; i < count; ++i)
            if (stats.at<int>(i, cv::CC_STAT_AREA) >= minArea) all.setTo(255, labels == i);
    }
    return all;
}

}  // namespace tallyvane::judge::pixels
