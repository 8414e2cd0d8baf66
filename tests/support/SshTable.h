/*
 * Builds a list of server setups with the result expected of each, then runs them in turn through
 * a client that the caller passes in. The rows are plain data, and the run function holds the
 * checks, so a new case is normally one more row. For each row it starts a server, writes a
 * known-hosts file in that server's folder, calls the client once and compares what the client saw
 * with the server's records. The order matters: the stored key must be read before a restart
 * replaces it, and the file must be written before the client connects. The server's folder goes
 * when the row ends, so everything is read before then.
 */
#pragma once
// The table of OpenSSH server variants that the SSH link meets (POSIX, root):
// each row's server started in the caller's network namespace, its
// known-hosts file written, the client side run (in-process on Linux, or
// ssh_link_client.exe under wine) and everything checked that a user meets:
// the outcome and its words, what the endpoint heard, sshd's log (failed
// logins, the user name, no password) and the known-hosts file.
#include "support/SshClient.h"
#include "support/Sshd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sshtable {

// What the known-hosts file holds when the client connects: the server's present key, no key for
// it, or the key it had before a restart.
enum class Key { Stored, Unknown, Changed };

// The defaults describe a plain successful login, so a row sets only what differs. An empty
// detailHas or logHas checks nothing, but an empty heard demands that the endpoint received no
// line.
struct Row {
    const char *name = "";
    sshd::Variant server;
    std::string user = "admin";
    std::string password = sshd::kPassword;
    bool legacy = false;
    Key key = Key::Stored;
    HostKeyVerdict verdict = HostKeyVerdict::Refuse;
    session::Outcome outcome = session::Outcome::Ok;
    std::vector<std::string> detailHas{};
    std::string heard = "whoami\r\n";
    std::string logHas{};
    int failedLogins = 0;
};

inline std::vector<Row> rows() {
    using session::Outcome;
    std::vector<Row> rows;
    // The reference points into the vector and dies at the next push_back that reallocates, which
    // is why each row is filled in a block of its own before the next is added.
    const auto addRow = [&rows](const char *name, const char *address) -> Row & {
        rows.push_back(Row{});
        rows.back().name = name;
        rows.back().server.address = address;
        return rows.back();
    };
    addRow("modern, password", "127.0.0.10");
    {
        Row &r = addRow("keyboard-interactive only, with a banner", "127.0.0.11");
        r.server.keyboardInteractive = true;
        // The banner imitates both the password question and the endpoint's prompt. A client that
        // took it for session output would answer it, and the heard lines would differ.
        r.server.banner = "Authorized use only.\nPassword: -> ";
    }
    {
        Row &r = addRow("a Password: prompt inside the session", "127.0.0.12");
        r.server.passwordInSession = true;
        // The endpoint writes "[password]" only when the line equals the password, and "[other]"
        // if not, so this also checks what was sent.
        r.heard = "[password]\nwhoami\r\n";
    }
    {
        Row &r = addRow("legacy algorithms only, as ssh", "127.0.0.13");
        r.server.oldAlgorithms = true;
        r.outcome = Outcome::Refused;
        r.detailHas = {"diffie-hellman-group14-sha1", "ssh-legacy"};
        r.heard = "";
    }
    {
        Row &r = addRow("legacy algorithms only, as ssh-legacy", "127.0.0.14");
        r.server.oldAlgorithms = true;
        r.legacy = true;
    }
    {
        Row &r = addRow("DSA host key only, even as ssh-legacy", "127.0.0.20");
        r.server.dsaOnly = true;
        r.legacy = true;
        r.outcome = Outcome::Refused;
        r.detailHas = {"only a DSA host key", "keep it on Telnet"};
        r.heard = "";
    }
    {
        Row &r = addRow("unknown key, refused", "127.0.0.15");
        r.key = Key::Unknown;
        r.outcome = Outcome::Refused;
        r.detailHas = {"not known", "ssh-ed25519 SHA256:"};
        r.heard = "";
    }
    {
        Row &r = addRow("unknown key, accepted and stored", "127.0.0.16");
        r.key = Key::Unknown;
        r.verdict = HostKeyVerdict::AcceptAndStore;
    }
    {
        Row &r = addRow("changed key", "127.0.0.17");
        r.key = Key::Changed;
        r.outcome = Outcome::Refused;
        r.detailHas = {"changed"};
        r.heard = "";
    }
    {
        Row &r = addRow("wrong password", "127.0.0.18");
        // The real password is part of this wrong one, so the search of the log for the real one
        // would find this one too.
        r.password = "not-" + sshd::kPassword;
        r.outcome = Outcome::PasswordRefused;
        r.detailHas = {"refused the password for user admin"};
        r.heard = "";
        r.failedLogins = 1;
    }
    {
        Row &r = addRow("user CORP\\jdoe", "127.0.0.19");
        r.user = sshd::kDomainUser;
        // sshd writes a backslash of a user name doubled in its log.
        r.logHas = "Accepted password for CORP\\\\jdoe from";
    }
    return rows;
}

