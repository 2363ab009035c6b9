/*
 * Turns the frames a calibration plan recorded into a calibration, one member at a time in the
 * given order. Each member's region is either the tester's box or found from the pixels that
 * changed across that member's region step. Every frame of both kinds is then paired with the text
 * the member had to show in it, and the pairs go to learn_member. The first member that cannot be
 * placed or learned ends the run with its message, and nothing learned before it is returned.
 */
#include "judge/pixels/calibrate.hpp"

#include "judge/pixels/changed_box.hpp"
#include "judge/pixels/member_learning.hpp"
#include "judge/pixels/region_finding.hpp"

#include <algorithm>

namespace tallyvane::judge::pixels {

std::variant<Calibration, std::string> calibrate(const std::vector<WatchedMember>& members, const CalibrationPlan& plan,
                                                 const std::vector<cv::Mat>& regionFrames,
                                                 const std::vector<cv::Mat>& characterFrames,
                                                 const std::vector<GivenRegion>& given) {
    // The region steps are the base state and then one step per member, so region frames m and m +
    // 1 differ only in member m. Each step needs exactly one frame.
    if (regionFrames.size() != plan.regionSteps.size() || characterFrames.size() != plan.characterSteps.size() ||
        plan.cellCounts.size() != members.size() || plan.regionSteps.size() != members.size() + 1)
        return "the calibration has " + std::to_string(regionFrames.size() + characterFrames.size()) +
               " frames for a plan of " + std::to_string(plan.regionSteps.size() + plan.characterSteps.size()) +
               " steps";
    std::vector<cv::Mat> frames = regionFrames;
    frames.insert(frames.end(), characterFrames.begin(), characterFrames.end());
    Calibration calibration;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const WatchedMember& member = members[m];
        cv::Rect region;
        // A given region wins over any change seen, matched by member name.
        if (const auto it = std::find_if(given.begin(), given.end(), [&](const GivenRegion& g) { return g.member == member.name; });
            it != given.end())
            region = it->box;
        else if (const auto changed = changed_box(regionFrames[m], regionFrames[m + 1]))
            region = member_region(*changed, frames);
        else
            return member.name + ": nothing changed on the display when it changed";
        std::vector<ShownText> shown;
        // This lambda's frames are the caller's vectors, not the joined copy above, so each stored
        // pointer stays valid through learn_member.
        const auto add = [&](const std::vector<cv::Mat>& frames, const std::vector<CalibrationStep>& steps) {
            for (std::size_t i = 0; i < frames.size(); ++i)
                shown.push_back({&frames[i], member_text(member, member_value(steps[i].state, member.name))});
        };
        add(regionFrames, plan.regionSteps);
        add(characterFrames, plan.characterSteps);
        auto learned = learn_member(member, plan.cellCounts[m], region, shown);
        if (auto* line = std::get_if<std::string>(&learned)) return *line;
        calibration.members.push_back(std::move(std::get<MemberCalibration>(learned)));
    }
    return calibration;
}

}  // namespace tallyvane::judge::pixels
