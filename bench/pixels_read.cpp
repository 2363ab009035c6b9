// Reads a 1920x1080 frame of a drawn seven-segment board with nine regions, many times, and
// prints the time per frame: the pixel judge reads every frame a camera gives.
//   scripts/build --target tallyvane_pixels_bench && build/tests/pixels/tallyvane_pixels_bench [FRAMES]
#include "drawn_board.hpp"
#include "judge/pixels/cell_score.hpp"
#include "judge/pixels/region_reading.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tallyvane;
using namespace tallyvane::judge::pixels;

namespace {

// This thread's processor time in microseconds: on a busy machine the wall time also counts
// the other programs' turns.
double thread_micros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    const auto members = default_watched_members();
    for (const testing::BoardStyle style :
         {testing::BoardStyle::sevenSegment, testing::BoardStyle::dotMatrix, testing::BoardStyle::type}) {
        const testing::DrawnBoard board{style, 3, 4, {5.4, 3.6}};
        const auto calibration = testing::calibrated(board, members);
        if (const auto* line = std::get_if<std::string>(&calibration)) {
            std::fprintf(stderr, "%s: %s\n", testing::style_name(style), line->c_str());
            return 1;
        }
        const auto tables = reading_tables(std::get<Calibration>(calibration));
        // How far apart the calibration set the threshold and the two likest pictures of a cell.
        for (const MemberTable& table : tables) {
            double likest = -1;
            for (const CellTable& cell : table.cells)
                for (std::size_t a = 0; a < cell.inks.size(); ++a)
                    for (std::size_t b = a + 1; b < cell.inks.size(); ++b)
                        likest = std::max(likest, picture_score(cell.inks[a].data(), cell.inks[b].data(), cell.inks[a].size()));
            std::printf("  %-18s threshold %.4f, likest two pictures %.4f\n", table.member.c_str(), table.threshold, likest);
        }
        GameState state;
        state.mainClock = 754;
        state.scoreAway = 37;
        state.penHome1 = 95;
        const auto texts = testing::member_texts(members, state);
        const cv::Mat frame = board.frame(texts, 7);
        std::vector<double> micros;
        const double cpuStart = thread_micros();
        std::size_t misreads = 0;
        for (int i = 0; i < frames; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::optional<std::string>> read;
            for (const MemberTable& table : tables) read.push_back(read_member(frame, table));
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            for (std::size_t m = 0; m < tables.size(); ++m) misreads += read[m] != texts.at(tables[m].member) ? 1 : 0;
        }
        const double cpuPerFrame = (thread_micros() - cpuStart) / frames;
        std::sort(micros.begin(), micros.end());
        std::printf("%-15s 1920x1080, %zu regions, %d frames: median %.0f us, p99 %.0f us, max %.0f us per frame, "
                    "%.0f us of this thread's processor time per frame (%zu misreads)\n",
                    testing::style_name(style), tables.size(), frames, micros[micros.size() / 2],
                    micros[micros.size() * 99 / 100], micros.back(), cpuPerFrame, misreads);
    }
}
