// Saving codec.dat under faults: killed mid-save, full disk, read-only file system.
#include "registry/CodecFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> bigList(char tag, int devices) {
    std::vector<std::string> s;
    for (int k = 0; k < devices; ++k) {
        s.push_back(std::string("Room ") + tag + std::to_string(k));
        s.push_back("10.0." + std::to_string(k % 256) + "." + tag);
        s.push_back("1");
        s.push_back(std::string(200, tag));
        s.push_back("\r\n\x1A");
        s.push_back("");
    }
    return s;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `body` in a child in its own mount namespace; returns its exit code, or
// -1 when the namespace cannot be had (not root, no unshare).
int inMountNamespace(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return -2;
    return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

} // namespace

TEST(SaveFaults, KilledMidSaveLeavesOldOrNewFileComplete) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("codec.dat").toStdString();
    const auto a = bigList('a', 3000), b = bigList('b', 3000);
    const std::string fileA = codecfile::serialize(a), fileB = codecfile::serialize(b);
    ASSERT_TRUE(codecfile::save(path, a).ok);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    for (int round = 0; round < 40; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i)
                codecfile::save(path, i % 2 ? a : b);
        }
        usleep(useconds_t(delayUs(rng)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const std::string now = readAll(path);
        ASSERT_TRUE(now == fileA || now == fileB)
            << "round " << round << ": " << now.size() << " bytes";
        EXPECT_EQ(codecfile::load(path).strings.size() % 6, 0u);
    }
}

TEST(SaveFaults, FullDiskAndReadOnlyKeepTheOldFile) {
    QTemporaryDir dir;
    const std::string mnt = dir.path().toStdString();
    int rc = inMountNamespace([&]() -> int {
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
            return 99;
        const std::string path = mnt + "/codec.dat";
        const auto small = bigList('s', 10);
        if (!codecfile::save(path, small).ok)
            return 10;
        const std::string before = readAll(path);
        // Full disk: the new list does not fit.
        auto full = codecfile::save(path, bigList('f', 2000));
        if (full.ok || full.error.empty())
            return 11;
        if (readAll(path) != before)
            return 12;
        if (QDir(QString::fromStdString(mnt)).entryList(QDir::Files) != QStringList{"codec.dat"})
            return 13;
        // Read-only file system.
        if (mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=256k") != 0)
            return 99;
        auto ro = codecfile::save(path, bigList('r', 2));
        if (ro.ok || ro.error.empty())
            return 14;
        if (readAll(path) != before)
            return 15;
        if (codecfile::erase(path).ok)
            return 16;
        return 0;
    });
    if (rc == -1)
        GTEST_SKIP() << "needs root and a private mount namespace (unshare)";
    EXPECT_EQ(rc, 0);
}
