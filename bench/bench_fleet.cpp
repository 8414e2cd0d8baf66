// mirvalectl status as a user starts it (a fresh process), inside a private
// network namespace where 10.9.x.y is silent and 127.x.y.z answers: 1,000
// devices of which 100 never answer against fping on the same addresses, and
// the peak memory of the whole process for 10,000 devices.
#include "registry/CodecFile.h"
#include "support/Netns.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>

namespace {

using namespace netns;

// Device i's address: every tenth one silent.
std::string address(int i) {
    if (i % 10 == 9)
        return "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

std::string writeList(const QTemporaryDir &dir, int devices) {
    std::vector<std::string> strings;
    for (int i = 0; i < devices; ++i)
        strings.insert(strings.end(),
                       {"Device " + std::to_string(i + 1), address(i), "1", "", "", ""});
    const std::string path = dir.filePath("codec.dat").toStdString();
    std::ofstream(path, std::ios::binary) << codecfile::serialize(strings);
    return path;
}

struct Finished {
    double seconds = 0;
    long peakKb = 0; // its largest resident set
    int exitCode = -1;
};

// Runs a program to its end, its output to `out` (or nowhere).
Finished runProgram(const std::vector<std::string> &arguments, const std::string &out = {}) {
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Finished f;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return f;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakKb = usage.ru_maxrss;
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

int countLines(const std::string &path, const std::string &word) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(word) != std::string::npos;
    return n;
}

// The namespace as the status command meets it on a Debian desktop: ICMP
// datagram sockets open to every group (systemd's setting).
bool prepare() {
    return silentRange() && writeSysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647");
}

void BM_StatusAgainstFping(benchmark::State &state) {
    constexpr int kDevices = 1000;
    const std::string fping = QStandardPaths::findExecutable("fping").toStdString();
    if (fping.empty()) {
        state.SkipWithError("fping is not installed (tools/deps installs it)");
        return;
    }
    QTemporaryDir dir;
    const std::string list = writeList(dir, kDevices);
    const std::string table = dir.filePath("status.txt").toStdString();
    std::vector<std::string> fpingCall{fping, "-c1", "-t1000", "-i1"};
    for (int i = 0; i < kDevices; ++i)
        fpingCall.push_back(address(i));
    const std::vector<std::string> statusCall{MIRVALECTL_BIN, "status", "--file", list};

    double ours = 0, theirs = 0;
    int rounds = 0, online = 0, offline = 0, statusExit = -1;
    std::string failed;
    for (auto _ : state) {
        const std::string why = inOwnNetns([&] {
            if (!prepare()) {
                failed = "could not make 10.9.0.0/16 silent";
                return;
            }
            // Each first in turn: neither gains from a warm start.
            Finished s, f;
            if (rounds % 2) {
                f = runProgram(fpingCall);
                s = runProgram(statusCall, table);
            } else {
                s = runProgram(statusCall, table);
                f = runProgram(fpingCall);
            }
            ours += s.seconds;
            theirs += f.seconds;
            statusExit = s.exitCode;
            online = countLines(table, "Online");
            offline = countLines(table, "Offline");
        });
        if (!why.empty() || !failed.empty()) {
            state.SkipWithError((why.empty() ? failed : why).c_str());
            return;
        }
        ++rounds;
    }
    state.counters["status_over_fping"] = ours / theirs; // goal: at most 1.2
    state.counters["status_ms"] = ours / rounds * 1e3;
    state.counters["fping_ms"] = theirs / rounds * 1e3;
    state.counters["online"] = online;   // 900 expected
    state.counters["offline"] = offline; // 100 expected
    state.counters["status_exit"] = statusExit;
}

// The whole process's peak, with the default pacing and with every request in
// flight at once (no pause between sends, the most the process ever holds).
void BM_StatusPeakMemory(benchmark::State &state) {
    constexpr int kDevices = 10000;
    QTemporaryDir dir;
    const std::string list = writeList(dir, kDevices);
    const std::string table = dir.filePath("status.txt").toStdString();
    Finished paced, allAtOnce;
    int online = 0;
    std::string failed;
    for (auto _ : state) {
        const std::string why = inOwnNetns([&] {
            if (!prepare()) {
                failed = "could not make 10.9.0.0/16 silent";
                return;
            }
            paced = runProgram({MIRVALECTL_BIN, "status", "--file", list}, table);
            online = countLines(table, "Online");
            allAtOnce = runProgram({MIRVALECTL_BIN, "status", "--interval", "0", "--file", list});
        });
        if (!why.empty() || !failed.empty()) {
            state.SkipWithError((why.empty() ? failed : why).c_str());
            return;
        }
    }
    state.counters["peak_mb"] = double(paced.peakKb) / 1024;                   // goal: under 30
    state.counters["peak_mb_all_in_flight"] = double(allAtOnce.peakKb) / 1024; // goal: under 30
    state.counters["goal_mb"] = 30;
    state.counters["online"] = online; // 9,000 expected
    state.counters["status_s"] = paced.seconds;
}

} // namespace

BENCHMARK(BM_StatusAgainstFping)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_StatusPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
