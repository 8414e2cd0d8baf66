// The console's monitor loop (one statistics request per reply, through the
// Telnet link, the parser, the labels and the terminal view) against a bare
// QTcpSocket ping-pong client, both on the same loopback endpoint that
// answers at once. Prints both rates, their ratio and the longest time the
// user-interface event loop could not turn during each run.
#include "console/ConsoleMode.h"
#include "platform/Platform.h"
#include "ui/MsgForm.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Exactly one newline per request: the endpoint counts newlines, so each write of this string
// earns exactly one reply.
const std::string kRequest = "advnetstats\r\n";
// HDX statistics replies: every marker the parser reads, with a prompt. The
// values change from one reply to the next, as they do in a call, so every
// label is rewritten; both have the same length.
const std::string kReplies[2] = {"tar:64 K rar:64 K tvr:512 K\r\n"
                                 "tvru:376 K rvru:380 K tvfr:30\r\n"
                                 "tvpl:0 rvpl:2 tvj:4 ms\r\n"
                                 "tapl:0 rapl:1 taj:2 ms\r\n-> ",
                                 "tar:63 K rar:65 K tvr:511 K\r\n"
                                 "tvru:377 K rvru:381 K tvfr:29\r\n"
                                 "tvpl:1 rvpl:3 tvj:5 ms\r\n"
                                 "tapl:1 rapl:0 taj:3 ms\r\n-> "};
// Taken from the first reply but used for both, so the two must stay equally long (111 bytes now).
// The endpoint turns bytes sent into replies with it, and the bare client finds the end of a reply
// by it.
const std::size_t kReplySize = kReplies[0].size();

// Answers every request line with one reply, at once, from its own threads so
// that its work does not count against the user-interface thread.
class Endpoint {
  public:
    // Listens on loopback and starts the accept thread last, once the port is known and every
    // member the thread uses is initialised. If a socket call fails, the port stays 0 and no
    // thread starts.
    Endpoint() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one; getsockname then reads back which it was.
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    // The order matters. Shutting down the listener ends the blocked accept, and joining the
    // acceptor means that no peer or worker can be added while the lists are walked. Shutting down
    // the peers then ends the blocked reads. The descriptors are closed only after the workers
    // have joined, so no worker can touch a number that has been reused.
    ~Endpoint() {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_acceptor.joinable())
            m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int fd : m_peers)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto &t : m_workers)
            t.join();
        for (int fd : m_peers)
            ::close(fd);
        ::close(m_listen);
    }
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    quint16 port() const { return m_port; }
    long replies() const { return m_replies.load(); }

  private:
    // Gives each connection its own thread. Any accept error ends the loop, which is also how the
    // destructor stops it.
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Without this, small replies could be held back to be merged, and the benchmark would
            // measure that delay.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_peers.push_back(fd);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }
    // Counts newlines rather than reads, because TCP keeps no message borders. A request split
    // over two reads is answered once, when its newline arrives; two requests in one read get both
    // replies, 222 bytes, in one go. The alternation between the two replies starts afresh with
    // each connection.
    void serve(int fd) {
        char buf[4096];
        std::size_t answered = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            std::string out;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n')
                    out += kReplies[answered++ % 2];
            // A write may take only part of the data, so the rest is sent from where it stopped.
            for (std::size_t sent = 0; sent < out.size();) {
                const ssize_t w = ::write(fd, out.data() + sent, out.size() - sent);
                if (w <= 0)
                    return;
                sent += std::size_t(w);
            }
            // Counted only after the whole batch has been written: 222 bytes add 2, and a read
            // without a newline adds 0.
            m_replies += long(out.size() / kReplySize);
        }
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    // Descriptors stay here, open, until the destructor, even after their client has gone and
    // their worker has returned.
    std::vector<int> m_peers;
    std::vector<std::thread> m_workers;
    // Atomic because the workers add to it while the user-interface thread reads it.
    std::atomic<long> m_replies{0};
};

