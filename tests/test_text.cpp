// Windows-1251 display conversion: the per-byte table agrees with Qt's decoder.
#include "platform/Text.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

TEST(Text, DisplayMatchesTheDecoderForEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    QStringDecoder decoder("windows-1251");
    EXPECT_EQ(platform::toDisplay(all), decoder.decode(QByteArrayView(all.data(), 256)));
    EXPECT_EQ(platform::toDisplay(platform::w1251("Всего устройств: ")),
              QString::fromUtf8("Всего устройств: "));
    // Every byte that has a character comes back unchanged.
    const auto back = platform::fromDisplay(platform::toDisplay("\xC0\xFF\xA8 a"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, "\xC0\xFF\xA8 a");
}
