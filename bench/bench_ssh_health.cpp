// mirvalectl health over SSH beside OpenSSH's own client doing the same work:
// 200 endpoints behind one Debian sshd in a private network and mount
// namespace (127.0.1.1 to 127.0.1.200, every address on port 22), each a
// scripted RealPresence Group shell that waits 200 ms before every reply; 64
// devices at a time on both sides, each sent "status", then after the
// engine's pause "callinfo all". Prints both wall times and their ratio (goal:
// mirvalectl at most 0.8 times OpenSSH's), mirvalectl's peak resident memory
// (goal: at most 64 MB) and whether each goal is met; beside them OpenSSH held
// to libssh's key exchange, the clients' and the server's CPU seconds, the
// sessions open at once and mirvalectl's rows that are not what the endpoints
// answered.
#include "console/Outgoing.h"
#include "registry/CodecFile.h"
#include "session/Recipes.h"
#include "support/Netns.h"
#include "support/Sshd.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kDevices = 200;
constexpr int kJobs = 64;
constexpr int kWaitMs = 200;
constexpr double kTimeGoal = 0.8;    // mirvalectl's wall time over OpenSSH's
constexpr double kMemoryGoalMb = 64; // mirvalectl's peak resident set
// The benchmark run as a small helper that measures one program (see peakOf).
constexpr const char *kPeakOf = "--peak-of";

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string deviceAddress(int i) {
    return "127.0.1." + std::to_string(i);
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string firstLines(const std::string &text, int lines = 5) {
    std::size_t end = 0;
    for (int i = 0; i < lines; ++i) {
        end = text.find('\n', end);
        if (end == std::string::npos)
            return text;
        ++end;
    }
    return text.substr(0, end);
}

// The first rows of a table that do not end in `end`.
std::string otherRows(const std::string &table, const std::string &end) {
    std::istringstream in(table);
    std::string rows, line;
    std::getline(in, line);
    for (int n = 0; n < 3 && std::getline(in, line);)
        if (!line.ends_with(end) && !line.ends_with(end + "\r")) {
            rows += line + "\n";
            ++n;
        }
    return rows;
}

// Started with `in`, `out` and `err` as its standard descriptors, our
// environment with `environment` ("NAME=value") in front, SIGPIPE and the
// signal mask as a fresh program has them. -1 when it could not start.
pid_t spawn(const std::vector<std::string> &arguments, int in, int out, int err,
            const std::vector<std::string> &environment = {}) {
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(environment);
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string &mine : environment)
            overridden = overridden || mine.starts_with(name);
        if (!overridden)
            env.push_back(entry);
    }
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int openFile(const std::string &path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC, 0600);
}

double cpuSeconds(const rusage &usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The exit code (-1: none); `cpu` gets the CPU seconds it used, when given.
int waitFor(pid_t pid, double *cpu = nullptr) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (cpu)
        *cpu += cpuSeconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The helper's side: runs PROGRAM in a child and writes its exit code, peak
// resident set (wait4's ru_maxrss, KiB), wall time (ms) and CPU seconds to
// REPORT. Not
// measured as the benchmark's own child: exec keeps the peak of the memory
// it replaces, and a spawned child replaces (shares, until then) the
// benchmark's; this small process's copy is what the program starts from.
int peakOf(const char *report, char **argv) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double ms = msSince(start);
    std::ofstream(report) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ' '
                          << usage.ru_maxrss << ' ' << ms << ' ' << cpuSeconds(usage) << '\n';
    return 0;
}

struct Measured {
    int code = -1;
    long peakKb = 0;
    double ms = 0;
    double cpu = 0;
    std::string out, err;
};

std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

// What a user at a shell runs: the program with its own settings folder.
struct Scratch {
    std::string dir;        // the benchmark's files
    std::string config;     // XDG_CONFIG_HOME
    std::string knownHosts; // the program's own, and OpenSSH's for side B
    std::string list;       // codec.dat
    std::vector<std::string> env() const { return {"HOME=" + dir, "XDG_CONFIG_HOME=" + config}; }
};

