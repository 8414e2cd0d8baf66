#pragma once
// A real OpenSSH server (Debian's sshd, run as a process, never the system
// service) for the SSH tests, POSIX and root only. Each server runs in a
// mount namespace of its own with a private passwd, shadow, group and PAM
// file bound over /etc and a tmpfs on /run; the network namespace is the
// calling thread's (netns::inOwnNetns), so it listens on port 22 there. Its
// ForceCommand is a scripted endpoint (a shell script) that prints "-> ",
// answers whoami, status and callinfo all as a RealPresence Group does (in a
// call with one site) and records every line it hears.
#include "console/KnownHosts.h"
#include "support/Netns.h"
#include "support/Replies.h"
#include "support/Spawned.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sshd {

// The test user's password; the endpoint records a line that matches it as
// "[password]", never the text.
inline const std::string kPassword = "Ki7-vale.q";
// A second account whose name holds a backslash, as Active Directory writes it.
inline const std::string kDomainUser = "CORP\\jdoe";

// What differs from one server to the next.
struct Variant {
    std::string address;              // 127.0.0.x (0.0.0.0: all); it listens on port 22
    bool keyboardInteractive = false; // only keyboard-interactive through PAM, no password method
    std::string banner;               // sent before the login when not empty
    bool oldAlgorithms = false;     // SHA-1 key exchange, an ssh-rsa host key, CBC, hmac-sha1 only
    bool passwordInSession = false; // the endpoint asks "Password: " before its prompt
    bool dsaOnly = false;           // only a DSA host key (ssh-dss), as some old firmware
    int replyWaitMs = 0;            // the endpoint's wait before it answers each line
    std::string moreConfig;         // lines added to sshd_config
};

inline std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// True once something takes connections on `address`:22 (within `wait`).
inline bool listening(const std::string &address,
                      std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        a.sin_port = htons(22);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// netns::inOwnNetns on a QThread, whose event loop runs timers: for the
// conversation engine driven in the body.
inline std::string inOwnNetns(const std::function<void()> &body) {
    if (::geteuid() != 0)
        return "needs root to create a network namespace";
    std::string why;
    std::unique_ptr<QThread> t(QThread::create([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
            return;
        }
        if (!netns::loopbackUp()) {
            why = "could not set up loopback in the new namespace";
            return;
        }
        body();
    }));
    t->start();
    t->wait();
    return why;
}

class Server {
  public:
    explicit Server(Variant variant) : m_variant(std::move(variant)) {
        char tmpl[] = "/tmp/mirvale-sshd-XXXXXX";
        if (::mkdtemp(tmpl))
            m_dir = tmpl;
        ::chmod(m_dir.c_str(), 0755);
    }
    ~Server() {
        m_process.reset();
        if (!m_dir.empty())
            run("rm -rf '" + m_dir + "'");
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    const std::string &dir() const { return m_dir; }
    const std::string &address() const { return m_variant.address; }

    // Starts it with a new host key; why it could not, or "".
    std::string start() {
        if (m_dir.empty())
            return "no temporary folder";
        if (::access("/usr/sbin/sshd", X_OK) != 0)
            return "Debian's openssh-server is not installed (tools/deps)";
        if (m_setUp.empty())
            m_setUp = setUp();
        if (m_setUp != "ok")
            return m_setUp;
        return restart();
    }
    // A new host key and the server started again: the device was replaced.
    std::string restart() {
        m_process.reset();
        ::unlink(key().c_str());
        ::unlink((key() + ".pub").c_str());
        const std::string type = m_variant.dsaOnly         ? "-t dsa"
                                 : m_variant.oldAlgorithms ? "-t rsa -b 2048"
                                                           : "-t ed25519";
        run("ssh-keygen -q " + type + " -N '' -C '' -f '" + key() + "' 2>&1");
        m_process = std::make_unique<spawned::Process>(
            std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "private",
                                     "/bin/sh", m_dir + "/start.sh"},
            m_dir + "/sshd.log");
        if (!m_process->started() || !listening(m_variant.address))
            return "sshd did not start: " + log();
        return "";
    }

    std::string log() const { return spawned::readFile(m_dir + "/sshd.log"); }
    // Every line the endpoint heard, CR included, one "\n" after each.
    std::string heard() const { return spawned::readFile(m_dir + "/heard"); }
    // "ssh-ed25519 AAAA..." of the running host key.
    std::string publicKey() const {
        std::string line = spawned::readFile(key() + ".pub");
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        return line;
    }
    // Its line in a known-hosts file: "address keytype base64".
    std::string knownHostsLine() const { return address() + " " + publicKey() + "\n"; }
    // The fingerprint as OpenSSH's own tool prints it.
    std::string fingerprint() const {
        const std::string out = run("ssh-keygen -l -E sha256 -f '" + key() + ".pub'");
        const auto at = out.find("SHA256:");
        return at == std::string::npos ? "" : out.substr(at, out.find(' ', at) - at);
    }

  private:
    std::string key() const { return m_dir + "/hostkey"; }

