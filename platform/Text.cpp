#include "platform/Text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

QString toDisplay(const std::string &bytes) {
    QStringDecoder decoder("windows-1251");
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

std::optional<std::string> fromDisplay(const QString &text) {
    QStringEncoder encoder("windows-1251");
    QByteArray out = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return std::string(out.constData(), std::size_t(out.size()));
}

bool representable(const QString &text) {
    return fromDisplay(text).has_value();
}

std::string w1251(const char *utf8) {
    auto bytes = fromDisplay(QString::fromUtf8(utf8));
    return bytes ? *bytes : std::string();
}

} // namespace platform
