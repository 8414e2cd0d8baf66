// The program's icon: built into the program at every size the windows use,
// and shown in the About box.
#include "ui/About.h"
#include "ui/ProgramIcon.h"

#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

TEST(ProgramIcon, EverySizeIsBuiltInAndDrawn) {
    const QIcon icon = programIcon();
    for (int size : {16, 24, 32, 48, 64}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The tile's blue left of the echo: not an empty or stand-in picture.
        const QColor tile = image.pixelColor(size / 4, size / 4);
        EXPECT_GT(tile.blue(), 100);
        EXPECT_LT(tile.red(), 80);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // the rounded corner is see-through
    }
}

TEST(ProgramIcon, AboutBoxShowsItStretchedToItsPlace) {
    TAboutBox about;
    const auto *label = about.findChild<QLabel *>("ProgramIcon");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(8, 8, 65, 57));
    EXPECT_TRUE(label->hasScaledContents());
    const QImage shown =
        label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage built =
        QImage(":/icons/mirvale-64.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(built.isNull());
    EXPECT_TRUE(shown == built);
}
