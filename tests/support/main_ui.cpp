#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // Windows without a screen: offscreen on Linux, minimal on Windows (the build says which).
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", MIRVALE_TEST_QPA);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
