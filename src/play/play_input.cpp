/*
 * Turns the file named on the command line into a Playable. The whole file is read into memory,
 * then its kind is told from its text. Read errors get the program's name in front, while parse
 * errors already carry the file's name and line. Also picks a run's seed, printing a random one so
 * that it can be given again.
 */
#include "play/play_input.hpp"

#include "console.hpp"
#include "feed/feed_cycle.hpp"
#include "play/play_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace tallyvane::play {

namespace {

// Reads the whole file ("-": standard input) into text; gives why it does not read.
std::optional<std::string> read_file(const std::string& file, std::string& text) {
    std::FILE* stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) return file + ": cannot read: " + std::strerror(errno);
    // Standard input gets a null pointer, so the deleter never closes it; a file from fopen is
    // closed on every return.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream == stdin ? nullptr : stream, std::fclose);
    char buffer[65536];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, got);
    if (std::ferror(stream)) return file + ": cannot read: " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

std::variant<Playable, std::string> load_playable(const std::string& file, std::string_view program) {
    std::string text;
    if (const auto error = read_file(file, text)) return std::string(program) + ": " + *error;
    auto read = read_play_file(text, file == "-" ? "<stdin>" : file);
    if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
    return std::get<Playable>(std::move(read));
}

std::uint64_t seed_for(std::optional<std::uint64_t> given, const Playable& playable) {
    if (given) return *given;
    const std::uint64_t seed = feed::random_seed();
    // Only where goals are drawn does the seed make a difference worth keeping.
    if (draws_goals(playable)) write_line(STDERR_FILENO, "seed " + std::to_string(seed));
    return seed;
}

}  // namespace tallyvane::play
