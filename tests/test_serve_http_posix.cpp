// The exporter's HTTP front over TLS as OpenSSL's own client meets it: two
// requests in one write (one TLS record) are both answered.
#define CPPHTTPLIB_USE_POLL
#include "support/Cli.h"
#include "support/Serve.h"
#include "support/TelnetFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using testcli::device;
using testcli::ListFolder;
using testcli::ServeRun;

namespace {

// Makes a throwaway certificate with the openssl tool, starts the exporter on it through a web
// configuration and sends it requests through s_client. The fixture writes the settings table
// before the test body runs. Success status lines counted in the client's output show how many
// requests were answered.
class ServeHttpPosix : public ::testing::Test, protected testcli::SettingsFolder {
  protected:
    ServeHttpPosix() : SettingsFolder(0x43, 3) { writeTable(); }
};

// The search resumes one byte past each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ServeHttpPosix, PipelinedRequestsOverTlsAreAllAnswered) {
    if (QStandardPaths::findExecutable("openssl").isEmpty())
        GTEST_SKIP() << "needs openssl (tools/deps installs it)";
    QTemporaryDir dir;
    QProcess make;
    // The key and certificate are named without a folder, so this puts them in the temporary one,
    // beside web.yml.
    make.setWorkingDirectory(dir.path());
    make.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key unencrypted, so no passphrase is asked for.
    make.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-nodes", "-keyout", "server.key", "-out", "server.pem", "-subj",
                           "/CN=127.0.0.1", "-days", "2"});
    ASSERT_TRUE(make.waitForFinished(30000) && make.exitCode() == 0) << make.readAll().data();
    const QString config = QDir(dir.path()).filePath("web.yml");
    {
        // The inner block closes the file, which flushes it before the exporter reads it.
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n");
    }
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    ServeRun serve({"--file", folder.qpath(), "--web-config", config});
    ASSERT_TRUE(serve.listening()) << serve.ended().err;

    // s_client reads its input in one go and sends it as one record; it ends
    // when the exporter closes after the last answer.
    QProcess client;
    client.start("openssl",
                 {"s_client", "-quiet", "-connect", QString("127.0.0.1:%1").arg(serve.port())});
    ASSERT_TRUE(client.waitForStarted(10000));
    // Only the second request asks for the close; on the first it would end the connection before
    // /sd was answered.
    client.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /sd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    client.waitForFinished(20000);
    const std::string out = client.readAllStandardOutput().toStdString();
    EXPECT_EQ(count(out, "HTTP/1.1 200 OK\r\n"), 2u) << out.substr(0, 300);
    EXPECT_EQ(client.state(), QProcess::NotRunning) << "the exporter closed after the second";
}

} // namespace