    std::string setUp() {
        // From a file: the password in no process's argument list.
        writeFile(m_dir + "/password", kPassword + "\n", 0600);
        const std::string hash = run("openssl passwd -6 -in '" + m_dir + "/password'");
        ::unlink((m_dir + "/password").c_str());
        if (!hash.starts_with("$6$"))
            return "openssl passwd -6 failed";
        const std::string h = hash.substr(0, hash.find('\n'));
        const std::string home = m_dir;
        writeFile(m_dir + "/passwd", spawned::readFile("/etc/passwd") +
                                         "admin:x:4242:4242::" + home + ":/bin/sh\n" + kDomainUser +
                                         ":x:4243:4242::" + home + ":/bin/sh\n");
        writeFile(m_dir + "/shadow",
                  spawned::readFile("/etc/shadow") + "admin:" + h + ":19000:0:99999:7:::\n" +
                      kDomainUser + ":" + h + ":19000:0:99999:7:::\n",
                  0640);
        writeFile(m_dir + "/group", spawned::readFile("/etc/group") + "mirvaletest:x:4242:\n");
        writeFile(m_dir + "/pam",
                  "auth required pam_unix.so\naccount required pam_unix.so\n"
                  "session required pam_permit.so\npassword required pam_deny.so\n");
        writeFile(m_dir + "/heard", "", 0666);
        writeFile(m_dir + "/whoami.reply", replies::kGroupWhoami);
        writeFile(m_dir + "/status.reply", replies::groupStatus(true));
        writeFile(m_dir + "/callinfo.reply",
                  replies::callInfo(
                      {"43:Far Room:192.0.2.101:384:connected:notmuted:outgoing:videocall"}));
        if (!m_variant.banner.empty())
            writeFile(m_dir + "/banner", m_variant.banner);

        std::string endpoint = "H='" + m_dir + "/heard'\nCR=$(printf '\\r')\n";
        if (m_variant.passwordInSession)
            endpoint += "printf 'Password: '\nIFS= read -r line || exit 0\n"
                        "if [ \"${line%\"$CR\"}\" = '" +
                        kPassword +
                        "' ]; then echo '[password]' >>\"$H\"; "
                        "else echo '[other]' >>\"$H\"; fi\n";
        endpoint += "printf -- '-> '\n"
                    "while IFS= read -r line; do\n"
                    "  printf '%s\\n' \"$line\" >>\"$H\"\n" +
                    (m_variant.replyWaitMs > 0
                         ? "  sleep " + std::to_string(m_variant.replyWaitMs / 1000) + "." +
                               std::to_string(1000 + m_variant.replyWaitMs % 1000).substr(1) + "\n"
                         : std::string()) +
                    "  case \"${line%\"$CR\"}\" in\n"
                    "    whoami) cat '" +
                    m_dir +
                    "/whoami.reply' ;;\n"
                    "    status) cat '" +
                    m_dir +
                    "/status.reply' ;;\n"
                    "    'callinfo all') cat '" +
                    m_dir +
                    "/callinfo.reply' ;;\n"
                    "    exit) exit 0 ;;\n"
                    "    *) printf 'error: command not found\\r\\n' ;;\n"
                    "  esac\n"
                    "  printf -- '-> '\n"
                    "done\n";
        writeFile(m_dir + "/endpoint.sh", endpoint);

        const Variant &v = m_variant;
        std::string config = "ListenAddress " + v.address + ":22\nHostKey " + key() +
                             "\nPidFile none\nStrictModes no\nPubkeyAuthentication no\n"
                             "AllowUsers admin " +
                             kDomainUser + "\nForceCommand /bin/sh " + m_dir +
                             "/endpoint.sh\nLogLevel INFO\n";
        config += v.keyboardInteractive
                      ? "UsePAM yes\nKbdInteractiveAuthentication yes\nPasswordAuthentication no\n"
                      : "UsePAM no\nKbdInteractiveAuthentication no\nPasswordAuthentication yes\n";
        if (!v.banner.empty())
            config += "Banner " + m_dir + "/banner\n";
        if (v.oldAlgorithms)
            config += "KexAlgorithms diffie-hellman-group14-sha1\nHostKeyAlgorithms ssh-rsa\n"
                      "Ciphers aes128-cbc\nMACs hmac-sha1\n";
        if (v.dsaOnly)
            config += "HostKeyAlgorithms ssh-dss\n";
        config += v.moreConfig;
        writeFile(m_dir + "/sshd_config", config);

        const std::string bind = "mount --bind '" + m_dir + "/";
        writeFile(m_dir + "/start.sh", "set -e\n" + bind + "passwd' /etc/passwd\n" + bind +
                                           "shadow' /etc/shadow\n" + bind + "group' /etc/group\n" +
                                           bind + "pam' /etc/pam.d/sshd\n" +
                                           "mount -t tmpfs tmpfs /run\nmkdir -m 755 /run/sshd\n"
                                           "exec /usr/sbin/sshd -D -e -f '" +
                                           m_dir + "/sshd_config'\n");
        return "ok";
    }

    Variant m_variant;
    std::string m_dir;
    std::string m_setUp;
    std::unique_ptr<spawned::Process> m_process;
};

// The server's key stored in the program's known-hosts file, as a remembered
// one is.
inline void know(const Server &server) {
    const std::string path = knownhosts::defaultPath();
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    std::ofstream(path, std::ios::binary | std::ios::app) << server.knownHostsLine();
}

} // namespace sshd
