#include "judge/pixels/cell_score.hpp"

namespace tallyvane::judge::pixels {

cv::Mat inkness(const cv::Mat& grey, double background, double contrast) {
    cv::Mat ink;
    grey.convertTo(ink, CV_32F, 1.0 / contrast, -background / contrast);
    return ink;
}

double picture_score(const cv::Mat& a, const cv::Mat& b, double energyA, double energyB) {
    const double floor = kBlankFloor * static_cast<double>(a.total());
    return (2 * a.dot(b) + floor) / (energyA + energyB + floor);
}

}  // namespace tallyvane::judge::pixels
