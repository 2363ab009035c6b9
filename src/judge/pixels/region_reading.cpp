#include "judge/pixels/region_reading.hpp"

#include "judge/member_format.hpp"
#include "judge/pixels/cell_score.hpp"
#include "judge/pixels/grey_region.hpp"

#include <cmath>

namespace tallyvane::judge::pixels {

MemberTable member_table(const MemberCalibration& calibration) {
    MemberTable table{calibration.member, calibration.whole,     calibration.region,    calibration.backgroundMask,
                      calibration.background, calibration.contrast, calibration.threshold, {}};
    for (const Cell& cell : calibration.cells) {
        CellTable& cellTable = table.cells.emplace_back();
        cellTable.box = cell.box;
        for (const LearnedPicture& learned : cell.pictures) {
            cellTable.symbols.push_back(learned.symbol);
            cellTable.inks.push_back(inkness(learned.picture, calibration.background, calibration.contrast));
            cellTable.energies.push_back(cellTable.inks.back().dot(cellTable.inks.back()));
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
    const auto grey = grey_region(frame, table.region);
    if (!grey) return std::nullopt;
    cv::Scalar mean, spread;
    cv::meanStdDev(*grey, mean, spread, table.backgroundMask);
    // The background moved by half the ink's contrast, or no longer even: something is in front.
    const double contrast = std::abs(table.contrast);
    if (std::abs(mean[0] - table.background) > contrast / 2 || spread[0] > contrast / 4) return std::nullopt;

    std::string text;
    cv::Mat ink;
    for (const CellTable& cell : table.cells) {
        (*grey)(cell.box).convertTo(ink, CV_32F, 1.0 / table.contrast, -mean[0] / table.contrast);
        const double energy = ink.dot(ink);
        std::size_t best = cell.symbols.size(), reaching = 0;
        double bestScore = -2;
        for (std::size_t i = 0; i < cell.symbols.size(); ++i) {
            const double score = picture_score(ink, cell.inks[i], energy, cell.energies[i]);
            if (score < table.threshold) continue;
            ++reaching;
            if (score > bestScore) bestScore = score, best = i;
        }
        if (reaching != 1) text += '?';
        else if (cell.symbols[best].empty()) text += ' ';
        else text += cell.symbols[best];
    }
    return trimmed(text);
}

}  // namespace tallyvane::judge::pixels
