/*
 * Writes a calibration as JSON text, reads it back, and draws it onto a frame for a person to
 * check. Pictures travel as PNG data in base64 text. Reading checks the kind and version, then
 * checks every member field by field. It enforces a known member name, a nonzero contrast, boxes
 * of positive size, cells inside their region, pictures at their expected size, and at least one
 * cell and one picture per cell. Any failure on reading becomes one line.
 */
#include "judge/pixels/calibration_file.hpp"

#include "judge/member_format.hpp"
#include "judge/pixels/base64.hpp"
#include "judge/pixels/cell_score.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tallyvane::judge::pixels {
namespace {

using nlohmann::json;

// Both must match exactly when a file is read, so a file of any other kind or version is refused
// as a whole.
constexpr std::string_view kKind = "tallyvane-judge pixel calibration";
constexpr int kVersion = 1;

json box_json(const cv::Rect& box) { return json::array({box.x, box.y, box.width, box.height}); }

cv::Rect json_box(const json& value) {
    // The box must be four integers. get<int> throws on any other JSON value, and
    // read_calibration_json turns that into its error line.
    if (!value.is_array() || value.size() != 4) throw std::runtime_error("a box is not [x, y, width, height]");
    const cv::Rect box(value[0].get<int>(), value[1].get<int>(), value[2].get<int>(), value[3].get<int>());
    if (box.x < 0 || box.y < 0 || box.width <= 0 || box.height <= 0) throw std::runtime_error("a box is empty or outside the picture");
    return box;
}

std::string png_text(const cv::Mat& picture) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", picture, bytes);
    return base64_encoded(bytes);
}

cv::Mat png_picture(const json& value, const cv::Size& size) {
    const auto bytes = base64_decoded(value.get<std::string>());
    if (!bytes) throw std::runtime_error("a picture is not base64");
    // Decoded as 8-bit grey, so even a colour PNG loads as one channel. It must then be exactly
    // the expected size, which for a cell picture is match_size of its box: a 25×48 box gives a
    // 13×24 picture.
    cv::Mat picture = cv::imdecode(*bytes, cv::IMREAD_GRAYSCALE);
    if (picture.empty()) throw std::runtime_error("a picture is not PNG");
    if (picture.size() != size) throw std::runtime_error("a picture is not the size of its box");
    return picture;
}

MemberCalibration member_from_json(const json& value) {
    MemberCalibration member;
    member.member = value.at("member").get<std::string>();
    if (!is_member(member.member)) throw std::runtime_error("\"" + member.member + "\" is not a member of the feed");
    member.whole = value.at("whole").get<bool>();
    member.region = json_box(value.at("region"));
    member.background = value.at("background").get<double>();
    member.contrast = value.at("contrast").get<double>();
    member.threshold = value.at("threshold").get<double>();
    // A contrast of 0 would make inkness divide by zero when this member is read.
    if (member.contrast == 0) throw std::runtime_error(member.member + ": contrast 0");
    member.backgroundMask = png_picture(value.at("backgroundMask"), member.region.size());
    const cv::Rect inside(cv::Point(0, 0), member.region.size());
    for (const json& cellValue : value.at("cells")) {
        Cell& cell = member.cells.emplace_back();
        cell.box = json_box(cellValue.at("box"));
        // Cell boxes are in region coordinates. Intersecting a box with the region's own rectangle
        // at the origin leaves it unchanged only if the box lies wholly inside.
        if ((cell.box & inside) != cell.box) throw std::runtime_error(member.member + ": a cell outside its region");
        for (const json& pictureValue : cellValue.at("pictures"))
            cell.pictures.push_back({pictureValue.at("symbol").get<std::string>(),
                                     png_picture(pictureValue.at("png"), match_size(cell.box.size()))});
        if (cell.pictures.empty()) throw std::runtime_error(member.member + ": a cell without pictures");
    }
    if (member.cells.empty()) throw std::runtime_error(member.member + ": no cells");
    return member;
}

}  // namespace

std::string calibration_json(const Calibration& calibration) {
    json members = json::array();
    for (const MemberCalibration& member : calibration.members) {
        json cells = json::array();
        for (const Cell& cell : member.cells) {
            json pictures = json::array();
            for (const LearnedPicture& learned : cell.pictures)
                pictures.push_back({{"symbol", learned.symbol}, {"png", png_text(learned.picture)}});
            cells.push_back({{"box", box_json(cell.box)}, {"pictures", pictures}});
        }
        members.push_back({{"member", member.member},
                           {"whole", member.whole},
                           {"region", box_json(member.region)},
                           {"background", member.background},
                           {"contrast", member.contrast},
                           {"threshold", member.threshold},
                           {"backgroundMask", png_text(member.backgroundMask)},
                           {"cells", cells}});
    }
    // dump(1) indents by one space, so each element stands on its own line, and the text ends in a
    // newline.
    return json{{"kind", kKind}, {"version", kVersion}, {"members", members}}.dump(1) + "\n";
}

std::variant<Calibration, std::string> read_calibration_json(std::string_view text) {
    try {
        const json file = json::parse(text);
        if (file.at("kind") != kKind || file.at("version") != kVersion)
            return std::string("not a calibration file of this version");
        Calibration calibration;
        for (const json& member : file.at("members")) calibration.members.push_back(member_from_json(member));
        return calibration;
    } catch (const std::exception& error) {
        // Parse errors, missing keys, wrongly typed values and the runtime errors thrown above all
        // land here, each given as its what() text after a fixed prefix.
        return std::string("not a calibration file: ") + error.what();
    }
}

std::vector<std::uint8_t> annotated_png(const cv::Mat& frame, const Calibration& calibration) {
    cv::Mat picture;
    // A grey frame is made three-channel so the colours show, and any other frame is cloned so
    // that the caller's frame is not drawn on.
    if (frame.channels() == 1) cv::cvtColor(frame, picture, cv::COLOR_GRAY2BGR);
    else picture = frame.clone();
    const cv::Scalar regionColour(0, 255, 0), cellColour(255, 0, 255);
    for (const MemberCalibration& member : calibration.members) {
        cv::rectangle(picture, member.region, regionColour, 1);
        // The member's name is drawn 4 pixels above its region's top-left corner.
        cv::putText(picture, member.member, member.region.tl() + cv::Point(0, -4), cv::FONT_HERSHEY_PLAIN, 1,
                    regionColour, 1, cv::LINE_AA);
        for (std::size_t i = 0; i < member.cells.size(); ++i) {
            // Cell boxes are in region coordinates, so each is shifted by the region's corner
            // before it is drawn. Cells are numbered from 1, below each box, in stored
            // left-to-right order.
            const cv::Rect cell = member.cells[i].box + member.region.tl();
            cv::rectangle(picture, cell, cellColour, 1);
            cv::putText(picture, std::to_string(i + 1), cv::Point(cell.x + 1, cell.br().y + 12), cv::FONT_HERSHEY_PLAIN,
                        0.8, cellColour, 1, cv::LINE_AA);
        }
    }
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", picture, bytes);
    return bytes;
}

}  // namespace tallyvane::judge::pixels
