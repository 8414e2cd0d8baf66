#include "registry/DeviceList.h"

#include "platform/Text.h"

#include <charconv>
#include <utility>

const std::string &DeviceStrings::at(int pos) const {
    static const std::string empty;
    return has(pos) ? m_strings[std::size_t(pos)] : empty;
}

void DeviceStrings::replace(int pos, std::string s) {
    if (has(pos))
        m_strings[std::size_t(pos)] = std::move(s);
}

void DeviceStrings::removeAt(int pos) {
    if (has(pos))
        m_strings.erase(m_strings.begin() + pos);
}

void DeviceStrings::exchange(int a, int b) {
    if (has(a) && has(b))
        std::swap(m_strings[std::size_t(a)], m_strings[std::size_t(b)]);
}

int modelFamily(const std::string &modelCode) {
    int value = -1;
    const char *first = modelCode.data();
    const char *last = first + modelCode.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return -1;
    return value;
}

std::string familyName(const std::string &modelCode) {
    switch (modelCode.size() == 1 ? modelFamily(modelCode) : -1) {
    case family::ViewStation:
        return "ViewStation";
    case family::Hdx:
        return "HDX";
    case family::RealPresenceGroup:
        return "RealPresence Group";
    default:
        return platform::toUtf8(modelCode);
    }
}
