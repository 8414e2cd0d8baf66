#pragma once
// A main window over a codec.dat in a temporary directory, with fake platform services.
#include "platform/Text.h"
#include "support/Fakes.h"
#include "support/Os.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// HOME, where a save that fails leaves the list, set for the lifetime of the object.
struct ScopedHome {
    QByteArray saved;
    bool wasSet;
    explicit ScopedHome(const QString &path)
        : saved(qgetenv("HOME")), wasSet(qEnvironmentVariableIsSet("HOME")) {
        QDir().mkpath(path);
        qputenv("HOME", QFile::encodeName(path));
    }
    ~ScopedHome() {
        if (wasSet)
            qputenv("HOME", saved);
        else
            qunsetenv("HOME");
    }
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;
};

struct FormFixture {
    fakes::FakePlatform fake;
    QTemporaryDir dir;
    ScopedHome home{dir.filePath("home")};
    std::unique_ptr<TForm1> form;

    std::string codecName = "codec.dat";
    std::string codecPath() const {
        return dir.filePath(QString::fromStdString(codecName)).toStdString();
    }
    // Through QFile: paths are UTF-8, which a narrow file stream on Windows
    // would take for the ANSI code page.
    void writeCodec(const std::string &bytes) { writeFile(codecPath(), bytes); }
    std::string readCodec() const { return readFile(codecPath()); }
    bool codecExists() const { return QFile::exists(QString::fromStdString(codecPath())); }
    // Where a save that cannot write codec.dat leaves the list, worked out
    // here on its own: in the user's home folder as the system names it,
    // codec.dat.<FNV-1a of the file's absolute path in UTF-8>.unsaved.
    std::string rescuePath() const {
        const std::string absolute =
            (QFileInfo(dir.path()).canonicalFilePath() + "/" + QString::fromStdString(codecName))
                .toStdString();
        std::uint64_t h = 14695981039346656037ULL;
        for (unsigned char c : absolute) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        return testos::homeFolder() + "/codec.dat." + hex + ".unsaved";
    }
    static void writeFile(const std::string &path, const std::string &bytes) {
        QFile f(QString::fromStdString(path));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes.data(), qint64(bytes.size()));
    }
    static std::string readFile(const std::string &path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    static bool exists(const std::string &path) {
        return QFile::exists(QString::fromStdString(path));
    }
    TForm1 &open() {
        form.reset(); // the one before saves and lets go of the list first
        form = std::make_unique<TForm1>(codecPath());
        form->Probe = [](const std::string &) { return false; };
        return *form;
    }
    // Devices as (name, address, model code); ModelText, Password, Reserved empty.
    TForm1 &openWith(const std::vector<std::vector<std::string>> &devices) {
        std::string file;
        for (const auto &d : devices) {
            for (int f = 0; f < 6; ++f)
                file += (f < int(d.size()) ? d[std::size_t(f)] : std::string()) + "\r\n";
        }
        writeCodec(file);
        return open();
    }
    void close() { form.reset(); }
};

inline std::string w(const char *utf8) {
    return platform::w1251(utf8);
}

// A path (UTF-8) as a message shows it: Windows-1251.
inline std::string shown(const std::string &path) {
    return platform::fromDisplay(QString::fromStdString(path)).value_or(path);
}
