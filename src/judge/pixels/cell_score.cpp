/*
 * Scales cells down to a common height and compares them as ink pictures, measured in the region's
 * learned contrast.
 */
#include "judge/pixels/cell_score.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tallyvane::judge::pixels {

cv::Size match_size(const cv::Size& cell) {
    if (cell.height <= kMatchHeight) return cell;
    // The width is rounded to the nearest pixel and is at least 1, so a 25×48 cell matches at
    // 13×24.
    return {std::max(1, (cell.width * kMatchHeight + cell.height / 2) / cell.height), kMatchHeight};
}

cv::Mat match_picture(const cv::Mat& greyCell) {
    const cv::Size size = match_size(greyCell.size());
    if (size == greyCell.size()) return greyCell;
    cv::Mat small;
    cv::resize(greyCell, small, size, 0, 0, cv::INTER_AREA);
    return small;
}

cv::Mat inkness(const cv::Mat& grey, double background, double contrast) {
    cv::Mat ink;
    // Computes (grey - background) / contrast. With background 200 and contrast -150, grey 50
    // gives 1 and grey 200 gives 0, and nothing is clamped.
    grey.convertTo(ink, CV_32F, 1.0 / contrast, -background / contrast);
    return ink;
}

double picture_score(const float* a, const float* b, std::size_t count) {
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float difference = a[i] - b[i];
        sum += difference * difference;
    }
    // Summed in float. With no pixels the score is 1, and differences beyond 1 can push it below
    // 0.
    return count == 0 ? 1 : 1 - static_cast<double>(sum) / static_cast<double>(count);
}

double picture_score(const cv::Mat& a, const cv::Mat& b) {
    CV_Assert(a.type() == CV_32F && b.type() == CV_32F && a.size() == b.size() && a.isContinuous() && b.isContinuous());
    return picture_score(a.ptr<float>(), b.ptr<float>(), a.total());
}

}  // namespace tallyvane::judge::pixels
