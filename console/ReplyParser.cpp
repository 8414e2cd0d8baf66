// Placeholder until the reply scanner lands.
#include "console/ReplyParser.h"
namespace reply {
std::size_t pos(std::string_view marker, std::string_view text) {
    auto p = text.find(marker);
    return p == std::string_view::npos ? 0 : p + 1;
}
std::string from(std::string_view text, long long p) {
    if (p < 1) p = 1;
    return std::size_t(p) > text.size() ? std::string() : std::string(text.substr(std::size_t(p - 1)));
}
std::string keep(std::string_view text, long long n) {
    return n <= 0 ? std::string() : std::string(text.substr(0, std::size_t(n)));
}
std::string drop(std::string_view text, long long n) {
    return n <= 0 ? std::string(text) : from(text, n + 1);
}
std::string_view chunkText(const char *buffer, std::size_t len) {
    std::string_view v(buffer, len);
    auto z = v.find('\0');
    return z == std::string_view::npos ? v : v.substr(0, z);
}
bool convertsToInt(std::string_view) { return false; }
RemoteResult parseRemote(std::string_view, int, std::uint8_t &) { return {}; }
std::optional<InfoResult> parseInfo(std::string_view, int) { return std::nullopt; }
std::optional<MonitorResult> parseMonitor(std::string_view, int) { return std::nullopt; }
} // namespace reply