// `command` (mirvalectl and its arguments) run through this benchmark's
// helper, standard input from `stdinPath`.
Measured runMirvalectl(const Scratch &s, const std::vector<std::string> &command,
                       const std::string &stdinPath = "/dev/null") {
    std::vector<std::string> argv{selfPath(), kPeakOf, s.dir + "/report"};
    argv.insert(argv.end(), command.begin(), command.end());
    const int in = openFile(stdinPath, O_RDONLY);
    const int out = openFile(s.dir + "/mirvalectl.out", O_WRONLY | O_CREAT | O_TRUNC);
    const int err = openFile(s.dir + "/mirvalectl.err", O_WRONLY | O_CREAT | O_TRUNC);
    Measured m;
    const pid_t pid = spawn(argv, in, out, err, s.env());
    for (int fd : {in, out, err})
        ::close(fd);
    if (pid < 0 || waitFor(pid) != 0)
        return m;
    std::istringstream(spawned::readFile(s.dir + "/report")) >> m.code >> m.peakKb >> m.ms >> m.cpu;
    m.out = spawned::readFile(s.dir + "/mirvalectl.out");
    m.err = spawned::readFile(s.dir + "/mirvalectl.err");
    return m;
}

// The processes whose command line starts with `cmdline` (arguments
// NUL-separated, as /proc/PID/cmdline holds them).
std::vector<pid_t> processes(const std::string &cmdline) {
    std::vector<pid_t> found;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *e = ::readdir(proc))
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9' &&
                spawned::readFile(std::string("/proc/") + e->d_name + "/cmdline")
                    .starts_with(cmdline))
                found.push_back(pid_t(std::atoi(e->d_name)));
        ::closedir(proc);
    }
    return found;
}

std::string cmdline(const std::vector<std::string> &arguments) {
    std::string line;
    for (const std::string &a : arguments)
        line += a + std::string(1, '\0');
    return line;
}

