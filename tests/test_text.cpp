// Windows-1251 display conversion: a built-in table, both directions.
#include "platform/Text.h"

#include <QSet>
#include <QStringDecoder>
#include <gtest/gtest.h>

namespace {
std::string allBytes() {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    return all;
}
} // namespace

TEST(Text, EveryByteHasOneCharacterAndComesBack) {
    const std::string all = allBytes();
    const QString shown = platform::toDisplay(all);
    ASSERT_EQ(shown.size(), 256);
    EXPECT_EQ(QSet<QChar>(shown.begin(), shown.end()).size(), 256); // no two bytes alike
    EXPECT_EQ(platform::fromDisplay(shown), all);
    struct Case {
        unsigned char byte;
        char16_t ch;
    };
    for (const Case c : {Case{0x41, u'A'}, Case{0xA8, u'Ё'}, Case{0xB8, u'ё'}, Case{0xC0, u'А'},
                         Case{0xFF, u'я'}, Case{0x88, u'€'}, Case{0xB9, u'№'}, Case{0x98, 0x98}})
        EXPECT_EQ(shown.at(c.byte).unicode(), c.ch) << int(c.byte);
    EXPECT_EQ(platform::toDisplay(platform::w1251("Всего устройств: ")),
              QString::fromUtf8("Всего устройств: "));
}

TEST(Text, CharactersOutsideTheCodePageAreRefused) {
    for (const char *text : {"日本", "Ω", "ü", "\xF0\x9F\x98\x80"}) {
        const QString s = QString::fromUtf8(text);
        EXPECT_FALSE(platform::fromDisplay(s).has_value()) << text;
        EXPECT_FALSE(platform::representable(s)) << text;
        EXPECT_FALSE(platform::representable(QString::fromUtf8("ok ") + s)) << text;
    }
    EXPECT_TRUE(platform::representable(QString::fromUtf8("Привет, world!")));
}

// Where Qt has a Windows-1251 codec of its own (ICU), both agree on every byte.
TEST(Text, AgreesWithQtsCodec) {
    QStringDecoder decoder("windows-1251");
    if (!decoder.isValid())
        GTEST_SKIP() << "this Qt has no windows-1251 codec";
    const std::string all = allBytes();
    EXPECT_EQ(platform::toDisplay(all), decoder.decode(QByteArrayView(all.data(), 256)));
}
