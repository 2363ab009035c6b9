/*
 * Widens the box of one change into a member's full region by adding nearby pixels that changed
 * between any two consecutive frames, then adds a margin of background.
 */
#include "judge/pixels/region_finding.hpp"

#include "judge/pixels/changed_box.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tallyvane::judge::pixels {

cv::Rect member_region(const cv::Rect& changed, const std::vector<cv::Mat>& frames) {
    if (frames.empty()) return changed;
    const cv::Size size = frames.front().size();
    // For a box 30 high, side is 20 and above is 7; near is then clipped to the frame.
    const int side = changed.height * 2 / 3, above = changed.height / 4;
    const cv::Rect near = cv::Rect(changed.x - side, changed.y - above, changed.width + 2 * side,
                                   changed.height + 2 * above) &
                          cv::Rect(cv::Point(0, 0), size);
    cv::Mat everChanged = cv::Mat::zeros(near.size(), CV_8U);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const cv::Mat changedHere = changed_pixels(frames[i - 1](near), frames[i](near));
        // Changes are ORed over every consecutive pair, so a pixel counts if it changed at any
        // step.
        if (!changedHere.empty()) everChanged |= changedHere;
    }
    cv::Rect box = changed;
    // boundingRect works in near's coordinates, so near.tl() moves it back into the frame's before
    // the union.
    if (cv::countNonZero(everChanged) > 0) box |= cv::boundingRect(everChanged) + near.tl();
    // Background around the text on every side: each frame's background is measured there.
    return grown(box, std::max(3, box.height / 6), size);
}

}  // namespace tallyvane::judge::pixels
