// Start-up as a user meets it: fresh processes, in rounds of alternating
// order, to the main window's first paint, with the peak resident memory of
// each process (Mirvale's includes the dialogs it fills right after that
// paint). Mirvale with ten devices against a bare Qt window and against one
// that shows a line of text; Mirvale with 100,000 devices against an empty list.
#include "registry/CodecFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double shownMs = 0; // until the program says its window is up
    double exitMs = 0;  // until the process has ended
    double peakMiB = 0; // the process's peak resident memory
};

std::vector<std::string> devices(int n) {
    std::vector<std::string> s;
    s.reserve(std::size_t(n) * 6);
    for (int k = 0; k < n; ++k) {
        s.push_back("Device " + std::to_string(k));
        s.push_back("10." + std::to_string((k >> 16) & 255) + "." + std::to_string((k >> 8) & 255) +
                    "." + std::to_string(k & 255));
        s.push_back(std::to_string(k % 3));
        s.push_back(k % 2 ? "HDX 8000 HD" : "");
        s.push_back("");
        s.push_back("");
    }
    return s;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One fresh process in `dir` (its HOME and working directory).
Run runOnce(const std::string &program, const std::vector<std::string> &args,
            const std::string &dir) {
    Run r;
    int out[2];
    if (::pipe(out) != 0)
        return r;
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + dir,
                                    "XDG_CONFIG_HOME=" + dir + "/config", "XDG_RUNTIME_DIR=" + dir};
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM=") &&
            !std::string_view(*e).starts_with("HOME=") && !std::string_view(*e).starts_with("XDG_"))
            env.emplace_back(*e);
    std::vector<char *> envp, argv;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return r;
    }
    std::string got;
    char buf[256];
    for (ssize_t n; got.find('\n') == std::string::npos && (n = ::read(out[0], buf, sizeof buf));) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got.append(buf, std::size_t(n));
    }
    if (got.starts_with("shown"))
        r.shownMs = ms(Clock::now() - t0);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.exitMs = ms(Clock::now() - t0);
    ::close(out[0]);
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
    std::vector<double> shown, exit, peak;
    void add(const Run &r) {
        shown.push_back(r.shownMs);
        exit.push_back(r.exitMs);
        peak.push_back(r.peakMiB);
    }
};

// Rounds of fresh processes, each round in another order, medians of each.
void rounds(const std::vector<std::function<Run()>> &jobs, std::vector<Series> &series,
            int count = 11) {
    series.assign(jobs.size(), {});
    for (const auto &job : jobs)
        job(); // each warms the disk cache first
    for (int i = 0; i < count; ++i)
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            const std::size_t k = i % 2 ? jobs.size() - 1 - j : j;
            series[k].add(jobs[k]());
        }
}

std::string makeDir(QTemporaryDir &dir, int devicesInList) {
    const std::string path = dir.path().toStdString();
    if (devicesInList > 0)
        codecfile::save(path + "/codec.dat", devices(devicesInList));
    return path;
}

// Both floors report after their window's first paint, as Mirvale does. The
// second shows one line of text: what fonts and text cost any window.
void BM_StartUpAgainstBareWindow(benchmark::State &state) {
    QTemporaryDir tenDir, bareDir;
    const std::string ten = makeDir(tenDir, 10), bare = makeDir(bareDir, 0);
    std::vector<Series> s;
    for (auto _ : state)
        rounds({[&] { return runOnce(MIRVALE_BIN, {"--report-startup"}, ten); },
                [&] { return runOnce(BARE_WINDOW_BIN, {}, bare); },
                [&] { return runOnce(BARE_WINDOW_BIN, {"--label"}, bare); }},
               s);
    const Series &m = s[0], &w = s[1], &t = s[2];
    state.counters["mirvale_shown_ms"] = median(m.shown);
    state.counters["bare_shown_ms"] = median(w.shown);
    state.counters["text_shown_ms"] = median(t.shown);
    state.counters["ratio_shown"] = median(m.shown) / median(w.shown); // goal: at most 1.2
    state.counters["ratio_shown_text"] = median(m.shown) / median(t.shown);
    state.counters["mirvale_peak_MiB"] = median(m.peak);
    state.counters["bare_peak_MiB"] = median(w.peak);
    state.counters["text_peak_MiB"] = median(t.peak);
    state.counters["extra_peak_MiB"] = median(m.peak) - median(w.peak); // goal: at most 4
    state.counters["extra_peak_MiB_text"] = median(m.peak) - median(t.peak);
}
BENCHMARK(BM_StartUpAgainstBareWindow)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StartUp100kAgainstEmpty(benchmark::State &state) {
    QTemporaryDir fullDir, emptyDir;
    const std::string full = makeDir(fullDir, 100000), empty = makeDir(emptyDir, 0);
    std::vector<Series> s;
    for (auto _ : state)
        rounds({[&] { return runOnce(MIRVALE_BIN, {"--report-startup"}, full); },
                [&] { return runOnce(MIRVALE_BIN, {"--report-startup"}, empty); }},
               s);
    const Series &f = s[0], &e = s[1];
    state.counters["full_shown_ms"] = median(f.shown);
    state.counters["empty_shown_ms"] = median(e.shown);
    state.counters["ratio_shown"] = median(f.shown) / median(e.shown); // goal: at most 2
    state.counters["extra_peak_MB"] =
        (median(f.peak) - median(e.peak)) * 1.048576; // goal: at most 100
}
BENCHMARK(BM_StartUp100kAgainstEmpty)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
