#pragma once
// What the tests of mirvalectl's Telnet commands set up: the program's
// settings file with a scramble table of the test's own, the connect seam
// that sends each device's address to the endpoint the test gave it, and a
// port that refuses.
#include "console/Scramble.h"
#include "platform/PrivateFile.h"
#include "session/Session.h"
#include "support/Sockets.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace testcli {

// The settings folder where the program looks for it (XDG on POSIX,
// %APPDATA% on Windows) while this lives; the table is 64 bytes from `first`
// in steps of `step`, written only by writeTable().
class SettingsFolder {
  public:
    SettingsFolder(std::uint8_t first, std::uint8_t step) {
        for (int i = 0; i < 64; ++i)
            table[std::size_t(i)] = std::uint8_t(first + step * i);
        for (const char *var : {"XDG_CONFIG_HOME", "APPDATA"}) {
            m_saved[var] = qgetenv(var);
            qputenv(var, QDir::toNativeSeparators(m_dir.path()).toUtf8());
        }
    }
    ~SettingsFolder() {
        for (const auto &[var, value] : m_saved)
            if (value.isNull())
                qunsetenv(var.c_str());
            else
                qputenv(var.c_str(), value);
    }
    SettingsFolder(const SettingsFolder &) = delete;
    SettingsFolder &operator=(const SettingsFolder &) = delete;

    void writeSettings(const std::string &text) {
        ASSERT_EQ(platform::createPrivateFile(scramble::defaultSettingsPath(), text).status,
                  platform::PrivateCreate::Created);
    }
    void writeTable() {
        static const char digits[] = "0123456789abcdef";
        std::string line = "ScrambleTable=";
        for (std::uint8_t b : table) {
            line += digits[b >> 4];
            line += digits[b & 15];
        }
        writeSettings(line + "\n");
    }
    std::string stored(const std::string &password) const {
        return ScramblePassword(password, table);
    }

    ScrambleTableType table{};

  private:
    QTemporaryDir m_dir;
    std::map<std::string, QByteArray> m_saved;
};

// While this lives, a device address in `routes` is dialled at 127.0.0.1 on
// the port given; every address dialled is kept with the port asked for.
class ConnectRoutes {
  public:
    ConnectRoutes() {
        session::beforeConnect() = [this](std::string &host, std::string &port) {
            dialled[host] = port;
            if (const auto it = routes.find(host); it != routes.end()) {
                host = "127.0.0.1";
                port = std::to_string(it->second);
            }
        };
    }
    ~ConnectRoutes() { session::beforeConnect() = nullptr; }
    ConnectRoutes(const ConnectRoutes &) = delete;
    ConnectRoutes &operator=(const ConnectRoutes &) = delete;

    std::map<std::string, int> routes;          // device address -> endpoint port
    std::map<std::string, std::string> dialled; // device address -> port asked for
};

// A port on 127.0.0.1 on which nothing listens: the connection is refused.
inline int closedPort() {
    int port = 0;
    testsock::closeFd(testsock::listenLoopback(port));
    return port;
}

} // namespace testcli
