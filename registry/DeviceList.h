#pragma once
// The list of endpoints (`DeviceList` of the main window): byte strings, six per
// device, in list order.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Field positions inside one device's record.
enum DeviceField : int {
    Name = 0,
    Address = 1,
    ModelCode = 2,
    ModelText = 3,
    Password = 4,
    Reserved = 5
};

inline constexpr int kFieldsPerDevice = 6;

// Position in the list of field f of device s (1-based).
constexpr int DeviceRecord(int s, DeviceField f) {
    return kFieldsPerDevice * s - kFieldsPerDevice + f;
}

class DeviceStrings {
  public:
    int count() const { return int(m_strings.size()); }
    int devices() const { return count() / kFieldsPerDevice; }

    // Reading outside the list gives an empty string: a stale device number
    // must never read beyond the strings.
    const std::string &at(int pos) const;
    bool has(int pos) const { return pos >= 0 && pos < count(); }
    void replace(int pos, std::string s);
    void append(std::string s) { m_strings.push_back(std::move(s)); }
    void reserve(std::size_t strings) { m_strings.reserve(strings); }
    void removeAt(int pos);
    void exchange(int a, int b);
    void clear() { m_strings.clear(); }

    const std::string &field(int device, DeviceField f) const {
        return at(DeviceRecord(device, f));
    }
    void setField(int device, DeviceField f, std::string s) {
        replace(DeviceRecord(device, f), std::move(s));
    }

    const std::vector<std::string> &strings() const { return m_strings; }
    void assign(std::vector<std::string> strings) { m_strings = std::move(strings); }
    // The strings handed over whole (the list is empty after), to be changed
    // where they are and assigned back.
    std::vector<std::string> take() { return std::exchange(m_strings, {}); }

  private:
    std::vector<std::string> m_strings;
};

// ModelCode read as a number at the moment of use: the decimal value of the
// text, or -1 when the text is not a number (hand-edited file).
int modelFamily(const std::string &modelCode);

// The families ModelCode names, as modelFamily reads them.
namespace family {
inline constexpr int ViewStation = 0;
inline constexpr int Hdx = 1;
inline constexpr int RealPresenceGroup = 2;
} // namespace family
// The family's name for a ModelCode (UTF-8): ViewStation, HDX, RealPresence
// Group, or the stored text itself when it is none of the three.
std::string familyName(const std::string &modelCode);