// CPU seconds of `pid` and of the children it has reaped (for sshd: every
// connection and the endpoint shells under it).
double treeCpuSeconds(pid_t pid) {
    std::istringstream stat(spawned::readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // Past "pid (comm)": the name holds no blank here.
    double ticks = 0;
    for (int i = 1; i <= 17 && stat >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// While a side runs: how many endpoint sessions are open at once (the forced
// command's shells counted every 100 ms: whether 64 really run) and the CPU
// seconds the server spends.
class ServerWatch {
  public:
    ServerWatch(std::string script, pid_t sshd)
        : m_script(cmdline({"/bin/sh", std::move(script)})), m_sshd(sshd),
          m_cpuBefore(treeCpuSeconds(sshd)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_sum += long(processes(m_script).size());
                ++m_samples;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~ServerWatch() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
            m_cpu = treeCpuSeconds(m_sshd) - m_cpuBefore;
        }
    }
    double open() const { return m_samples ? double(m_sum) / double(m_samples) : 0; }
    double cpu() const { return m_cpu; }

  private:
    std::string m_script;
    pid_t m_sshd;
    double m_cpuBefore, m_cpu = 0;
    std::atomic<bool> m_stop{false};
    long m_sum = 0;
    long m_samples = 0;
    std::thread m_thread;
};

// One side's runs, on average: wall time, the client's and the server's CPU
// seconds, sessions open at once.
struct Side {
    int runs = 0;
    double totalMs = 0, totalCpu = 0, totalServerCpu = 0, totalOpen = 0;
    void add(double ms, double cpu, const ServerWatch &server) {
        ++runs;
        totalMs += ms;
        totalCpu += cpu;
        totalServerCpu += server.cpu();
        totalOpen += server.open();
    }
    double ms() const { return runs ? totalMs / runs : 0; }
    double cpu() const { return runs ? totalCpu / runs : 0; }
    double serverCpu() const { return runs ? totalServerCpu / runs : 0; }
    double open() const { return runs ? totalOpen / runs : 0; }
};

struct OpenSshRun {
    double ms = 0;
    double cpu = 0; // the clients' CPU seconds
    int answered = 0;
    std::string log; // what the clients said on standard error
};

// Side B: `ssh` for every device, kJobs at a time (a new one as soon as one
// ends), each asked what mirvalectl asks and as it asks it: the prompt
// awaited, "status", its reply whole, the pause, "callinfo all", its reply
// whole, then its standard input closed and the client reaped.
OpenSshRun runOpenSsh(const Scratch &s, const std::vector<std::string> &moreOptions = {}) {
    struct Client {
        pid_t pid = -1;
        int in = -1, out = -1;
        enum { Greeting, Status, Pause, CallInfo, Closing } phase = Greeting;
        std::string heard;
        Clock::time_point pauseEnds;
    };
    const std::string askpass = s.dir + "/askpass";
    const int err = openFile(s.dir + "/ssh.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
    const std::vector<std::string> env{"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force",
                                       "HOME=" + s.dir};
    const auto send = [](Client &c, const char *text) {
        // EPIPE (SIGPIPE is blocked on this thread) shows as an early end.
        [[maybe_unused]] const ssize_t n = ::write(c.in, text, std::strlen(text));
    };

    OpenSshRun run;
    std::vector<Client> clients;
    int next = 1;
    const Clock::time_point start = Clock::now();
    const Clock::time_point giveUp = start + std::chrono::minutes(10);
    while ((next <= kDevices || !clients.empty()) && Clock::now() < giveUp) {
        while (int(clients.size()) < kJobs && next <= kDevices) {
            int toChild[2], fromChild[2];
            if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
                return run;
            Client c;
            std::vector<std::string> argv{"/usr/bin/ssh", "-T",
                                          "-F",           "/dev/null",
                                          "-o",           "UserKnownHostsFile=" + s.knownHosts,
                                          "-o",           "GlobalKnownHostsFile=/dev/null",
                                          "-o",           "StrictHostKeyChecking=yes",
                                          "-l",           "admin"};
            argv.insert(argv.end(), moreOptions.begin(), moreOptions.end());
            argv.push_back(deviceAddress(next++));
            c.pid = spawn(argv, toChild[0], fromChild[1], err, env);
            ::close(toChild[0]);
            ::close(fromChild[1]);
            c.in = toChild[1];
            c.out = fromChild[0];
            clients.push_back(std::move(c));
        }
        int timeoutMs = 1000;
        std::vector<pollfd> fds;
        for (const Client &c : clients) {
            fds.push_back({c.out, POLLIN, 0});
            if (c.phase == Client::Pause)
                timeoutMs = std::min<int>(
                    timeoutMs, int(std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                                         c.pauseEnds - Clock::now())
                                                         .count())));
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            if (c.phase == Client::Pause && Clock::now() >= c.pauseEnds) {
                c.heard.clear();
                c.phase = Client::CallInfo;
                send(c, console::kCallInfoAll);
            }
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(c.out, buf, sizeof buf);
            if (n > 0) {
                c.heard.append(buf, std::size_t(n));
                if (c.phase == Client::Greeting && c.heard.ends_with("-> ")) {
                    c.heard.clear();
                    c.phase = Client::Status;
                    send(c, console::kStatus);
                } else if (c.phase == Client::Status &&
                           c.heard.find("status end\r\n") != std::string::npos) {
                    c.phase = Client::Pause;
                    c.pauseEnds =
                        Clock::now() + std::chrono::milliseconds(session::kCommandPauseMs);
                } else if (c.phase == Client::CallInfo &&
                           c.heard.find("callinfo end\r\n") != std::string::npos) {
                    run.answered += c.heard.find(":Far Room:") != std::string::npos;
                    c.phase = Client::Closing;
                    ::close(c.in);
                    c.in = -1;
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The client ended (at our close, or early: then it is not counted).
            ::close(c.out);
            if (c.in >= 0)
                ::close(c.in);
            waitFor(c.pid, &run.cpu);
            c.pid = -1;
        }
        std::erase_if(clients, [](const Client &c) { return c.pid < 0; });
    }
    run.ms = msSince(start);
    for (Client &c : clients) {
        ::kill(c.pid, SIGKILL);
        waitFor(c.pid);
        ::close(c.out);
        if (c.in >= 0)
            ::close(c.in);
    }
    ::close(err);
    run.log = spawned::readFile(s.dir + "/ssh.log");
    return run;
}

// The list, the stored passwords and the known hosts of both sides; why not,
// or "".
std::string prepare(const Scratch &s, const std::string &publicKey) {
    std::vector<std::string> strings;
    for (int i = 1; i <= kDevices; ++i)
        strings.insert(strings.end(),
                       {"Room " + std::to_string(i), deviceAddress(i), "2", "", "", "ssh"});
    std::ofstream(s.list, std::ios::binary) << codecfile::serialize(strings);

    // Stored as a user stores it: `mirvalectl password` with the list's
    // numbers, the password on standard input (it makes the settings file).
    sshd::writeFile(s.dir + "/password", sshd::kPassword + "\n", 0600);
    std::vector<std::string> args{MIRVALECTL_BIN, "password", "--stdin", "--file", s.list};
    for (int i = 1; i <= kDevices; ++i)
        args.push_back(std::to_string(i));
    const Measured stored = runMirvalectl(s, args, s.dir + "/password");
    if (stored.code != 0)
        return "mirvalectl password failed: " + firstLines(stored.err);
    if (spawned::readFile(s.list).find(sshd::kPassword) != std::string::npos)
        return "the password was stored as it is";

    std::string lines;
    for (int i = 1; i <= kDevices; ++i)
        lines += deviceAddress(i) + " " + publicKey + "\n";
    sshd::writeFile(s.knownHosts, lines, 0600);
    // OpenSSH's client asks this for the password (the password in no
    // argument list).
    sshd::writeFile(s.dir + "/askpass", "#!/bin/sh\ncat '" + s.dir + "/password'\n", 0700);
    return "";
}

void BM_HealthOverSsh(benchmark::State &state) {
    if (::access("/usr/bin/ssh", X_OK) != 0) {
        state.SkipWithError("OpenSSH's client is not installed");
        return;
    }
    char tmpl[] = "/tmp/mirvale-bench-ssh-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    Scratch s;
    s.dir = tmpl;
    s.config = s.dir + "/config";
    s.knownHosts = s.config + "/Mirvale/known_hosts";
    s.list = s.dir + "/codec.dat";
    ::mkdir(s.config.c_str(), 0700);
    ::mkdir((s.config + "/Mirvale").c_str(), 0700);

    // BENCH_SSH_HEALTH_WRAP: words put before mirvalectl, e.g. "perf record -g
    // -o FILE --" to profile it (its peak memory is then the wrapper's too).
    std::vector<std::string> wrapper;
    if (const char *w = std::getenv("BENCH_SSH_HEALTH_WRAP")) {
        std::istringstream words(w);
        for (std::string word; words >> word;)
            wrapper.push_back(word);
    }
    Side openSsh, sameKex, mirvalectl;
    long peakKb = 0;
    int wrong = 0;
    std::string wrongRows;
    std::string failed;
    const std::string why = netns::inOwnNetns([&] {
        sshd::Variant variant;
        variant.address = "0.0.0.0";
        // 64 logins at once, none throttled.
        variant.moreConfig = "MaxStartups 256\nMaxSessions 64\n";
        variant.replyWaitMs = kWaitMs;
        sshd::Server server(variant);
        if (const std::string started = server.start(); !started.empty()) {
            failed = started;
            return;
        }
        if (const std::string ready = prepare(s, server.publicKey()); !ready.empty()) {
            failed = ready;
            return;
        }
        // A client that died is seen as an early end, not as a signal.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        const std::string heardPath = server.dir() + "/heard";
        const auto heardEach = [&](const char *side) {
            const std::string heard = server.heard();
            sshd::writeFile(heardPath, "", 0666);
            if (count(heard, "status\r\n") != kDevices ||
                count(heard, "callinfo all\r\n") != kDevices || count(heard, "\n") != 2 * kDevices)
                failed = std::string("the endpoints did not hear each command once from ") + side;
        };
        const std::string script = server.dir() + "/endpoint.sh";
        // The listener, by the title it gives itself.
        const std::vector<pid_t> sshd =
            processes("sshd: /usr/sbin/sshd -D -e -f " + server.dir() + "/sshd_config ");
        if (sshd.size() != 1) {
            failed = "sshd not found among the processes";
            return;
        }
        // OpenSSH's client as it comes; and held to the key exchange libssh
        // 0.10 agrees on (its default, sntrup761x25519, costs more CPU).
        const auto openssh = [&](const std::vector<std::string> &options, Side &side) {
            sshd::writeFile(heardPath, "", 0666);
            ServerWatch watch(script, sshd[0]);
            const OpenSshRun b = runOpenSsh(s, options);
            watch.stop();
            if (b.answered != kDevices) {
                failed = "OpenSSH's client: " + std::to_string(b.answered) + " of " +
                         std::to_string(kDevices) + " answered: " + firstLines(b.log);
                return false;
            }
            heardEach("OpenSSH's client");
            side.add(b.ms, b.cpu, watch);
            return failed.empty();
        };
        for (auto _ : state) {
            if (!openssh({}, openSsh) ||
                !openssh({"-o", "KexAlgorithms=curve25519-sha256"}, sameKex))
                return;

            // Neither side gives up: OpenSSH's client waits as long as a login
            // takes, which on a busy machine can pass the default 10 s.
            std::vector<std::string> command = wrapper;
            command.insert(command.end(),
                           {MIRVALECTL_BIN, "health", "--csv", "--jobs", std::to_string(kJobs),
                            "--timeout", "60", "--file", s.list});
            ServerWatch watch(script, sshd[0]);
            const Measured a = runMirvalectl(s, command);
            watch.stop();
            if (a.code != 0 || count(a.out, ",ok") != kDevices) {
                failed = "mirvalectl health (exit " + std::to_string(a.code) + ", " +
                         std::to_string(count(a.out, ",ok")) + " ok): " + firstLines(a.err);
                return;
            }
            // Read, but not as the endpoint answered (kept for the report).
            const std::string expected = ",registered,1,Far Room,ok";
            if (const int w = kDevices - count(a.out, expected); w > 0) {
                wrong += w;
                if (wrongRows.empty())
                    wrongRows = otherRows(a.out, expected);
            }
            heardEach("mirvalectl");
            mirvalectl.add(a.ms, a.cpu, watch);
            peakKb = std::max(peakKb, a.peakKb);
            if (!failed.empty())
                return;
        }
    });
    sshd::run("rm -rf '" + s.dir + "'");
    if (!why.empty() || !failed.empty()) {
        // OpenSSH's side alone still tells whether the endpoints and sshd work.
        if (openSsh.runs > 0)
            std::fprintf(stderr,
                         "OpenSSH's client: %.0f ms, %.1f sessions open on average "
                         "(curve25519-sha256: %.0f ms)\n",
                         openSsh.ms(), openSsh.open(), sameKex.ms());
        state.SkipWithError((why.empty() ? failed : why).c_str());
        return;
    }
    const double ratio = mirvalectl.ms() / openSsh.ms();
    const double peakMb = double(peakKb) / 1024.0;
    state.counters["mirvalectl_ms"] = mirvalectl.ms();
    state.counters["openssh_ms"] = openSsh.ms();
    state.counters["ratio"] = ratio;    // goal: at most 0.8
    state.counters["peak_mb"] = peakMb; // goal: at most 64
    // No goals: OpenSSH held to libssh's key exchange, the sessions open at
    // once on average (at most 64), the clients' and sshd's CPU seconds.
    state.counters["openssh_curve25519_ms"] = sameKex.ms();
    state.counters["ratio_curve25519"] = mirvalectl.ms() / sameKex.ms();
    state.counters["open_mirvalectl"] = mirvalectl.open();
    state.counters["open_openssh"] = openSsh.open();
    state.counters["cpu_s_mirvalectl"] = mirvalectl.cpu();
    state.counters["cpu_s_openssh"] = openSsh.cpu();
    state.counters["cpu_s_openssh_curve25519"] = sameKex.cpu();
    state.counters["cpu_s_sshd_mirvalectl"] = mirvalectl.serverCpu();
    state.counters["cpu_s_sshd_openssh"] = openSsh.serverCpu();
    // Rows of mirvalectl's that say "ok" but not what the endpoint answered
    // (0 expected); the first few go to standard error.
    state.counters["wrong"] = wrong;
    if (wrong > 0)
        std::fprintf(stderr, "mirvalectl's wrong rows, the first:\n%s", wrongRows.c_str());
    state.SetLabel(std::string("time goal ") + (ratio <= kTimeGoal ? "met" : "MISSED") +
                   ", memory goal " + (peakMb <= kMemoryGoalMb ? "met" : "MISSED"));
}

} // namespace

BENCHMARK(BM_HealthOverSsh)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv) {
    if (argc > 3 && std::strcmp(argv[1], kPeakOf) == 0)
        return peakOf(argv[2], argv + 3);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
