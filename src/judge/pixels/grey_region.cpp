/*
 * Cuts a box out of a frame as 8-bit grey, converting BGR; a box not wholly inside the frame, or
 * any other pixel type, gives nothing.
 */
#include "judge/pixels/grey_region.hpp"

#include <opencv2/imgproc.hpp>

namespace tallyvane::judge::pixels {

std::optional<cv::Mat> grey_region(const cv::Mat& frame, const cv::Rect& box) {
    if (box.empty() || (box & cv::Rect(0, 0, frame.cols, frame.rows)) != box) return std::nullopt;
    const cv::Mat part = frame(box);
    // A grey frame's part is an OpenCV view that shares the frame's pixels rather than a copy.
    if (part.type() == CV_8UC1) return part;
    if (part.type() != CV_8UC3) return std::nullopt;
    cv::Mat grey;
    cv::cvtColor(part, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace tallyvane::judge::pixels
