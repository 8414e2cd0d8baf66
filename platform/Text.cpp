#include "platform/Text.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace platform {

QString toDisplay(const std::string &bytes) {
    // A single-byte code page: one look-up per byte in a table built once.
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            QStringDecoder decoder("windows-1251");
            const QString s = decoder.decode(QByteArrayView(&c, 1));
            t[std::size_t(b)] = s.isEmpty() ? QChar(QChar::ReplacementCharacter) : s.at(0);
        }
        return t;
    }();
    QString out(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar *d = out.data();
    for (unsigned char c : bytes)
        *d++ = table[c];
    return out;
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
