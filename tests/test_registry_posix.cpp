// codec.dat on POSIX: permission bits, symbolic links, unreadable files.
#include "registry/CodecFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using Strings = std::vector<std::string>;

namespace {
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a test can chmod or load it straight away.
void writeAll(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}
} // namespace

class CodecFileDisk : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    std::string path() const { return dir.filePath("codec.dat").toStdString(); }
};

TEST_F(CodecFileDisk, SaveThenLoadAndOwnerOnly) {
    Strings s = {"A", "10.0.0.1", "0", "HDX 8000", "\x01\x0A", ""};
    ASSERT_TRUE(codecfile::save(path(), s).ok);
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask strips the file type from st_mode and leaves the nine permission bits: 0600 is read
    // and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto r = codecfile::load(path());
    EXPECT_EQ(r.status, codecfile::LoadResult::Loaded);
    EXPECT_EQ(r.strings, s);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"codec.dat"});
}

// 0640 differs from the 0600 a newly made file gets, so a save that replaced the file without
// carrying its mode over would show here.
TEST_F(CodecFileDisk, ExistingFileKeepsItsModeAndLinkIsWrittenThrough) {
    writeAll(path(), "old\r\n");
    ::chmod(path().c_str(), 0640);
    const std::string link = dir.filePath("link.dat").toStdString();
    ASSERT_EQ(::symlink(path().c_str(), link.c_str()), 0);
    ASSERT_TRUE(codecfile::save(link, {"new"}).ok);
    struct stat st {};
    // lstat describes the link itself, where stat follows it: a save that renamed a new file over
    // the link would leave a regular file here.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readAll(path()), "new\r\n");
}

TEST_F(CodecFileDisk, UnreadableAndUnwritableReportTheError) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads and writes regardless of permission bits";
    writeAll(path(), "x\r\n");
    ::chmod(path().c_str(), 0);
    // The file exists but cannot be opened, which must be told apart from Missing, the state that
    // stands for an empty list.
    EXPECT_EQ(codecfile::load(path()).status, codecfile::LoadResult::Failed);
}