// Records the longest interval between two turns of the event loop, seen
// through a 1 ms precise timer.
class GapMeter {
  public:
    GapMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // Each tick measures the time since the one before. Ticks at 1, 2 and 9 ms leave 7 ms as
        // the longest gap. A loop that is never held up still shows about 1 ms, the timer's own
        // interval.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Counts the stretch since the last tick too, so that a stall still running when the
    // measurement ends is not lost.
    double stopMs() {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        return double(m_longest) / 1e6;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Where the user-interface thread spends a run: the time inside top-level
// events, by kind (socket activity, painting, the rest).
struct EventTimes {
    qint64 socketNs = 0, paintNs = 0, otherNs = 0;
    void clear() { *this = {}; }
};
// Filled by TimingApplication::notify and cleared at the start of each measured run. It needs no
// lock, since the endpoint's threads never touch it.
EventTimes g_times;

class TimingApplication : public QApplication {
  public:
    using QApplication::QApplication;
    // Times only the outermost event. Events delivered while another is being handled are charged
    // to that outer one, so no nanosecond is counted twice.
    bool notify(QObject *receiver, QEvent *event) override {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        // Read before delivery, so that the sorting below does not depend on the event after its
        // handler has run.
        const QEvent::Type type = event->type();
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        --m_depth;
        if (type == QEvent::SockAct)
            g_times.socketNs += ns;
        else if (type == QEvent::UpdateRequest || type == QEvent::Paint)
            g_times.paintNs += ns;
        else
            g_times.otherNs += ns;
        return r;
    }

  private:
    int m_depth = 0;
};

// Collects the messages instead of showing them, so that no box waits for a click; the benchmark
// reports the first one as an error.
struct Messages : platform::MessageBox {
    std::vector<std::string> shown;
    void show(const std::string &text) override { shown.push_back(text); }
};

// Runs the event loop for `ms` milliseconds. Both measured runs do their work in here, outside any
// event handler, so their events count as top-level ones.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the event loop until `done` holds or `ms` milliseconds have passed. The final check
// decides the result, so a condition met in the very last turn still counts.
template <class Pred> bool spinUntil(Pred done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Result of one measured run. The bare client counts its own trips, while the monitor's trips are
// the replies the endpoint sent; `handlerNs` stays 0 for the bare client.
struct Run {
    double perSecond = 0;
    double longestGapMs = 0;
    long trips = 0;
    EventTimes times;
    qint64 handlerNs = 0;
};

// Request, whole reply, request again, for `ms` milliseconds.
Run bareRun(Endpoint &endpoint, int ms) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, endpoint.port());
    if (!s.waitForConnected(5000))
        return {};
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    std::size_t pending = 0;
    long trips = 0;
    bool running = true;
    // One signal may carry part of a reply or several, so bytes are added up and only whole
    // replies count. With 150 bytes pending, one trip is counted and 39 bytes wait for the next
    // signal.
    QObject::connect(&s, &QTcpSocket::readyRead, [&] {
        pending += std::size_t(s.readAll().size());
        while (pending >= kReplySize) {
            pending -= kReplySize;
            ++trips;
            if (running)
                s.write(kRequest.data(), qint64(kRequest.size()));
        }
    });
    GapMeter gaps;
    gaps.start();
    g_times.clear();
    QElapsedTimer clock;
    clock.start();
    // This first request sets the exchange going; each later one is sent by the handler above when
    // a reply is complete.
    s.write(kRequest.data(), qint64(kRequest.size()));
    spin(ms);
    running = false;
    Run r;
    r.perSecond = double(trips) / (double(clock.nsecsElapsed()) / 1e9);
    r.longestGapMs = gaps.stopMs();
    r.trips = trips;
    r.times = g_times;
    s.abort();
    return r;
}

// The dialog in the monitor mode, started with one click on its button.
Run monitorRun(TSndTxtForm &dlg, Endpoint &endpoint, int ms, std::string &error) {
    ConsoleMode = ModeMonitor;
    dlg.show();
    if (!spinUntil([&] { return dlg.Connected(); })) {
        error = "the dialog did not connect";
        return {};
    }
    // The dialog's reply handler alone, inside the link's read.
    Run r;
    auto handler = dlg.TnEmulVT1->OnDataAvailable;
    // The wrapper adds up the time of the original handler and otherwise passes the data straight
    // through. It refers to locals of this function, so it must be taken out again before the
    // return.
    dlg.TnEmulVT1->OnDataAvailable = [&](const char *buffer, int len) {
        QElapsedTimer t;
        t.start();
        handler(buffer, len);
        r.handlerNs += t.nsecsElapsed();
    };
    GapMeter gaps;
    gaps.start();
    g_times.clear();
    // The endpoint's counter runs on across all connections, the bare client's included, so only
    // the difference belongs to this run.
    const long before = endpoint.replies();
    QElapsedTimer clock;
    clock.start();
    // Called directly and not through an event, so its own time is missing from the event kinds,
    // but the gap meter, already running, does cover it.
    dlg.Button1Click();
    spin(ms);
    r.trips = endpoint.replies() - before;
    r.perSecond = double(r.trips) / (double(clock.nsecsElapsed()) / 1e9);
    r.longestGapMs = gaps.stopMs();
    r.times = g_times;
    dlg.TnEmulVT1->OnDataAvailable = handler;
    // Guards against a fast but meaningless run in which replies arrive and none is parsed into
    // the labels.
    if (TSndTxtForm::caption(dlg.LabVER).empty())
        error = "the statistics did not reach the labels";
    dlg.done(0);
    // Lets events left over from closing the dialog run now, not inside the next measurement.
    spin(20);
    return r;
}

// Each iteration runs the bare client and then the monitor for the same time, so both meet similar
// machine conditions. Rates are averaged over the iterations, while gaps keep the worst value
// seen.
void BM_MonitorLoopAgainstBarePingPong(benchmark::State &state) {
    Messages messages;
    platform::Services saved = platform::services();
    platform::services().messageBox = &messages;
    QTemporaryDir dir;
    Endpoint endpoint;
    TForm1 form((dir.path() + "/codec.dat").toStdString());
    // The list is flat, and these six strings together make one device.
    for (const char *s : {"Hall", "192.0.2.10", "1", "", "", ""})
        form.DeviceList.append(s);
    form.RebuildGrid();
    TSndTxtForm dlg(&form);
    SndTxtForm = &dlg;
    // Sends the dialog to the local endpoint instead of the address in the device list.
    dlg.BeforeConnect = [&] {
        dlg.TnEmulVT1->HostName = "127.0.0.1";
        dlg.TnEmulVT1->Port = std::to_string(endpoint.port());
    };
    const int ms = int(state.range(0));
    double bare = 0, monitor = 0, bareGap = 0, monitorGap = 0;
    Run bareSum, monitorSum;
    std::string error;
    for (auto _ : state) {
        const Run b = bareRun(endpoint, ms);
        const Run m = monitorRun(dlg, endpoint, ms, error);
        bare += b.perSecond;
        monitor += m.perSecond;
        bareGap = std::max(bareGap, b.longestGapMs);
        monitorGap = std::max(monitorGap, m.longestGapMs);
        // Adds up times and trips separately, so that the figures per trip below weigh every trip
        // alike, whichever iteration it came from.
        for (auto [sum, run] : {std::pair{&bareSum, &b}, {&monitorSum, &m}}) {
            sum->trips += run->trips;
            sum->handlerNs += run->handlerNs;
            sum->times.socketNs += run->times.socketNs;
            sum->times.paintNs += run->times.paintNs;
            sum->times.otherNs += run->times.otherNs;
        }
    }
    const double n = double(state.iterations());
    state.counters["bare_per_s"] = bare / n;
    state.counters["monitor_per_s"] = monitor / n;
    state.counters["ratio"] = bare > 0 ? monitor / bare : 0;
    state.counters["max_gap_ms"] = monitorGap;
    state.counters["bare_max_gap_ms"] = bareGap;
    // Microseconds of the user-interface thread per round trip, by kind.
    auto perTrip = [](qint64 ns, long trips) {
        return trips ? double(ns) / 1e3 / double(trips) : 0;
    };
    state.counters["bare_socket_us"] = perTrip(bareSum.times.socketNs, bareSum.trips);
    state.counters["bare_other_us"] = perTrip(bareSum.times.otherNs, bareSum.trips);
    state.counters["mon_socket_us"] = perTrip(monitorSum.times.socketNs, monitorSum.trips);
    // Handler time is also part of the event times around it, so it must not be added to the other
    // kinds.
    state.counters["mon_handler_us"] = perTrip(monitorSum.handlerNs, monitorSum.trips);
    state.counters["mon_paint_us"] = perTrip(monitorSum.times.paintNs, monitorSum.trips);
    state.counters["mon_other_us"] = perTrip(monitorSum.times.otherNs, monitorSum.trips);
    if (!messages.shown.empty())
        error = "a message box came up: " + messages.shown.front();
    if (!error.empty())
        state.SkipWithError(error.c_str());
    // The global pointer must not outlive the local dialog, nor the services keep pointing at the
    // local message collector.
    SndTxtForm = nullptr;
    platform::services() = saved;
}
// The argument is the length of each run in milliseconds. With the iteration count fixed at 3, the
// measured runs take about 3 x (2 + 2) = 12 seconds.
BENCHMARK(BM_MonitorLoopAgainstBarePingPong)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    // Must come before the application object, which picks its platform plugin when constructed. A
    // value already set by the user is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Built before the benchmarks because they create widgets, and before the benchmark library
    // reads the arguments, so that Qt has already removed its own.
    TimingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
