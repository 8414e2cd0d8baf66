// A sweep of 1,000 loopback devices through the real TNew thread and its UI
// steps against a bare loop of the same probes, and the longest time the UI
// thread's event loop went unserved meanwhile.
#include "reach/Probe.h"
#include "reach/Sweep.h"
#include "registry/DeviceList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

constexpr int kDevices = 1000;

DeviceStrings loopbackDevices() {
    DeviceStrings list;
    for (int i = 0; i < kDevices; ++i) {
        // 127.0.0.1, 127.0.0.2, ... all answer on Linux's loopback.
        const std::string address =
            "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        for (const std::string &s : {"Device " + std::to_string(i + 1), address, std::string("1"),
                                     std::string(), std::string(), std::string()})
            list.append(s);
    }
    return list;
}

// QCoreApplication keeps references to argc and argv, so they are static like the instance and
// live as long as it does.
QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "bench_probe";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

void BM_SweepAgainstBareLoop(benchmark::State &state) {
    app();
    // A non-empty string means no echo could be opened; without one both sides would time nothing
    // but failures.
    if (!OpenEchoService().empty()) {
        state.SkipWithError("no ICMP echo facility");
        return;
    }
    const DeviceStrings list = loopbackDevices();
    double ratio = 0, maxGapMs = 0, answered = 0, bareMs = 0, sweptMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int k = 1; k <= kDevices; ++k)
            benchmark::DoNotOptimize(ProbeAddress(list.field(k, Address)));
        const double bare = double(clock.nsecsElapsed());

        QObject owner;
        // Devices count from 1, so slot 0 stays unused and zero.
        std::vector<char> status(kDevices + 1, 0);
        std::string label;
        TNew::Steps steps;
        steps.begin = [&] { label = "sweeping"; };
        // False for a k without an address in the list, which leaves the label as it was.
        steps.readDevice = [&](int k, std::string &name, std::string &address) {
            if (!list.has(DeviceRecord(k, Address)))
                return false;
            name = list.field(k, Name);
            address = list.field(k, Address);
            label = name;
            return true;
        };
        steps.writeStatus = [&](int k, bool reachable) { status[std::size_t(k)] = reachable; };
        steps.end = [&] { label = "done"; };
        steps.probe = ProbeAddress;

        QEventLoop loop;
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(1);
        // restart() returns the milliseconds since the previous tick, so a UI step that blocks the
        // loop for 40 ms shows up as a gap of about 40.
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceTick.restart()); });
        auto *sweep = new TNew(&owner, std::move(steps));
        // Queued, so the quit runs inside loop.exec() even if the thread finishes before the loop
        // starts; a direct quit would then be lost.
        QObject::connect(sweep, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        clock.restart();
        // Started before the timer, since the first tick already reads it.
        sinceTick.start();
        tick.start();
        sweep->startSweep();
        loop.exec();
        tick.stop();
        const double swept = double(clock.nsecsElapsed());
        // No outer event loop runs here to carry out a deleteLater(), so deliver those now, while
        // the locals the steps refer to still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        ratio = swept / bare;
        bareMs = bare / 1e6;
        sweptMs = swept / 1e6;
        // The worst gap of all iterations is kept; the other figures are the last iteration's.
        maxGapMs = std::max(maxGapMs, double(longest));
        answered = double(std::count(status.begin(), status.end(), 1));
    }
    state.counters["sweep_over_bare"] = ratio;       // goal: at most 2
    state.counters["ui_longest_wait_ms"] = maxGapMs; // goal: at most 50
    state.counters["answered"] = answered;
    state.counters["bare_ms"] = bareMs;
    state.counters["sweep_ms"] = sweptMs;
}

} // namespace

BENCHMARK(BM_SweepAgainstBareLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
