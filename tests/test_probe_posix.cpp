// The POSIX facility: real echo inside network namespaces the tests create
// (every way it has, loopback answering and silenced, replies meant for
// others), and the ping tools it may fall back on.
#include "platform/IcmpPacket.h"
#include "platform/PosixEcho.h"
#include "platform/PosixSharedEcho.h"
#include "reach/Probe.h"
#include "support/Echo.h"
#include "support/Netns.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::EchoSettings;
using platform::PosixEcho;
using namespace echotest;
using namespace netns;

namespace {

std::vector<std::pair<const char *, PosixEcho>> everyMode() {
    std::vector<std::pair<const char *, PosixEcho>> modes;
    modes.emplace_back("datagram", PosixEcho(PosixEcho::Mode::Datagram));
    modes.emplace_back("raw", PosixEcho(PosixEcho::Mode::Raw));
    if (::access("/usr/bin/ping", X_OK) == 0)
        modes.emplace_back("ping tool", PosixEcho(PosixEcho::Mode::PingTool, "/usr/bin/ping"));
    return modes;
}

} // namespace

TEST(EchoInNamespace, EveryModeAnswersOnLoopbackAndTimesOutWhenSilent) {
    const EchoSettings settings;
    struct Result {
        std::string mode;
        bool answering, silent;
    };
    std::vector<Result> results;
    bool probeAddressSilent = true;
    const std::string why = inOwnNetns([&] {
        auto modes = everyMode();
        for (auto &[name, echo] : modes) {
            setEchoIgnored(false);
            const bool answering = echo.echo(ip("127.0.0.1"), settings);
            setEchoIgnored(true);
            results.push_back({name, answering, echo.echo(ip("127.0.0.1"), settings)});
        }
        probeAddressSilent = ProbeAddress("127.0.0.1");
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_FALSE(results.empty());
    for (const Result &r : results) {
        EXPECT_TRUE(r.answering) << r.mode;
        EXPECT_FALSE(r.silent) << r.mode;
    }
    EXPECT_FALSE(probeAddressSilent);
}

TEST(EchoInNamespace, ConcurrentProbesNeverTakeEachOthersReplies) {
    const EchoSettings settings;
    struct Result {
        std::string mode;
        bool answered, silent;
        int decoys;
        bool responderOk;
    };
    std::vector<Result> results;
    const std::string why = inOwnNetns([&] {
        setEchoIgnored(true);
        for (auto mode : {PosixEcho::Mode::Raw, PosixEcho::Mode::Datagram}) {
            PosixEcho echo(mode);
            Responder responder(ip("127.0.0.2"), ip("127.0.0.3"));
            bool silent = true, answered = false;
            // The silent probe starts first, so its socket is open while the
            // other's reply and the decoys arrive.
            std::thread s([&] { silent = echo.echo(ip("127.0.0.3"), settings); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::thread a([&] { answered = echo.echo(ip("127.0.0.2"), settings); });
            a.join();
            s.join();
            results.push_back({mode == PosixEcho::Mode::Raw ? "raw" : "datagram", answered, silent,
                               responder.decoys(), responder.ok()});
        }
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const Result &r : results) {
        ASSERT_TRUE(r.responderOk) << r.mode;
        EXPECT_TRUE(r.answered) << r.mode;
        EXPECT_FALSE(r.silent) << r.mode;
        EXPECT_GT(r.decoys, 0) << r.mode;
    }
}

namespace {

// Lines of a /proc/net table of this thread's namespace, its header not counted.
int socketsIn(const char *table) {
    std::ifstream in(std::string("/proc/thread-self/net/") + table);
    int lines = -1;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return std::max(lines, 0);
}

} // namespace

// serve's reach probes: many at once, answering and silent addresses mixed,
// all on one socket (the probe used to open one each: with raw sockets every
// reply is copied to every one), each hearing its own reply and no other.
TEST(SharedEchoInNamespace, ManyProbesAtOnceShareOneSocketAndEachHearsItsOwn) {
    constexpr int kProbes = 200;
    struct Result {
        const char *mode;
        int wrong = 0, mostSockets = 0;
    };
    std::vector<Result> results;
    std::string skip;
    const std::string why = inOwnNetns([&] {
        if (!silentRange()) {
            skip = "could not make 10.9.0.0/16 silent";
            return;
        }
        for (const bool raw : {false, true}) {
            platform::PosixSharedEcho echo(raw);
            EchoSettings settings;
            settings.timeoutMs = 500;
            Result r{raw ? "raw" : "datagram"};
            std::atomic<int> wrong{0}, running{kProbes};
            std::vector<std::thread> probes;
            for (int i = 0; i < kProbes; ++i)
                probes.emplace_back([&, i] {
                    const bool silent = i % 2 == 1;
                    const std::string to =
                        (silent ? "10.9.0." : "127.0.0.") + std::to_string(i / 2 + 1);
                    wrong += echo.echo(ip(to.c_str()), settings) == silent;
                    --running;
                });
            while (running > 0) {
                r.mostSockets = std::max(r.mostSockets, socketsIn(raw ? "raw" : "icmp"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (std::thread &t : probes)
                t.join();
            r.wrong = wrong;
            results.push_back(r);
        }
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(results.size(), 2U);
    for (const Result &r : results) {
        EXPECT_EQ(r.wrong, 0) << r.mode;
        EXPECT_EQ(r.mostSockets, 1) << r.mode;
    }
}

// A name that does not resolve: looked up only inside a private namespace, so
// the lookup itself never leaves this machine.
TEST(EchoInNamespace, UnresolvableNameIsNotReachableAndSendsNothing) {
    CountingEcho echo;
    bool resolved = true, reachable = true;
    const std::string why = inOwnNetns([&] {
        const UseEcho use(&echo);
        resolved = ResolveIPv4("nonexistent.invalid").has_value();
        reachable = ProbeAddress("nonexistent.invalid");
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_FALSE(resolved);
    EXPECT_FALSE(reachable);
    EXPECT_EQ(echo.calls, 0);
}

// ---------------------------------------------------------------- the ping tool

namespace {

// Stand-ins for the ping programs a system may have. Each takes the options its
// real counterpart takes and rejects the rest as that one does, answers -V as
// it does, writes its arguments to "calls" beside itself, and answers 127.0.0.1
// (never anything else) with that ping's summary and exit code. They send nothing.
const char *const kIputils = R"(#!/bin/sh
# iputils ping 20221126
printf '%s\n' "$*" >> "${0%/*}/calls"
usage() { printf '\nUsage\n  ping [options] <destination>\n' >&2; exit 2; }
while getopts ":aAbBc:CdDe:fF:hi:I:l:Lm:M:nN:Op:qQ:rRs:S:t:T:UvVw:W:46" o; do
  case $o in
    V) sleep 0.2
       echo "ping from iputils 20221126"
       echo "libcap: yes, IDN: yes, NLS: no, error.h: yes, getrandom(): yes, __fpending(): yes"
       exit 0;;
    M) case $OPTARG in do|dont|want|probe) ;; *) echo "ping: invalid -M argument: $OPTARG" >&2; exit 2;; esac;;
    :) echo "ping: option requires an argument -- '$OPTARG'" >&2; usage;;
    \?) echo "ping: invalid option -- '$OPTARG'" >&2; usage;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
echo "PING $1 ($1) 56(84) bytes of data."
echo
echo "--- $1 ping statistics ---"
if [ "$1" = 127.0.0.1 ]; then
  echo "1 packets transmitted, 1 received, 0% packet loss, time 0ms"
  echo "rtt min/avg/max/mdev = 0.081/0.081/0.081/0.000 ms"
  exit 0
fi
echo "1 packets transmitted, 0 received, 100% packet loss, time 0ms"
exit 1
)";

// GNU inetutils ping 2.4 (argp: long options too; -t is the packet type, -T the TOS).
const char *const kInetutils = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
try() { echo "Try 'ping --help' or 'ping --usage' for more information." >&2; exit 64; }
banner() { echo "ping (GNU inetutils) 2.4"; echo "Copyright (C) 2022 Free Software Foundation, Inc."; exit 0; }
packet_type() {
  case $1 in echo|address|mask|timestamp) ;; *) echo "ping: unsupported packet type: $1" >&2; exit 1;; esac
}
target=
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; target=$1; break;;
    --version) banner;;
    --ttl=*|--tos=*|--count=*|--size=*|--timeout=*|--linger=*|--interval=*|--pattern=*|--preload=*|--ip-timestamp=*) ;;
    --type=*) packet_type "${1#--type=}";;
    --numeric|--quiet|--verbose|--debug|--echo|--address|--mask|--timestamp|--flood|--route|--ignore-routing) ;;
    --*) echo "ping: unrecognized option '$1'" >&2; try;;
    -?*)
      opts=${1#-}
      while [ -n "$opts" ]; do
        c=${opts%"${opts#?}"}; opts=${opts#?}
        case $c in
          d|f|n|q|r|R|v) ;;
          V) banner;;
          c|i|l|p|s|t|T|w|W)
            if [ -z "$opts" ]; then
              shift
              [ $# -gt 0 ] || { echo "ping: option requires an argument -- '$c'" >&2; try; }
              opts=$1
            fi
            [ "$c" = t ] && packet_type "$opts"
            opts=;;
          *) echo "ping: invalid option -- '$c'" >&2; try;;
        esac
      done;;
    *) target=$1;;
  esac
  shift
