#pragma once
// Runs a mirvalectl command line in-process and keeps what it printed.
#include "cli/Cli.h"
#include "registry/CodecFile.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace testcli {

struct Result {
    int code = -1;
    std::string out, err;
};

inline Result run(const QStringList &arguments) {
    cli::StringOutput out, err;
    cli::Streams io{out, err};
    Result r;
    r.code = cli::run(QStringList{QStringLiteral("mirvalectl")} + arguments, io);
    r.out = std::move(out.text);
    r.err = std::move(err.text);
    return r;
}

// A folder of the test's own with a codec.dat of the given strings.
class ListFolder {
  public:
    explicit ListFolder(const std::vector<std::string> &strings = {}) {
        if (!strings.empty())
            write(strings);
    }
    void write(const std::vector<std::string> &strings) const {
        std::ofstream(path(), std::ios::binary) << codecfile::serialize(strings);
    }
    std::string path() const { return QDir(m_dir.path()).filePath("codec.dat").toStdString(); }
    QString qpath() const { return QString::fromStdString(path()); }
    std::string bytes() const {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    QString dir() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
};

} // namespace testcli
