// The device list at size: load, grid and save of 100,000 devices against the
// standard library moving the same bytes; the name sort against std::sort.
// Each prints its ratio. (Start-up with a large file: bench_startup.)
#include "registry/CodecFile.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::vector<std::string> devices(int n, bool reversedNames) {
    std::vector<std::string> s;
    s.reserve(std::size_t(n) * 6);
    char buf[64];
    for (int k = 0; k < n; ++k) {
        const int id = reversedNames ? n - 1 - k : k;
        std::snprintf(buf, sizeof buf, "Device %06d", id);
        s.emplace_back(buf);
        std::snprintf(buf, sizeof buf, "10.%d.%d.%d", (k >> 16) & 255, (k >> 8) & 255, k & 255);
        s.emplace_back(buf);
        s.emplace_back(std::to_string(k % 3));
        s.emplace_back(k % 2 ? "HDX 8000 HD" : "");
        s.emplace_back("");
        s.emplace_back("");
    }
    return s;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_LoadGridSave100k(benchmark::State &state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("codec.dat").toStdString();
    const std::string copy = dir.filePath("copy.dat").toStdString();
    codecfile::save(path, devices(100000, false));
    TForm1 form(path);
    auto ours = [&] {
        form.LoadDeviceList();
        form.SaveDeviceList();
    };
    // The standard library moving the same bytes.
    auto plain = [&] {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << ss.str();
    };
    // The same job line by line with the standard library, without durability.
    auto lineWise = [&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
        }
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        for (const auto &line : lines)
            out << line << "\r\n";
    };
    // Each job on its own, best of five, so one cannot disturb another's figure.
    struct Best {
        double wall = 1e9, cpu = 1e9;
    };
    auto best = [](const std::function<void()> &job) {
        Best b;
        for (int i = 0; i < 5; ++i) {
            const double c0 = cpuSeconds();
            const auto t0 = Clock::now();
            job();
            b.wall = std::min(b.wall, seconds(Clock::now() - t0));
            b.cpu = std::min(b.cpu, cpuSeconds() - c0);
        }
        return b;
    };
    Best o, p, l;
    for (auto _ : state) {
        o = best(ours);
        p = best(plain);
        l = best(lineWise);
    }
    state.counters["ours_ms"] = 1000 * o.wall;
    state.counters["stdlib_ms"] = 1000 * p.wall;
    state.counters["ratio"] = o.wall / p.wall; // goal: at most 3
    // The wall-clock ratio includes the fsync calls that make the save durable;
    // the processor-time ratio is the work itself.
    state.counters["ratio_cpu"] = o.cpu / p.cpu;
    state.counters["ratio_linewise"] = o.wall / l.wall;
    // Where our time goes, once.
    auto t0 = Clock::now();
    auto loaded = codecfile::load(path);
    auto t1 = Clock::now();
    form.RebuildGrid();
    auto t2 = Clock::now();
    codecfile::save(copy, loaded.strings);
    auto t3 = Clock::now();
    state.counters["read_ms"] = 1000 * seconds(t1 - t0);
    state.counters["grid_ms"] = 1000 * seconds(t2 - t1);
    state.counters["write_ms"] = 1000 * seconds(t3 - t2);
}
BENCHMARK(BM_LoadGridSave100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SortReversed10k(benchmark::State &state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("codec.dat").toStdString();
    const auto list = devices(10000, true);
    codecfile::save(path, list);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.size(); i += 6)
        names.push_back(list[i]);
    TForm1 form(path);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.LoadDeviceList();
        auto copy = names;
        state.ResumeTiming();
        auto t0 = Clock::now();
        form.SortGridClick();
        auto t1 = Clock::now();
        std::sort(copy.begin(), copy.end());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(copy.data());
        ours += seconds(t1 - t0);
        plain += seconds(t2 - t1);
    }
    state.counters["ratio"] = ours / plain;
    if (form.cell(2, 1) != "Device 000000")
        state.SkipWithError("wrong order");
}
BENCHMARK(BM_SortReversed10k)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