done
[ -n "$target" ] || { echo "ping: missing host operand" >&2; try; }
echo "PING $target ($target): 56 data bytes"
echo "--- $target ping statistics ---"
if [ "$target" = 127.0.0.1 ]; then
  echo "1 packets transmitted, 1 packets received, 0% packet loss"
  echo "round-trip min/avg/max/stddev = 0.077/0.077/0.077/0.000 ms"
  exit 0
fi
echo "1 packets transmitted, 0 packets received, 100% packet loss"
exit 1
)";

// BusyBox v1.35.0 ping: no -V, so its usage and banner on stderr, exit 1.
const char *const kBusyBox = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
usage() {
  echo "BusyBox v1.35.0 (Debian 1:1.35.0-4+deb12u1+b1) multi-call binary." >&2
  printf '\nUsage: ping [OPTIONS] HOST\n\nSend ICMP ECHO_REQUESTs to HOST\n' >&2
  exit 1
}
while getopts ":46c:s:i:At:I:W:w:qp:n" o; do
  case $o in
    :) echo "ping: option requires an argument -- '$OPTARG'" >&2; usage;;
    \?) echo "ping: invalid option -- '$OPTARG'" >&2; usage;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || usage
echo "PING $1 ($1): 56 data bytes"
echo
echo "--- $1 ping statistics ---"
if [ "$1" = 127.0.0.1 ]; then
  echo "1 packets transmitted, 1 packets received, 0% packet loss"
  echo "round-trip min/avg/max = 0.087/0.087/0.087 ms"
  exit 0
