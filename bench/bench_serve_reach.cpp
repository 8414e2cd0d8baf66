// mirvalectl serve's reach module against Debian's blackbox exporter (its ICMP
// module, the same one-second time-out as our echo) on the same targets,
// both as processes in a private network namespace where 10.9.x.y is silent
// and 127.x.y.z answers: 1,000 /probe requests over 1,000 devices of which
// 100 never answer, sent in one burst or paced (the connections opened one
// after another over 0.3 s, as a busy scraper does), with ICMP datagram
// sockets open to every group or closed (then both use raw sockets, as the
// shipped service does). Prints each wave's wall time, each process's CPU
// seconds and peak resident set, and their ratios.
#include "Wave.h"
#include "registry/CodecFile.h"
#include "support/Netns.h"
#include "support/Spawned.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace netns;

constexpr int kDevices = 1000;
constexpr int kServePort = 10473;
constexpr int kBlackboxPort = 9115;
// What Prometheus sends when a job keeps its default scrape time-out.
const std::string kScrapeTimeout = "10";

// Device i's address: every tenth one silent.
std::string address(int i) {
    if (i % 10 == 9)
        return "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// The process's CPU time so far (user and system, all its threads), in seconds.
double cpuSeconds(pid_t pid) {
    std::istringstream in(spawned::readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // The command's name may hold blanks: count the fields after its ')'.
    std::getline(in, field, ')');
    double utime = 0, stime = 0;
    for (int k = 3; k <= 15 && in >> field; ++k) {
        if (k == 14)
            utime = std::stod(field);
        if (k == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The answers that say the wrong thing (or nothing) about their device.
int wrongAnswers(const wave::Result &r) {
    int wrong = 0;
    for (int i = 0; i < kDevices; ++i)
        wrong +=
            wave::sample(r.bodies[std::size_t(i)], "probe_success") != (i % 10 == 9 ? "0" : "1");
    return wrong;
}

// state.range(0): 1 paced, 0 one burst; state.range(1): 1 datagram sockets open, 0 closed.
void BM_ReachAgainstBlackbox(benchmark::State &state) {
    const bool paced = state.range(0) != 0;
    const bool datagram = state.range(1) != 0;
    const auto spread = paced ? std::chrono::microseconds(300'000) : std::chrono::microseconds(0);
    const std::string blackbox =
        QStandardPaths::findExecutable("prometheus-blackbox-exporter").toStdString();
    if (blackbox.empty()) {
        state.SkipWithError(
            "prometheus-blackbox-exporter is not installed (tools/deps installs it)");
        return;
    }
    wave::raiseFileLimit();
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    std::vector<std::string> strings;
    std::vector<std::string> ours, theirs;
    for (int i = 0; i < kDevices; ++i) {
        strings.insert(strings.end(),
                       {"Device " + std::to_string(i + 1), address(i), "1", "", "", ""});
        ours.push_back("/probe?target=" + address(i) + "&module=reach");
        theirs.push_back("/probe?target=" + address(i) + "&module=icmp");
    }
    std::ofstream(path("codec.dat"), std::ios::binary) << codecfile::serialize(strings);
    std::ofstream(path("blackbox.yml")) << "modules:\n"
                                           "  icmp:\n"
                                           "    prober: icmp\n"
                                           "    timeout: 1s\n"
                                           "    icmp:\n"
                                           "      preferred_ip_protocol: ip4\n";

    double oursSeconds = 0, theirsSeconds = 0, oursCpu = 0, theirsCpu = 0;
    long oursPeakKb = 0, theirsPeakKb = 0;
    int rounds = 0, oursWrong = 0, theirsWrong = 0, oursUnanswered = 0, theirsUnanswered = 0;
    std::string failed, logs;
    for (auto _ : state) {
        const std::string why = inOwnNetns([&] {
            // ICMP datagram sockets open to every group, as on a Debian desktop,
            // or to none ("1 0"), as where only CAP_NET_RAW gives an echo.
            if (!silentRange() || !writeSysctl("/proc/sys/net/ipv4/ping_group_range",
                                               datagram ? "0 2147483647" : "1 0")) {
                failed = "could not make 10.9.0.0/16 silent";
                return;
            }
            spawned::Process serve(
                {MIRVALECTL_BIN, "serve", "--listen", "127.0.0.1:" + std::to_string(kServePort),
                 "--file", path("codec.dat")},
                path("serve.log"), {"XDG_CONFIG_HOME=" + dir.path().toStdString()});
            spawned::Process exporter(
                {blackbox, "--config.file=" + path("blackbox.yml"),
                 "--web.listen-address=127.0.0.1:" + std::to_string(kBlackboxPort)},
                path("blackbox.log"));
            if (!spawned::listening(kServePort) || !spawned::listening(kBlackboxPort)) {
                failed = "an exporter did not start";
                logs = serve.log() + exporter.log();
                return;
            }
            // Each as a server that has answered before: one probe first.
            wave::run(kServePort, {ours[0]}, kScrapeTimeout);
            wave::run(kBlackboxPort, {theirs[0]}, kScrapeTimeout);
            // Each first in turn: neither gains from a warm start.
            for (int k = 0; k < 2; ++k) {
                const std::chrono::seconds limit(30);
                if ((rounds + k) % 2 == 0) {
                    const double cpu = cpuSeconds(serve.pid());
                    const wave::Result r =
                        wave::run(kServePort, ours, kScrapeTimeout, limit, spread);
                    oursCpu += cpuSeconds(serve.pid()) - cpu;
                    oursSeconds += r.seconds;
                    oursWrong += wrongAnswers(r);
                    oursUnanswered += r.failed;
                } else {
                    const double cpu = cpuSeconds(exporter.pid());
                    const wave::Result r =
                        wave::run(kBlackboxPort, theirs, kScrapeTimeout, limit, spread);
                    theirsCpu += cpuSeconds(exporter.pid()) - cpu;
                    theirsSeconds += r.seconds;
                    theirsWrong += wrongAnswers(r);
                    theirsUnanswered += r.failed;
                }
            }
            oursPeakKb = std::max(oursPeakKb, serve.peakKb());
            theirsPeakKb = std::max(theirsPeakKb, exporter.peakKb());
        });
        if (!why.empty() || !failed.empty()) {
            state.SkipWithError((why.empty() ? failed + "\n" + logs : why).c_str());
            return;
        }
        ++rounds;
    }
    state.counters["wall_ratio"] = oursSeconds / theirsSeconds;              // goal: at most 0.8
    state.counters["cpu_ratio"] = oursCpu / theirsCpu;                       // goal: at most 0.5
    state.counters["rss_ratio"] = double(oursPeakKb) / double(theirsPeakKb); // goal: at most 0.5
    state.counters["serve_ms"] = oursSeconds / rounds * 1e3;
    state.counters["blackbox_ms"] = theirsSeconds / rounds * 1e3;
    state.counters["serve_cpu_ms"] = oursCpu / rounds * 1e3;
    state.counters["blackbox_cpu_ms"] = theirsCpu / rounds * 1e3;
    state.counters["serve_peak_mb"] = double(oursPeakKb) / 1024;
    state.counters["blackbox_peak_mb"] = double(theirsPeakKb) / 1024;
    state.counters["serve_wrong"] = oursWrong;      // 0 expected
    state.counters["blackbox_wrong"] = theirsWrong; // 0 expected
    // Of those wrong, the requests not answered 200 within the wave's limit.
    state.counters["serve_unanswered"] = oursUnanswered;
    state.counters["blackbox_unanswered"] = theirsUnanswered;
}

} // namespace

BENCHMARK(BM_ReachAgainstBlackbox)
    ->ArgNames({"paced", "datagram"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
