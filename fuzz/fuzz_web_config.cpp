// The web configuration reader: any bytes give a configuration or a reason,
// never both and never neither, and a configuration holds only what the
// reader checks (bcrypt hashes, header values on one line, TLS with its files).
#include "exporter/WebConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const auto config = exporter::web::parse(text, "/etc/mirvale/web.yml", error);
    if (!config) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (!error.empty())
        std::abort();
    for (const auto &[user, hash] : config->users)
        if (hash.size() != 60 || hash.compare(0, 2, "$2") != 0)
            std::abort();
    for (const auto &[name, value] : config->headers)
        if (value.find_first_of("\r\n") != std::string::npos)
            std::abort();
    if (const auto &tls = config->tls) {
        if (tls->certFile.empty() || tls->keyFile.empty())
            std::abort();
        if (tls->maxVersion != 0 && tls->maxVersion < tls->minVersion)
            std::abort();
    }
    return 0;
}
