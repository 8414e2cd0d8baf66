// Where the settings file lives on Windows.
#include "console/Scramble.h"

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

// Sets APPDATA to a made-up folder and expects the settings path beneath it; EXPECT still lets the
// restore run after a mismatch.
TEST(ScrambleSettings, DefaultPathIsInAppData) {
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", "D:\\Profiles\\u1\\Roaming");
    EXPECT_EQ(scramble::defaultSettingsPath(), "D:\\Profiles\\u1\\Roaming\\Mirvale\\mirvale.conf");
    qputenv("APPDATA", saved);
}
