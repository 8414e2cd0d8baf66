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

// The byte-level conversion that whole files go through agrees with the one
// that the windows use, and refuses what is not UTF-8 or not in the code page.
TEST(Text, Utf8BothWaysAgreesWithTheDisplayConversion) {
    const std::string all = allBytes();
    const std::string utf8 = platform::toUtf8(all);
    EXPECT_EQ(utf8, platform::toDisplay(all).toStdString());
    std::string back;
    EXPECT_EQ(platform::appendFromUtf8(back, utf8).why, platform::Utf8Refusal::None);
    EXPECT_EQ(back, all);

    using R = platform::Utf8Refusal;
    struct Case {
        std::string text;
        R::Why why;
        std::size_t offset;
        char32_t character;
    } cases[] = {
        {"ok \xC0\x80", R::NotUtf8, 3, 0},           // overlong NUL
        {"ok \xE0\x80\x80", R::NotUtf8, 3, 0},       // overlong
        {"ok \xED\xA0\x80", R::NotUtf8, 3, 0},       // a surrogate
        {"ok \xD0", R::NotUtf8, 3, 0},               // cut short
        {"ok \x80", R::NotUtf8, 3, 0},               // a lone continuation
        {"ok \xF4\x90\x80\x80", R::NotUtf8, 3, 0},   // past U+10FFFF
        {"Я \xCE\xA9", R::NotInCodePage, 3, 0x03A9}, // Ω
        {"\xF0\x9F\x98\x80", R::NotInCodePage, 0, 0x1F600},
    };
    for (const auto &c : cases) {
        std::string out;
        const R r = platform::appendFromUtf8(out, c.text);
        EXPECT_EQ(r.why, c.why) << c.text;
        EXPECT_EQ(r.offset, c.offset) << c.text;
        EXPECT_EQ(r.character, c.character) << c.text;
    }
}
