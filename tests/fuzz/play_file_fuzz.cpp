// Checks the player's file reader on any bytes: it never fails; a file that does not read gets
// "NAME:LINE: what is wrong"; one that reads plays (its first cycles) without failing, at
// times that never go back.
#include "play/play_file.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto read = tallyvane::play::read_play_file(bytes, "f");
    if (const auto* error = std::get_if<std::string>(&read)) {
        if (!error->starts_with("f:") || error->find('\n') != std::string::npos) std::abort();
        return 0;
    }
    tallyvane::play::Playback playback(std::get<tallyvane::play::Playable>(read), 1, true);
    std::chrono::milliseconds last{-1};
    for (int i = 0; i < 50; ++i) {
        const auto cycle = playback.next();
        if (!cycle) break;
        if (cycle->at < last) std::abort();
        last = cycle->at;
    }
    return 0;
}
