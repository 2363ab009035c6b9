#include "judge/pixels/changed_box.hpp"

#include "judge/pixels/grey_region.hpp"

#include <opencv2/imgproc.hpp>

namespace tallyvane::judge::pixels {
namespace {

// A grey-level step a camera's noise does not reach between two frames of a still picture, yet
// well below what a display's characters change by.
constexpr double kChangeLevel = 40;

}  // namespace

cv::Mat changed_pixels(const cv::Mat& before, const cv::Mat& after, int minArea) {
    if (before.size() != after.size()) return {};
    const cv::Rect whole(0, 0, before.cols, before.rows);
    const auto a = grey_region(before, whole), b = grey_region(after, whole);
    if (!a || !b) return {};
    cv::Mat difference, changed;
    // Smoothed first, so that one noisy pixel does not pass the level on its own.
    cv::absdiff(*a, *b, difference);
    cv::blur(difference, difference, cv::Size(3, 3));
    cv::threshold(difference, changed, kChangeLevel / 2, 255, cv::THRESH_BINARY);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(changed, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < count; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) < minArea) changed.setTo(0, labels == i);
    return changed;
}

std::optional<cv::Rect> changed_box(const cv::Mat& before, const cv::Mat& after, int minArea) {
    const cv::Mat changed = changed_pixels(before, after, minArea);
    if (changed.empty() || cv::countNonZero(changed) == 0) return std::nullopt;
    return cv::boundingRect(changed);
}

cv::Rect grown(const cv::Rect& box, int margin, const cv::Size& size) {
    const cv::Rect bigger(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin);
    return bigger & cv::Rect(0, 0, size.width, size.height);
}

}  // namespace tallyvane::judge::pixels
