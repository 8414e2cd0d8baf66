// One writer per list: the lock beside codec.dat.
#include "registry/ListLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ListLock, OneHolderAtATimeAndTheOthersSeeWho) {
    QTemporaryDir dir;
    const std::string codec = QDir(dir.path()).filePath("codec.dat").toStdString();

    auto first = listlock::acquire(codec, "Mirvale");
    ASSERT_EQ(first.outcome, platform::LockAttempt::Acquired) << first.error;
    EXPECT_EQ(listlock::lockPath(codec), codec + ".lock");

    // Another holder (here another open of the same file) is turned away and told who has it.
    auto second = listlock::acquire(codec, "mirvalectl import");
    EXPECT_EQ(second.outcome, platform::LockAttempt::Busy);
    EXPECT_EQ(second.holder, "Mirvale " + std::to_string(QCoreApplication::applicationPid()));
    EXPECT_EQ(second.lock, nullptr);

    first.lock.reset();
    auto third = listlock::acquire(codec, "mirvalectl import");
    EXPECT_EQ(third.outcome, platform::LockAttempt::Acquired) << third.error;
    // The lock file stays, and codec.dat was never made by locking.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(codec + ".lock")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(codec)));
}

TEST(ListLock, NoLockWhereNoLockFileCanBeMade) {
    QTemporaryDir dir;
    const std::string codec = QDir(dir.path()).filePath("missing/codec.dat").toStdString();
    auto a = listlock::acquire(codec, "Mirvale");
    EXPECT_EQ(a.outcome, platform::LockAttempt::Unavailable);
    EXPECT_FALSE(a.error.empty());
}
