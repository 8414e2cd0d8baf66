// Telnet codec: any input is read without a crash; the answers are whole
// Telnet commands; where the stream is cut into reads changes nothing.
#include "console/TelnetCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// Only option answers and subnegotiations with escaped 255s.
void checkAnswers(std::string_view a) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(a[k]); };
    while (i < a.size()) {
        check(at(i) == telnet::IAC && i + 2 < a.size());
        const std::uint8_t verb = at(i + 1);
        if (verb == telnet::SB) {
            std::size_t k = i + 3;
            while (true) {
                check(k < a.size());
                if (at(k) == telnet::IAC) {
                    check(k + 1 < a.size());
                    if (at(k + 1) == telnet::SE)
                        break;
                    check(at(k + 1) == telnet::IAC);
                    k += 2;
                } else {
                    ++k;
                }
            }
            i = k + 2;
        } else {
            check(verb == telnet::DO || verb == telnet::DONT || verb == telnet::WILL ||
                  verb == telnet::WONT);
            i += 3;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t cut = data[0] % size;
    const std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);

    telnet::Codec whole("TNCNX", "VT100");
    std::string d1, a1;
    whole.receive(in, d1, a1);

    telnet::Codec split("TNCNX", "VT100");
    std::string d2, a2;
    split.receive(in.substr(0, std::min(cut, in.size())), d2, a2);
    split.receive(in.substr(std::min(cut, in.size())), d2, a2);

    check(d1 == d2 && a1 == a2);
    check(d1.size() <= in.size());
    checkAnswers(a1);
    // Encoding data and reading it back gives the data unchanged.
    telnet::Codec back("TNCNX", "VT100");
    std::string d3, a3;
    back.receive(telnet::Codec::encode(in), d3, a3);
    check(d3 == in && a3.empty());
    return 0;
}
