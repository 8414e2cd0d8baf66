// Placeholder until the scramble lands.
#include "console/Scramble.h"
ScrambleTableType ScrambleTable{};
std::string ScramblePassword(const std::string &text, const ScrambleTableType &table) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = char(std::uint8_t(out[i]) ^ table[(i + 1) % 64]);
    return out;
}
namespace scramble {
std::string loadOrCreate(const std::string &, ScrambleTableType &) { return {}; }
std::string defaultSettingsPath() { return {}; }
} // namespace scramble
