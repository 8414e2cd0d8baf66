// Basic authentication's reading of the Authorization header, which anyone who
// reaches the exporter sends: any bytes are refused but the one right pair,
// and a header asked about again gets the same answer from what is remembered.
#include "exporter/WebConfig.h"
#include "platform/Ascii.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The cheapest cost, so that each input pays one bcrypt of about a millisecond.
    static exporter::web::BasicAuth auth(
        {{"prom", "$2b$04$29d8.s83P0nkIiZHPPlS5.EFersMJvZorfDm.xMb4Q1T4OLBUmGlG"}});
    const std::string header(reinterpret_cast<const char *>(data), size);
    const bool first = auth.check(header);
    if (first &&
        (!platform::startsWithNoCase(header, "basic ") ||
         QByteArray::fromBase64(QByteArray::fromStdString(header.substr(6))) != "prom:right one"))
        std::abort();
    const int runs = auth.bcryptRuns();
    if (auth.check(header) != first || auth.bcryptRuns() != runs)
        std::abort();
    return 0;
}
