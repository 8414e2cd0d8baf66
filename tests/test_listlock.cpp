// One writer per list: the lock beside codec.dat, and a writer that keeps to it.
#include "registry/CodecFile.h"
#include "registry/ListLock.h"
#include "registry/ListWriter.h"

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

// A writer beside the program starts from what the program would start from:
// a rescue copy left by an unfinished save holds the newer list, and saving
// over codec.dat alone would drop it.
TEST(ListWriter, StartsFromTheRescueCopyAndWritesOnlyUnderTheLock) {
    QTemporaryDir dir;
    const std::string codec = QDir(dir.path()).filePath("codec.dat").toStdString();
    const std::string rescue = listwriter::rescuePathFor(codec);
    const std::vector<std::string> older = {"Hall", "192.0.2.1", "1", "", "", ""};
    std::vector<std::string> newer = older;
    newer.insert(newer.end(), {"Lab", "192.0.2.2", "2", "", "", ""});
    ASSERT_TRUE(codecfile::save(codec, older).ok);
    ASSERT_TRUE(codecfile::save(rescue, newer).ok);

    auto setLabModel = [](DeviceStrings &list) {
        if (list.devices() < 2)
            return false;
        list.setField(2, ModelText, "Group 500");
        return true;
    };
    {
        auto held = listlock::acquire(codec, "Mirvale");
        ASSERT_EQ(held.outcome, platform::LockAttempt::Acquired);
        const auto busy = listwriter::update(codec, "mirvalectl info", setLabModel);
        EXPECT_EQ(busy.status, listwriter::Outcome::Busy);
        EXPECT_EQ(busy.holder, "Mirvale " + std::to_string(QCoreApplication::applicationPid()));
        EXPECT_EQ(codecfile::load(codec).strings, older);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(rescue)));
    }
    const auto saved = listwriter::update(codec, "mirvalectl info", setLabModel);
    EXPECT_EQ(saved.status, listwriter::Outcome::Saved) << saved.error;
    newer[9] = "Group 500";
    EXPECT_EQ(codecfile::load(codec).strings, newer);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rescue)));
    // Nothing changed: nothing written, the lock released.
    EXPECT_EQ(
        listwriter::update(codec, "mirvalectl info", [](DeviceStrings &) { return false; }).status,
        listwriter::Outcome::Unchanged);
    EXPECT_EQ(listlock::acquire(codec, "Mirvale").outcome, platform::LockAttempt::Acquired);
}