inline std::string typeOf(const std::string &publicKey) {
    return publicKey.substr(0, publicKey.find(' '));
}
// With no comment after the key the second find gives npos, and substr cuts the oversized length
// to the end: "ssh-ed25519 AAAA" gives "AAAA".
inline std::string blobOf(const std::string &publicKey) {
    const auto at = publicKey.find(' ') + 1;
    return publicKey.substr(at, publicKey.find(' ', at) - at);
}
inline int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs the client side of a row against its server: `knownHosts` is the
// file's POSIX path.
using Client =
    std::function<sshclient::Seen(const sshclient::Login &, const std::string &knownHosts)>;

inline void runRow(const Row &row, const Client &client) {
    using session::Outcome;
    SCOPED_TRACE(row.name);
    sshd::Server server(row.server);
    const std::string started = server.start();
    ASSERT_EQ(started, "");
    const std::string knownHosts = server.dir() + "/known_hosts";
    std::string stored, storedFingerprint;
    if (row.key != Key::Unknown) {
        // Read now, because a restart deletes this key pair and makes another.
        const std::string first = server.publicKey();
        stored = row.server.address + " " + typeOf(first) + " " + blobOf(first) + "\n";
        storedFingerprint = server.fingerprint();
    }
    // The device replaced: a new key, the old one in the file.
    if (row.key == Key::Changed) {
        ASSERT_EQ(server.restart(), "");
    }
    const std::string offered = server.publicKey();
    // The comment line shows whether the client leaves the file's other content alone.
    sshd::writeFile(knownHosts, "# kept\n" + stored);

    sshclient::Login login;
    login.address = row.server.address;
    login.user = row.user;
    login.password = row.password;
    login.legacy = row.legacy;
    login.verdict = row.verdict;
    const sshclient::Seen seen = client(login, knownHosts);
    const std::string log = server.log();

    // Without a finished session the remaining results mean little, so the row stops here.
    ASSERT_TRUE(seen.finished);
    EXPECT_TRUE(seen.targetHadPassword);
    EXPECT_EQ(seen.outcome, row.outcome) << seen.failure;
    for (const std::string &part : row.detailHas)
        EXPECT_NE(seen.detail.find(part), std::string::npos) << seen.detail;
    if (row.outcome == Outcome::Ok) {
        ASSERT_TRUE(seen.model.has_value());
        EXPECT_EQ(*seen.model, "Group 500");
    }
    EXPECT_EQ(server.heard(), row.heard);
    EXPECT_EQ(count(log, "Failed password"), row.failedLogins) << log;
    if (!row.logHas.empty()) {
        EXPECT_NE(log.find(row.logHas), std::string::npos) << log;
    }
    // Refused here means stopped before authentication, so sshd must not have logged an accepted
    // login.
    if (row.outcome == Outcome::Refused) {
        EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
    }
    // The password travels inside the encrypted login only.
    EXPECT_EQ(log.find(sshd::kPassword), std::string::npos);

    const std::string file = spawned::readFile(knownHosts);
    if (row.key == Key::Unknown) {
        ASSERT_EQ(seen.asked.size(), 1u);
        EXPECT_EQ(seen.asked[0].type, "ssh-ed25519");
        // As OpenSSH's own tool prints it.
        EXPECT_EQ(seen.asked[0].fingerprint, server.fingerprint());
        if (row.verdict == HostKeyVerdict::Refuse) {
            EXPECT_NE(seen.detail.find(server.fingerprint()), std::string::npos);
        }
        // Accepting must append exactly one line, the address and the offered key; refusing must
        // leave the file as it was.
        EXPECT_EQ(file, "# kept\n" + std::string(row.verdict == HostKeyVerdict::AcceptAndStore
                                                     ? row.server.address + " " + offered + "\n"
                                                     : ""));
    } else {
        EXPECT_TRUE(seen.asked.empty());
        // A changed key is neither asked about nor written over: the old line stays.
        EXPECT_EQ(file, "# kept\n" + stored);
    }
    if (row.key == Key::Changed) {
        // Makes sure the restart really gave a new key, or the two searches below would prove
        // nothing.
        ASSERT_NE(storedFingerprint, server.fingerprint());
        EXPECT_NE(seen.detail.find("holds ssh-ed25519 " + storedFingerprint), std::string::npos)
            << seen.detail;
        EXPECT_NE(seen.detail.find("offered ssh-ed25519 " + server.fingerprint()),
                  std::string::npos)
            << seen.detail;
    }
}

// Every row, one after the other, in the caller's namespace.
inline void runTable(const Client &client) {
    // A failed ASSERT returns from runRow only, so the later rows still run.
    for (const Row &row : rows())
        runRow(row, client);
}

} // namespace sshtable
