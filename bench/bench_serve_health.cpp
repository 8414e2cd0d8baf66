// mirvalectl serve's health module as Prometheus meets it: 200 /probe requests
// at once, one per room, with --max-sessions 64, in a private network
// namespace where every room (127.2.0.x) answers on port 23 and waits 200 ms
// before each reply. Held to the floor those waits make unavoidable at 64 at
// a time: four rounds, each of two replies' waits and the pause between the
// commands; prints the ratio.
#include "SlowEndpoints.h"
#include "Wave.h"
#include "session/Recipes.h"
#include "support/Netns.h"
#include "support/Spawned.h"

namespace {

constexpr int kWaitMs = 200;
constexpr int kSessions = 64;
constexpr int kServePort = 10473;

void BM_HealthThroughServe(benchmark::State &state) {
    wave::raiseFileLimit();
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    std::vector<std::string> strings, targets;
    for (int i = 1; i <= slowendpoints::kDevices; ++i) {
        const std::string address = "127.2.0." + std::to_string(i);
        strings.insert(strings.end(), {"Room " + std::to_string(i), address, "1", "", "", ""});
        targets.push_back("/probe?target=" + address + "&module=health");
    }
    std::ofstream(path("codec.dat"), std::ios::binary) << codecfile::serialize(strings);

    const int rounds = (slowendpoints::kDevices + kSessions - 1) / kSessions;
    const double floorMs = rounds * (2 * kWaitMs + session::kCommandPauseMs);
    double totalMs = 0;
    int wrong = 0, unanswered = 0;
    std::string failed;
    for (auto _ : state) {
        const std::string why = netns::inOwnNetns([&] {
            slowendpoints::Endpoints rooms([](int fd) { slowendpoints::serveHealth(fd, kWaitMs); },
                                           23);
            if (rooms.port != 23) {
                failed = "could not listen on port 23";
                return;
            }
            spawned::Process serve(
                {MIRVALECTL_BIN, "serve", "--listen", "127.0.0.1:" + std::to_string(kServePort),
                 "--max-sessions", std::to_string(kSessions), "--file", path("codec.dat")},
                path("serve.log"), {"XDG_CONFIG_HOME=" + dir.path().toStdString()});
            if (!spawned::listening(kServePort)) {
                failed = "mirvalectl serve did not start: " + serve.log();
                return;
            }
            // As a server that has answered before: one probe first.
            wave::run(kServePort, {targets[0]}, "10");
            const wave::Result r = wave::run(kServePort, targets, "10");
            totalMs += r.seconds * 1e3;
            unanswered += r.failed;
            for (const std::string &body : r.bodies)
                wrong += wave::sample(body, "probe_success") != "1" ||
                         wave::sample(body, "mirvale_registered{service=\"gatekeeper\"}") != "1";
        });
        if (!why.empty() || !failed.empty()) {
            state.SkipWithError((why.empty() ? failed : why).c_str());
            return;
        }
    }
    const double ms = totalMs / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ms"] = ms;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = ms / floorMs;    // goal: at most 1.3
    state.counters["wrong"] = wrong;           // 0 expected
    state.counters["unanswered"] = unanswered; // of those, not answered 200 in the wave's limit
}

} // namespace

BENCHMARK(BM_HealthThroughServe)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