fi
echo "1 packets transmitted, 0 packets received, 100% packet loss"
exit 1
)";

// A ping of no kind we know: -c only, and it waits for a reply for as long as it takes.
const char *const kOther = R"(#!/bin/sh
printf '%s\n' "$*" >> "${0%/*}/calls"
while getopts ":c:" o; do
  case $o in \?|:) echo "ping: bad option -$OPTARG" >&2; exit 2;; esac
done
shift $((OPTIND - 1))
if [ "$1" = 127.0.0.1 ]; then echo "$1 is alive"; exit 0; fi
exec sleep 30
)";

// A stand-in `ping` in a folder of its own, first on PATH while it lives.
class StandInPing {
  public:
    explicit StandInPing(const std::string &script) : m_path(qgetenv("PATH")) {
        const std::string file = m_dir.filePath("ping").toStdString();
        std::ofstream(file) << script;
        ::chmod(file.c_str(), 0755);
        qputenv("PATH", m_dir.path().toUtf8() + ":" + m_path);
    }
    ~StandInPing() { qputenv("PATH", m_path); }
    StandInPing(const StandInPing &) = delete;
    StandInPing &operator=(const StandInPing &) = delete;
    // Its arguments, one line per run.
    std::vector<std::string> calls() const {
        std::ifstream in(m_dir.filePath("calls").toStdString());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

} // namespace

// Each ping gets only options it takes, with TTL 64, 56 bytes and a 1 s wait
// where it has a way to say so, and its answer is read by its exit code and summary.
TEST(PingTool, EachKindGetsOnlyOptionsItTakesAndItsAnswerIsRead) {
    using Kind = PosixEcho::PingKind;
    std::string exitsZeroAnyway = kInetutils;
    exitsZeroAnyway.replace(exitsZeroAnyway.rfind("exit 1"), 6, "exit 0");
    const struct {
        const char *what;
        std::string script;
        Kind kind;
        std::string arguments; // before the target
    } cases[] = {
        {"iputils", kIputils, Kind::Iputils, "-n -q -c 1 -W 1 -s 56 -t 64 -Q 0 -M dont --"},
        {"GNU inetutils", kInetutils, Kind::Inetutils, "-n -q -c 1 -W 1 -s 56 --ttl=64 -T 0 --"},
        {"BusyBox", kBusyBox, Kind::BusyBox, "-q -c 1 -W 1 -s 56 -t 64 --"},
        {"unknown: what every ping takes", kOther, Kind::Other, "-c 1"},
        // A ping whose exit code says nothing: its summary counts no reply.
        {"exits 0 without a reply", exitsZeroAnyway, Kind::Inetutils,
         "-n -q -c 1 -W 1 -s 56 --ttl=64 -T 0 --"},
    };
    const EchoSettings settings;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const StandInPing ping(c.script);
        PosixEcho echo(PosixEcho::Mode::PingTool, PosixEcho::findPingTool());
        EXPECT_EQ(echo.pingKind(), c.kind);
        EXPECT_TRUE(echo.echo(ip("127.0.0.1"), settings));
        EXPECT_FALSE(echo.echo(ip("127.0.0.2"), settings));
        EXPECT_EQ(ping.calls(), (std::vector<std::string>{"-V", c.arguments + " 127.0.0.1",
                                                          c.arguments + " 127.0.0.2"}));
    }
}

// The sweep thread and the user-interface thread probing at the same moment,
// both for the first time: the tool is asked which it is once, and both are answered.
TEST(PingTool, ItsKindIsAskedOnceWhenTwoThreadsProbeFirst) {
    const StandInPing ping(kIputils);
    PosixEcho echo(PosixEcho::Mode::PingTool, PosixEcho::findPingTool());
    const EchoSettings settings;
    std::atomic<bool> a{false}, b{false};
    std::thread first([&] { a = echo.echo(ip("127.0.0.1"), settings); });
    std::thread second([&] { b = echo.echo(ip("127.0.0.1"), settings); });
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    const auto calls = ping.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "-V"), 1);
    EXPECT_EQ(calls.size(), 3u);
}
