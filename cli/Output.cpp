#include "cli/Output.h"

#include "platform/Console.h"

namespace cli {

void StdOutput::write(std::string_view utf8) {
    platform::writeStandard(
        m_which == Out ? platform::StandardStream::Out : platform::StandardStream::Err, utf8);
}

} // namespace cli
