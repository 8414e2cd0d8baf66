// mirvalectl serve in-process: each module against scripted endpoints of each
// family (the connect seam sends each device's address to its endpoint), the
// echo behind a fake, and what a careless or hostile HTTP client meets.
#define CPPHTTPLIB_USE_POLL
#include "platform/NameLookups.h"
#include "platform/Text.h"
#include "support/ApiEndpoint.h"
#include "support/Cli.h"
#include "support/Echo.h"
#include "support/Endpoints.h"
#include "support/Replies.h"
#include "support/Serve.h"
#include "support/Sockets.h"
#include "support/TelnetFixture.h"
#include "support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using platform::w1251;
using testcli::closedPort;
using testcli::device;

using testcli::ListFolder;
using testcli::ServeRun;
using testendpoint::Api;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using namespace replies;

namespace {

// Answers the addresses it is told to, stays silent to the rest; counts every request.
struct TableEcho : platform::EchoFacility {
    // An address that is absent and one mapped to false both count as silence. The tests fill the
    // map before the server starts, because the probes read it from the server's threads without a
    // lock.
    std::map<std::uint32_t, bool> answers;
    // Atomic because probes may run at the same moment. It is raised before the lookup, so a
    // device that stays silent is counted too.
    std::atomic<int> calls{0};
    bool echo(std::uint32_t address, const platform::EchoSettings &) override {
        ++calls;
        // find() leaves the map as it is; operator[] would insert the unknown address while
        // another probe may be reading.
        const auto it = answers.find(address);
        return it != answers.end() && it->second;
    }
};

// A plain substring search. Passing the closing "\n" pins the end of a value: "mirvale_call_sites
// 2\n" does not match a count of 20. Nothing pins the start of the line.
bool has(const std::string &text, const std::string &line) {
    return text.find(line) != std::string::npos;
}

class CliServe : public ::testing::Test,
                 protected testcli::SettingsFolder,
                 protected testcli::ConnectRoutes {
  protected:
    // The table is written in the constructor, so it is there before a test body starts its first
    // server.
    CliServe() : SettingsFolder(0x29, 3) { writeTable(); }
};

// Two far sites, hence mirvale_call_sites 2 below. The first name is Cyrillic in Windows-1251, so
// the test can look for it in the answer and show that it did not get there.
const std::string kSites =
    callInfo({"43:" + w1251("Зал: Север") + ":192.0.2.77:384:connected:notmuted:outgoing:videocall",
              "44:192.0.2.78:768:connected:muted:incoming:videocall"},
             "\r\r\n");
// The values differ between fields so that a mixed-up field shows. The call rate 320 K (tvru)
// gives 320000 / 8 = 40000 bytes per second, while 384 K (tvr) would give 48000. The text ends
// with the prompt itself, so the script below adds none.
const std::string kStats = "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\n"
                           "tvru:320 K rvru:310 K tvfr:29 rvfr:30\r\n"
                           "tvpl:3 rvpl:12 tvj:4 ms rvj:7 ms\r\n"
                           "tapl:0 rapl:2 taj:2 ms raj:3 ms\r\n-> ";

// The probes run one after another and each opens its own session, so the endpoint's heard(0),
// heard(1) and heard(2) are the health, call and info probe in that order. A probe of the Hdx
// inserted between them would shift these indexes.
TEST_F(CliServe, EachModuleOfEachFamilySendsOnlyReadingCommands) {
    // An HDX with a password, in a call; a RealPresence Group outside one; a
    // ViewStation that knows neither API command; a closed port.
    Endpoint hdx{[](Peer &c) {
        testendpoint::serve(c, {"-> ",
                                {{"status", hdxStatus(true, false) + "-> "},
                                 {"callinfo all", kSites + "-> "},
                                 {"whoami", kHdxWhoami + "-> "},
                                 {"advnetstats", kStats}},
                                true,
                                true});
    }};
    // Here "advnetstats" is answered by the bare prompt, which the call module has to read as
    // being outside a call.
    Endpoint group{[](Peer &c) {
        testendpoint::serve(c, {kGroupWhoami + "-> ",
                                {{"status", groupStatus(true) + "-> "},
                                 {"callinfo all", kNotInCall + "-> "},
                                 {"whoami", kGroupWhoami + "-> "},
                                 {"advnetstats", "-> "}},
                                false,
                                true});
    }};
    Endpoint view{[](Peer &c) {
        testendpoint::serve(
            c, {kViewPreamble + kViewWhoami, {{"status", kNotFound}, {"callinfo all", kNotFound}}});
    }};
    // The devices keep their listed addresses, and the connect seam turns each into a local port.
    // Nothing listens on the last port, so connecting to it is refused at once instead of timing
    // out.
    routes = {{"192.0.2.1", hdx.port},
              {"192.0.2.2", group.port},
              {"192.0.2.3", view.port},
              {"192.0.2.4", closedPort()}};
    // The list calls the first device an HDX 8000 while its own whoami answer says HDX 7000. The
    // info probe below expects the latter, so the metric has to come from the device and not from
    // the list.
    ListFolder folder(
        testcli::fleet({device("Hdx", "192.0.2.1", "1", stored("pa55"), "HDX 8000"),
                        device("Group", "192.0.2.2", "2"), device("View", "192.0.2.3", "0"),
                        device("Gone", "192.0.2.4", "1")}));
    ServeRun serve({"--file", folder.qpath(), "--timeout", "5"});
    ASSERT_TRUE(serve.listening());

    // The same device is asked for by name here, by its number in the list for the call module and
    // by its address for the info module. All three forms have to find it.
    auto health = serve.get("/probe?target=Hdx&module=health");
    EXPECT_EQ(health.first, 200);
    for (const char *line : {"mirvale_registered{service=\"gatekeeper\"} 1\n",
                             "mirvale_registered{service=\"sip\"} 0\n", "mirvale_in_call 1\n",
                             "mirvale_call_sites 2\n", "probe_success 1\n"})
        EXPECT_TRUE(has(health.second, line)) << line << health.second;
    EXPECT_EQ(health.second.find("Север"), std::string::npos) << "far sites are no labels";

    // Units are converted to the base units of Prometheus: 320 K becomes 40000 bytes per second
    // and 7 ms becomes 0.007 seconds. The loss of 12 is rvpl, the video receive direction; tapl:0
    // is the audio transmit one.
    auto call = serve.get("/probe?target=1&module=call");
    for (const char *line :
         {"mirvale_in_call 1\n",
          "mirvale_call_packets_lost_total{media=\"video\",direction=\"receive\"} 12\n",
          "mirvale_call_packets_lost_total{media=\"audio\",direction=\"transmit\"} 0\n",
          "mirvale_call_rate_bytes_per_second{media=\"video\",direction=\"transmit\"} 40000\n",
          "mirvale_call_jitter_seconds{media=\"video\",direction=\"receive\"} 0.007\n",
          "mirvale_call_jitter_seconds{media=\"audio\",direction=\"transmit\"} 0.002\n",
          "probe_success 1\n"})
        EXPECT_TRUE(has(call.second, line)) << line << call.second;

    auto info = serve.get("/probe?target=192.0.2.1&module=info");
    EXPECT_TRUE(has(info.second, "mirvale_device_info{model=\"HDX 7000\",serial=\"8210ABC\","
                                 "software_version=\"3.1.2\"} 1\n"))
        << info.second;

    auto groupHealth = serve.get("/probe?target=Group&module=health");
    EXPECT_TRUE(has(groupHealth.second, "mirvale_registered{service=\"sip\"} 1\n"));
    EXPECT_TRUE(has(groupHealth.second, "mirvale_in_call 0\n"));
    // A registration that is not reported has to be missing from the answer, not shown as 0, which
    // would read as "not registered" and could raise an alert.
    EXPECT_FALSE(has(groupHealth.second, "service=\"gatekeeper\""));
    // Outside a call only the in-call state is given. Loss counters of 0 would look like a
    // measured call without losses.
    auto groupCall = serve.get("/probe?target=Group&module=call");
    EXPECT_TRUE(has(groupCall.second, "mirvale_in_call 0\n")) << groupCall.second;
    EXPECT_FALSE(has(groupCall.second, "packets_lost"));

    // A unit that reports neither told nothing: as check-health, no success,
    // and nothing made up for it.
    auto viewHealth = serve.get("/probe?target=View&module=health");
    EXPECT_TRUE(has(viewHealth.second, "probe_success 0\n")) << viewHealth.second;
    EXPECT_FALSE(has(viewHealth.second, "mirvale_registered"));
    EXPECT_FALSE(has(viewHealth.second, "mirvale_in_call"));

    // An unreachable device is a result of the probe, not an error of the exporter: the status
    // stays 200 and probe_success carries the failure.
    auto gone = serve.get("/probe?target=Gone&module=health");
    EXPECT_EQ(gone.first, 200);
    EXPECT_TRUE(has(gone.second, "probe_success 0\n"));
    const auto &r = serve.stop();
    EXPECT_EQ(r.code, 0) << r.err;
    // The reason is in the log, once, and the password nowhere.
    EXPECT_TRUE(has(r.err, "msg=\"probe failed\" module=health target=\"Gone (192.0.2.4)\" "
                           "reason=\"refused: "))
        << r.err;
    EXPECT_FALSE(has(r.err, "pa55"));

    // The password only at its prompt; then reading commands, one per session.
    const std::string sent = hdx.heard(0) + hdx.heard(1) + hdx.heard(2);
    // The comparison starts at the password, to leave out whatever was sent before it, and runs to
    // the end of the session, so a further command would fail it. If the password was never sent,
    // find() returns npos and substr() throws, which fails the test as well.
    EXPECT_EQ(hdx.heard(0).substr(hdx.heard(0).find("pa55")), "pa55\r\nstatus\r\ncallinfo all\r\n");
    EXPECT_EQ(hdx.heard(1).substr(hdx.heard(1).find("pa55")), "pa55\r\nadvnetstats\r\n");
    EXPECT_EQ(hdx.heard(2).substr(hdx.heard(2).find("pa55")), "pa55\r\nwhoami\r\n");
    // No password is stored for this device, so the whole session is compared from its first byte.
    EXPECT_EQ(group.heard(0), "status\r\ncallinfo all\r\n");
    for (const char *never : {"reboot", "message", "button", "camera", "mute"})
        EXPECT_EQ(sent.find(never), std::string::npos) << never;
}

// What an endpoint answers to "advnetstats", read alike by the exporter's call
// module and by check-call, and at once: an answer that came is never waited
// out. Only the endpoint's own "no call" answer is outside a call.
TEST_F(CliServe, TheCallModuleAndCheckCallReadEachAnswerAlike) {
    // Guards `answer`, which the test changes between cases while the endpoint's own thread reads
    // it for each new connection.
    std::mutex lock;
    std::string answer;
    Endpoint hall{[&](Peer &c) {
        Api api;
        api.echo = true;
        {
            // The lock is held only for the copy. Held during serve(), it would keep the test from
            // setting the next answer until the session was over.
            const std::lock_guard<std::mutex> hold(lock);
            api.answers = {{"advnetstats", answer}};
        }
        testendpoint::serve(c, api);
    }};
    routes = {{"192.0.2.1", hall.port}};
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    // The time-out of 8 s is twice the 4 s that each answer may take below, so an answer that is
    // waited out cannot pass as a prompt one.
    ServeRun serve({"--file", folder.qpath(), "--timeout", "8"});
    ASSERT_TRUE(serve.listening());

    const std::string inCall = "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\n"
                               "tvru:320 K rvru:310 K tvfr:29 rvfr:30\r\n"
                               "tvpl:3 rvpl:12 tvj:4 ms rvj:7 ms\r\n"
                               "tapl:0 rapl:2 taj:2 ms raj:3 ms\r\n-> ";
    // Rates in Mbit/s, and rates without a unit (kbit/s, as every other rate of the API).
    const std::string mega = "tar:64 K rar:64 tvr:1.5 M rvr:1.5 M\r\n"
                             "tvru:1.5 M rvru:1.02 M tvfr:30 rvfr:30\r\n"
                             "tvpl:0 rvpl:4 tvj:1 ms rvj:2 ms\r\n"
                             "tapl:0 rapl:0 taj:1 ms raj:1 ms\r\n-> ";
    std::string giga = inCall;
    // Ten is the length of "rvru:310 K", so only the unit changes and the rest of the statistics
    // stays valid.
    giga.replace(giga.find("rvru:310 K"), 10, "rvru:310 G");
    const std::string rate = "mirvale_call_rate_bytes_per_second";
    // One answer of the endpoint and what both readers must make of it. The expectations stand
    // side by side so that the exporter and the check cannot drift apart: where probe_success is
    // 0, the check exits with 3 (UNKNOWN).
    struct Case {
        const char *what;
        std::string answer;
        bool success;                     // the call module's probe_success
        std::vector<std::string> metrics; // lines it holds
        int code;                         // check-call's exit
        std::string head;                 // its status line, up to '|'
        // Empty where no performance data is expected; the comparison is then skipped.
        std::string rates;                // the rates of its performance data
    } cases[] = {
        {"an error line",
         kNotFound + "-> ",
         false,
         {},
         3,
         "MIRVALE UNKNOWN - Hall: cannot read the call statistics (it answered \"error: command "
         "not found\")",
         ""},
        {"the first line only",
         "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\n-> ",
         false,
         {},
         3,
         "MIRVALE UNKNOWN - Hall: cannot read the call statistics (the call statistics lack the "
         "video receive rate (rvru))",
         ""},
        {"no call",
         kNotInCall + "-> ",
         true,
         {"mirvale_in_call 0\n"},
         0,
         "MIRVALE OK - Hall: no call in progress",
         ""},
        {"nothing but the prompt",
         "-> ",
         true,
         {"mirvale_in_call 0\n"},
         0,
         "MIRVALE OK - Hall: no call in progress",
         ""},
        {"whole statistics",
         inCall,
         true,
         {"mirvale_in_call 1\n",
          "mirvale_call_packets_lost_total{media=\"video\",direction=\"receive\"} 12\n",
          rate + "{media=\"video\",direction=\"transmit\"} 40000\n",
          "mirvale_call_jitter_seconds{media=\"video\",direction=\"receive\"} 0.007\n"},
         0,
         "MIRVALE OK - Hall: 0 packets lost in 0.1 s (video receive)",
         "video_rx_kbps=310 video_tx_kbps=320 audio_rx_kbps=64 audio_tx_kbps=64\n"},
        {"rates in M and without a unit",
         mega,
         true,
         {"mirvale_in_call 1\n", rate + "{media=\"video\",direction=\"receive\"} 127500\n",
          rate + "{media=\"video\",direction=\"transmit\"} 187500\n",
          rate + "{media=\"audio\",direction=\"receive\"} 8000\n",
          rate + "{media=\"audio\",direction=\"transmit\"} 8000\n"},
         0,
         "MIRVALE OK - Hall: 0 packets lost in 0.1 s (video receive)",
         "video_rx_kbps=1020 video_tx_kbps=1500 audio_rx_kbps=64 audio_tx_kbps=64\n"},
        {"a rate in no unit of the endpoints",
         giga,
         false,
         {},
         3,
         "MIRVALE UNKNOWN - Hall: cannot read the call statistics (the video receive rate (rvru) "
         "\"310 G\" is not a rate in K, M or kbit/s)",
         ""},
    };
    // Each case sets the answer first, then lets the exporter and check-call each open sessions of
    // their own, so both read the same text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            const std::lock_guard<std::mutex> hold(lock);
            answer = c.answer;
        }
        QElapsedTimer took;
        took.start();
        const auto probe = serve.get("/probe?target=Hall&module=call");
        EXPECT_LT(took.elapsed(), 4000) << "the answer was waited out";
        EXPECT_EQ(probe.first, 200);
        EXPECT_TRUE(has(probe.second, c.success ? "probe_success 1\n" : "probe_success 0\n"))
            << probe.second;
        // An answer that cannot be read must not pass for "no call": the in-call metric has to be
        // absent, not 0.
        if (!c.success) {
            EXPECT_FALSE(has(probe.second, "mirvale_in_call")) << probe.second;
        }
        for (const std::string &line : c.metrics)
            EXPECT_TRUE(has(probe.second, line)) << line << probe.second;

        took.restart();
        // The endpoint gives the same counters at both ends of the interval, so the loss of 12 in
        // the statistics becomes "0 packets lost in 0.1 s": the check reports the increase, not
        // the total.
        const auto r = testcli::run({"check-call", "Hall", "--interval", "0.1", "--timeout", "8",
                                     "--file", folder.qpath()});
        EXPECT_LT(took.elapsed(), 4000) << "the answer was waited out";
        EXPECT_EQ(r.code, c.code);
        // Without performance data there is no '|': bar is npos, substr() returns the whole
        // output, and the expected text needs the closing newline. With it, the head ends right
        // before the bar.
        const auto bar = r.out.find('|');
        EXPECT_EQ(r.out.substr(0, bar), c.head + (bar == std::string::npos ? "\n" : ""));
        if (!c.rates.empty()) {
            EXPECT_TRUE(r.out.ends_with(c.rates)) << r.out;
        }
        EXPECT_EQ(r.err, "");
    }
    const auto &log = serve.stop();
    EXPECT_TRUE(has(log.err, "cannot read the call statistics")) << log.err;
}

TEST_F(CliServe, OnlyDevicesOfTheListAreProbed) {
    // Only the first device answers; the second has no entry and so stays silent.
    TableEcho echo;
    echo.answers[echotest::ip("192.0.2.1")] = true;
    // Declared after the echo it points to and before the server, so on the way out the server
    // goes first, then this, then the echo.
    echotest::UseEcho use(&echo);
    ListFolder folder(
        testcli::fleet({device("Hall", "192.0.2.1", "1"), device("Quiet", "192.0.2.2", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());

    struct Case {
        const char *query;
        int status;
        const char *says;
    };
    // The list has two devices, so number 3 is just past its end. An address or host name outside
    // the list is refused even though it is well formed; otherwise any client could make the
    // exporter reach other hosts.
    const Case cases[] = {
        {"/probe?target=192.0.2.99&module=reach", 400, "no device '192.0.2.99'"},
        {"/probe?target=example.org&module=health", 400, "no device 'example.org'"},
        {"/probe?target=3&module=reach", 400, "no device '3'"},
        {"/probe?module=reach", 400, "target is missing"},
        {"/probe?target=1&module=ssh", 400, "module 'ssh' is unknown"},
        {"/probe?target=1", 400, "module is missing"},
        {"/nothing", 404, "Not found"},
    };
    for (const Case &c : cases) {
        const auto got = serve.get(c.query);
        EXPECT_EQ(got.first, c.status) << c.query;
        EXPECT_TRUE(has(got.second, c.says)) << c.query << ": " << got.second;
    }
    // Checked before the first valid probe, while both still have to be untouched: a refused
    // request may send neither an echo nor a connection.
    EXPECT_EQ(echo.calls.load(), 0);
    EXPECT_TRUE(dialled.empty());

    const auto hall = serve.get("/probe?target=Hall&module=reach");
    EXPECT_TRUE(has(hall.second, "probe_success 1\n"));
    EXPECT_TRUE(has(hall.second, "probe_icmp_duration_seconds{phase=\"rtt\"} "));
    const auto quiet = serve.get("/probe?target=2&module=reach");
    EXPECT_TRUE(has(quiet.second, "probe_success 0\n"));
    // The opening brace restricts the search to sample lines, so a HELP or TYPE line naming the
    // metric would not count. A silent device has no round-trip time, and 0 would read as a very
    // fast one.
    EXPECT_FALSE(has(quiet.second, "probe_icmp_duration_seconds{"));
    EXPECT_EQ(echo.calls.load(), 2);

    const auto own = serve.get("/metrics");
    // One success and one failure are the two probes of listed devices. Three of the refused
    // requests named the module reach as well; had they been counted, the failures would be 4.
    for (const char *line : {"mirvale_probes_total{module=\"reach\",result=\"success\"} 1\n",
                             "mirvale_probes_total{module=\"reach\",result=\"failure\"} 1\n",
                             "mirvale_list_devices 2\n", "mirvale_build_info{version=\""})
        EXPECT_TRUE(has(own.second, line)) << line << own.second;
    EXPECT_EQ(serve.stop().code, 0);
}

// Answers only once `together` requests are in flight at the same moment.
struct MeetingEcho : platform::EchoFacility {
    explicit MeetingEcho(int together) : together(together) {}
    bool echo(std::uint32_t, const platform::EchoSettings &) override {
        // Guards both counters, and wait_for() releases it while a request waits; without that the
        // next one could not enter and the meeting would never happen.
        std::unique_lock lock(mutex);
        ++waiting;
        most = std::max(most, waiting);
        met.notify_all();
        // The condition looks at `most`, which never falls, and not at `waiting`. With 16
        // expected, the 16th arrival wakes the others; the first to leave lowers `waiting` to 15,
        // and those waking after it would wait on if they tested that. After 20 s the echo gives
        // up and its probe fails.
        const bool all =
            met.wait_for(lock, std::chrono::seconds(20), [&] { return most >= together; });
        --waiting;
        return all;
    }
    const int together;
    std::mutex mutex;
    std::condition_variable met;
    // `waiting` is how many are inside now, `most` the highest that number has been.
    int waiting = 0, most = 0;
};

// All probes go to one device and still have to overlap: an echo takes no turns, unlike the
// sessions at the API port. A pool with fewer threads than the wave would leave the early ones
// waiting until they fail.
TEST_F(CliServe, EveryWaveOfProbesIsInFlightAtOnce) {
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    // The second wave comes while the first one's threads wait idle.
    for (const int size : {16, 64}) {
        // A new echo for each wave starts its counters at 0, while the server and its threads stay
        // the same.
        MeetingEcho echo(size);
        echotest::UseEcho use(&echo);
        std::vector<std::future<std::pair<int, std::string>>> wave;
        for (int i = 0; i < size; ++i)
            wave.push_back(std::async(std::launch::async, [&] {
                // The 30 s given here are longer than the 20 s an echo waits for the others, so
                // the probe's own time limit does not end the meeting early.
                return serve.get("/probe?target=1&module=reach",
                                 {{"X-Prometheus-Scrape-Timeout-Seconds", "30"}});
            }));
        for (auto &w : wave)
            EXPECT_TRUE(has(w.get().second, "probe_success 1\n"));
        // Read without the lock: every answer is in by now, so no echo is still running.
        EXPECT_EQ(echo.most, size);
    }
}

// Under a task limit a lookup's thread cannot start: that probe fails with the
// reason, the others and the server go on, and the next probe tries again.
TEST_F(CliServe, ANameLookupWithoutAThreadFailsOnlyItsProbe) {
    TableEcho echo;
    echo.answers[echotest::ip("192.0.2.1")] = true;
    // The address localhost resolves to would answer, so a failed probe of "Named" can only come
    // from the lookup.
    echo.answers[echotest::ip("127.0.0.1")] = true;
    echotest::UseEcho use(&echo);
    ListFolder folder(
        testcli::fleet({device("Hall", "192.0.2.1", "1"), device("Named", "localhost", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    // Only the start of a thread is made to fail below. A lookup thread still alive from earlier
    // could do the work without a start, so the test waits until there is none.
    ASSERT_TRUE(testwait::waitFor([] { return platform::lookups::threadsAlive() == 0; }, 20000));
    platform::lookups::failThreadStarts(true);
    // reach and info use the looked-up address in different ways, an echo and an API session, and
    // both have to survive the failure. "Hall" is listed by address and needs no lookup, so it has
    // to succeed in the meantime.
    const auto reach = serve.get("/probe?target=Named&module=reach");
    const auto info = serve.get("/probe?target=Named&module=info");
    const auto hall = serve.get("/probe?target=Hall&module=reach");
    // Switched back before the first check, and no ASSERT stands in between that could leave the
    // function with the failure still on.
    platform::lookups::failThreadStarts(false);
    EXPECT_EQ(reach.first, 200);
    EXPECT_TRUE(has(reach.second, "probe_success 0\n")) << reach.second;
    EXPECT_EQ(info.first, 200);
    EXPECT_TRUE(has(info.second, "probe_success 0\n")) << info.second;
    EXPECT_TRUE(has(hall.second, "probe_success 1\n")) << hall.second;
    // The same probe works once threads can start again, so the failed lookup was not remembered.
    EXPECT_TRUE(has(serve.get("/probe?target=Named&module=reach").second, "probe_success 1\n"));
    const auto &log = serve.stop();
    EXPECT_EQ(log.code, 0);
    EXPECT_TRUE(has(log.err, "no name lookup could start")) << log.err;
    EXPECT_TRUE(has(log.err, "cannot look the name up: cannot start a thread for the name lookup"))
        << log.err;
}

TEST_F(CliServe, TwoProbesOfOneDeviceTakeTurnsAtTheEndpoint) {
    // `open` is the number of conversations in progress and `most` its peak. Atomic because two
    // connections, if they came at once, would be served side by side.
    std::atomic<int> open{0}, most{0};
    Endpoint slow{[&](Peer &c) {
        most = std::max(most.load(), ++open);
        c.say("-> ");
        if (c.hearLine("status\r\n")) {
            // Keeps the first session open long enough for the second probe to arrive and connect,
            // if nothing made it wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            c.say(hdxStatus(true, true) + "-> ");
        }
        if (c.hearLine("callinfo all\r\n"))
            c.say(kNotInCall + "-> ");
        --open;
    }};
    routes = {{"192.0.2.1", slow.port}};
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    auto a =
        std::async(std::launch::async, [&] { return serve.get("/probe?target=1&module=health"); });
    auto b =
        std::async(std::launch::async, [&] { return serve.get("/probe?target=1&module=health"); });
    EXPECT_TRUE(has(a.get().second, "probe_success 1\n"));
    EXPECT_TRUE(has(b.get().second, "probe_success 1\n"));
    // Both probes succeed over a session of their own: the second waits for its turn and is
    // neither refused nor given the first one's result.
    EXPECT_EQ(slow.connections(), 2);
    EXPECT_EQ(most.load(), 1);
}

TEST_F(CliServe, BasicAuthenticationGuardsEveryPath) {
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    const QString config = folder.dir() + "/web.yml";
    {
        // The block closes the file, and so flushes it, before the server reads it.
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // htpasswd -nbBC 4 prom 's3cret pass'
        f.write("basic_auth_users:\n"
                "  prom: $2y$04$N4OIHs0vaAu6BLJ57Yny1OB1jRvuFa3.3iI3UKUhConUYw8OwwQJq\n"
                "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
    }
    ServeRun serve({"--file", folder.qpath(), "--web-config", config});
    ASSERT_TRUE(serve.listening());
    const std::string good = "Basic " + httplib::detail::base64_encode("prom:s3cret pass");
    // A known user with a wrong password; the next is an unknown user with the right one. Both
    // have to get the same 401 as a request without credentials.
    const std::string wrong = "Basic " + httplib::detail::base64_encode("prom:s3cret");
    const std::string stranger = "Basic " + httplib::detail::base64_encode("root:s3cret pass");
    // The landing page and the discovery list are included because they must not be readable
    // without a login either. The loop also sends a value that is not base64 and another scheme.
    for (const char *path : {"/", "/metrics", "/sd", "/probe?target=1&module=reach"}) {
        auto c = serve.client();
        auto none = c.Get(path);
        ASSERT_TRUE(none) << path;
        EXPECT_EQ(none->status, 401) << path;
        EXPECT_EQ(none->get_header_value("WWW-Authenticate"), "Basic");
        for (const std::string &bad :
             {wrong, stranger, std::string("Basic !!!"), std::string("Bearer x")})
            EXPECT_EQ(c.Get(path, {{"Authorization", bad}})->status, 401) << path << bad;
    }
    auto c = serve.client();
    for (int i = 0; i < 2; ++i) { // the second time from what it remembers
        auto ok = c.Get("/sd", {{"Authorization", good}});
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
        // The header comes from the same file, so this also shows that http_server_config is
        // applied to the answers.
        EXPECT_EQ(ok->get_header_value("X-Frame-Options"), "deny");
    }
}

TEST_F(CliServe, AWebConfigurationThatCannotBeUsedStopsTheStart) {
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    struct Case {
        const char *text; // null: no file at all
        const char *says;
    };
    // Most of these name certificate files that do not exist, yet the message has to be about the
    // key or value at fault: the content is judged before a file is opened. Only the case with
    // missing.pem gets as far as loading the certificate.
    const Case cases[] = {
        {nullptr, "cannot read"},
        {"tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n  client_auth: x\n",
         "unknown key \"tls_server_config.client_auth\""},
        {"basic_auth_user:\n  prom: x\n", "unknown key \"basic_auth_user\""},
        {"basic_auth_users:\n  prom: plain-text\n", "is no bcrypt hash"},
        {"tls_server_config:\n  cert_file: a.pem\n", "needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n  min_version: TLS9\n",
         "is no TLS version"},
        {"tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n  client_ca_file: ca.pem\n",
         "verifies no client certificate"},
        {"tls_server_config:\n  cert_file: missing.pem\n  key_file: missing.key\n",
         "cannot use the certificate"},
        {"basic_auth_users: [\n", "line "},
        {"http_server_config:\n  headers:\n    Set-Cookie: a\n", "\"Set-Cookie\" is not one"},
    };
    for (const Case &c : cases) {
        const QString path = folder.dir() + "/web.yml";
        // Keeps the case without a file independent of its place in the table: a file left by an
        // earlier case would be read instead.
        QFile::remove(path);
        if (c.text) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
        }
        // A faulty file has to end the program with code 3 and the reason. Going on without it
        // would serve everything with no login or encryption, and nobody would notice.
        ServeRun serve({"--file", folder.qpath(), "--web-config", path});
        const auto &r = serve.ended();
        EXPECT_FALSE(serve.listening()) << c.says;
        EXPECT_EQ(r.code, 3) << c.says;
        EXPECT_TRUE(has(r.err, c.says)) << c.says << ": " << r.err;
    }
}

// A raw connection to the exporter, for what no well-behaved client sends.
class Raw {
  public:
    // The result of the connect is not checked here; send() returns false when the socket is not
    // connected.
    explicit Raw(int port) {
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        m_socket.waitForConnected(5000);
    }
    // False when nothing could be written in time or the exporter has closed the connection.
    // Callers that expect to be cut off ignore it.
    bool send(const std::string &bytes) {
        m_socket.write(bytes.data(), qint64(bytes.size()));
        return m_socket.waitForBytesWritten(5000) &&
               m_socket.state() == QAbstractSocket::ConnectedState;
    }
    // Everything until the exporter closes (or `wait` passes).
    std::string rest(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        std::string all;
        const auto until = std::chrono::steady_clock::now() + wait;
        // No event loop runs here, so the socket learns of new data and of a close only inside the
        // waitFor functions. The short slices of 50 ms let the loop check the state and the
        // deadline often.
        while (std::chrono::steady_clock::now() < until) {
            m_socket.waitForReadyRead(50);
            const QByteArray got = m_socket.readAll();
            all.append(got.constData(), std::size_t(got.size()));
            // A close alone does not end the loop while bytes are still buffered, or the end of
            // the last answer could be lost.
            if (m_socket.state() != QAbstractSocket::ConnectedState && !m_socket.bytesAvailable())
                break;
        }
        return all;
    }
    // Reads through rest() because the state would not change without it; what arrives is thrown
    // away. It returns as soon as the exporter closes, not only after `wait`.
    bool closedWithin(std::chrono::milliseconds wait) {
        rest(wait);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

  private:
    QTcpSocket m_socket;
};

TEST_F(CliServe, SlowAndOversizedRequestsHurtNoOther) {
    TableEcho echo;
    echo.answers[echotest::ip("192.0.2.1")] = true;
    echotest::UseEcho use(&echo);
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    // A header time-out of 1 s and room for 6 connections are small enough for the test to run
    // into both bounds quickly.
    ServeRun serve({"--file", folder.qpath(), "--header-timeout", "1", "--max-connections", "6"});
    ASSERT_TRUE(serve.listening());

    // One connection never sends a byte, the other starts a request line with "G" and continues it
    // below. Both stay open while the next requests are made, so those have to be served beside
    // them.
    Raw silent(serve.port()), trickle(serve.port());
    ASSERT_TRUE(trickle.send("G"));
    // Headers beyond the bound: 431, and the connection closed.
    Raw big(serve.port());
    ASSERT_TRUE(big.send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));
    // 400 lines of 74 to 76 bytes are about 30 KB. No empty line follows, so the exporter has to
    // refuse while the headers are still coming, and may close before the last line; send()'s
    // result is therefore not checked.
    for (int i = 0; i < 400; ++i)
        big.send("X-Filler-" + std::to_string(i) + ": " + std::string(60, 'a') + "\r\n");
    const std::string answer = big.rest();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 200);
    // The rest of the oversized headers must not be taken for a second request and answered again.
    EXPECT_EQ(answer.find("HTTP/1.1 400"), std::string::npos);
    // A query string beyond its bound: 400.
    const auto longQuery = serve.get("/probe?module=reach&target=" + std::string(3000, '1'));
    EXPECT_EQ(longQuery.first, 400);
    EXPECT_TRUE(has(longQuery.second, "too long"));
    // Meanwhile a real scrape is answered at once.
    EXPECT_TRUE(has(serve.get("/probe?target=1&module=reach").second, "probe_success 1\n"));

    // A byte now and then does not keep the connection past the header time-out.
    for (const char c : std::string("ET /metrics")) {
        if (!trickle.send(std::string(1, c)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(trickle.closedWithin(std::chrono::seconds(5)));
    EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(10)));

    // Connections beyond the bound are told so and closed; the others stay served.
    std::vector<std::unique_ptr<Raw>> held;
    // Six unfinished requests fill all six places. The two earlier connections had to be closed
    // first, or they would take up places here.
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::make_unique<Raw>(serve.port()));
        held.back()->send("GET /metrics HTTP/1.1\r\nHost: x\r\n"); // no end: holds its place
    }
    // Time for the exporter to take in all six, but well under the header time-out of 1 s, which
    // would free their places again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This request is complete, so the 503 can only come from the bound on connections.
    Raw extra(serve.port());
    extra.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(extra.rest(std::chrono::seconds(5)).starts_with("HTTP/1.1 503 ")) << "bounded";
    // Destroying the sockets closes them; the pause lets the exporter notice and free the places
    // before the next request.
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(serve.get("/metrics").first, 200);
}

TEST_F(CliServe, AListEditedBetweenTwoScrapesIsServedWithoutARestart) {
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    EXPECT_TRUE(has(serve.get("/sd").second, "\"name\": \"Hall\""));

    folder.write(testcli::fleet({device("Hall", "192.0.2.1", "1"),
                                 device(w1251("Зал"), "192.0.2.2", "2", {}, "Group 500")}));
    // When the exporter picks up the edited file is not fixed, so the page is asked for up to 100
    // times, 100 ms apart, and the first match ends the wait.
    auto waitFor = [&](const std::string &path, const std::string &what) {
        for (int i = 0; i < 100; ++i) {
            if (has(serve.get(path).second, what))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    // The name is stored in Windows-1251 and has to arrive as UTF-8, as JSON requires, and the
    // family code "2" as its readable name.
    EXPECT_TRUE(waitFor("/sd", "{\"targets\": [\"192.0.2.2\"], \"labels\": {\"name\": \"Зал\", "
                               "\"family\": \"RealPresence Group\", \"model\": \"Group 500\", "
                               "\"number\": \"2\"}}"));
    EXPECT_EQ(serve.get("/probe?target=192.0.2.2&module=nothing").first, 400);

    // Two devices at one address: each is its number, which names it alone.
    folder.write(testcli::fleet({device("Hall", "192.0.2.1", "1"), device("A", "192.0.2.5", "1"),
                                 device("B", "192.0.2.5", "2")}));
    // The number is the place in the list: Hall is 1, A is 2 and B is 3. The shared address must
    // appear nowhere as a target, since it could mean either device; Hall's address is unique and
    // stays.
    EXPECT_TRUE(waitFor("/sd", "{\"targets\": [\"3\"], \"labels\": {\"name\": \"B\""));
    const std::string sd = serve.get("/sd").second;
    EXPECT_TRUE(has(sd, "{\"targets\": [\"192.0.2.1\"]"));
    EXPECT_TRUE(has(sd, "{\"targets\": [\"2\"], \"labels\": {\"name\": \"A\""));
    EXPECT_FALSE(has(sd, "\"192.0.2.5\"")) << sd;

    // A list that cannot be read: the last good one stays, and the error is counted.
    QFile::remove(folder.qpath());
    // A directory in place of the file: something exists at the path but cannot be read as a list.
    // The case of a path with nothing at it has its own test below.
    ASSERT_TRUE(QDir().mkdir(folder.qpath()));
    EXPECT_TRUE(waitFor("/metrics", "mirvale_list_reload_errors_total 1\n"));
    EXPECT_TRUE(has(serve.get("/sd").second, "\"name\": \"B\""));
    EXPECT_TRUE(has(serve.get("/metrics").second, "mirvale_list_devices 3\n"));
    const auto &r = serve.stop();
    EXPECT_TRUE(has(r.err, "cannot read the list; the last one read stays in use")) << r.err;
}

} // namespace

namespace {

// How many times `line` is in everything the endpoint heard.
int countHeard(const Endpoint &e, const std::string &line) {
    int n = 0;
    // Covers every session so far, so a line sent again over a new connection is counted too.
    // Callers include "\r\n" in the text, which pins the end of the line.
    for (int i = 0; i < e.connections(); ++i) {
        const std::string h = e.heard(i);
        for (auto at = h.find(line); at != std::string::npos; at = h.find(line, at + 1))
            ++n;
    }
    return n;
}

// Only the pauses count towards `ms`, not the time `done` takes, so with a slow condition the wait
// is longer. The condition is tried once more after the last pause.
bool waitUntil(const std::function<bool()> &done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace

// Endpoints lock their API port after a few failed logins, and anyone who can
// reach the exporter can set off a probe: a refused password is sent once,
// then nothing more until the list stores another one.
TEST_F(CliServe, ARefusedPasswordIsNotSentAgain) {
    // Asks again after every password line: the password is refused.
    Endpoint guarded{[](Peer &c) {
        c.say(kHdxOptions + "Polycom Command Shell\r\r\nPassword: ");
        // Up to three lines are taken, so a password sent again in the same session would be heard
        // and counted. The loop ends early when the other side leaves.
        for (int i = 0; i < 3 && c.hearLine("\r\n"); ++i)
            c.say("\r\r\nPassword: ");
    }};
    // Asks for a password although none is stored for this device, and waits up to 2 s for a line.
    Endpoint open{[](Peer &c) {
        c.say(kHdxOptions + "Polycom Command Shell\r\r\nPassword: ");
        c.hearLine("\r\n", 2000);
    }};
    routes = {{"192.0.2.1", guarded.port}, {"192.0.2.2", open.port}};
    TableEcho echo;
    echo.answers[echotest::ip("192.0.2.1")] = true;
    echotest::UseEcho use(&echo);
    ListFolder folder(testcli::fleet(
        {device("Hall", "192.0.2.1", "1", stored("wrong1")), device("Nopass", "192.0.2.2", "1")}));
    ServeRun serve({"--file", folder.qpath(), "--timeout", "5"});
    ASSERT_TRUE(serve.listening());
    const char *modules[] = {"health", "info", "call"};
    // Three modules at once, twice over, make six probes but one login. Even those already waiting
    // when the refusal comes have to give up without connecting.
    for (int scrape = 0; scrape < 2; ++scrape) {
        std::vector<std::future<std::pair<int, std::string>>> all;
        for (const char *m : modules)
            all.push_back(std::async(std::launch::async, [&serve, m] {
                return serve.get(std::string("/probe?target=Hall&module=") + m);
            }));
        for (auto &a : all) {
            const auto got = a.get();
            EXPECT_EQ(got.first, 200);
            EXPECT_TRUE(has(got.second, "probe_success 0\n")) << got.second;
        }
    }
    EXPECT_EQ(countHeard(guarded, "wrong1\r\n"), 1);
    EXPECT_EQ(guarded.connections(), 1) << "nothing more is sent, not even a connection";
    // The echo is no login: it goes on.
    EXPECT_TRUE(has(serve.get("/probe?target=Hall&module=reach").second, "probe_success 1\n"));
    // No password stored: none was sent, so nothing is held back.
    serve.get("/probe?target=Nopass&module=health");
    // A second probe has to open a second connection: without a sent password there is no failed
    // login, and so no reason to hold back.
    serve.get("/probe?target=Nopass&module=health");
    EXPECT_EQ(open.connections(), 2);
    // One is Hall; the device without a stored password is not counted.
    EXPECT_TRUE(has(serve.get("/metrics").second, "mirvale_devices_held_back 1\n"));

    // Another stored password: tried once, refused, held back again.
    folder.write(testcli::fleet(
        {device("Hall", "192.0.2.1", "1", stored("wrong2")), device("Nopass", "192.0.2.2", "1")}));
    // The probes must wait for the new list to be in use. Sent earlier, they would still be held
    // back for the old password and the new one would not be tried.
    ASSERT_TRUE(waitUntil([&] {
        return has(serve.get("/metrics").second, "mirvale_devices_held_back 0\n");
    })) << "the changed list lets it be tried again";
    for (int scrape = 0; scrape < 2; ++scrape)
        for (const char *m : modules)
            serve.get(std::string("/probe?target=Hall&module=") + m);
    // Still one: the password replaced in the list is not used again after the reload.
    EXPECT_EQ(countHeard(guarded, "wrong1\r\n"), 1);
    EXPECT_EQ(countHeard(guarded, "wrong2\r\n"), 1);
    EXPECT_TRUE(has(serve.get("/metrics").second, "mirvale_devices_held_back 1\n"));
    const auto &r = serve.stop();
    // Said once per refusal, at the level that is read.
    const std::string held = "msg=\"the stored password was refused; nothing more is sent to "
                             "the device until its stored password changes in the list or "
                             "SIGHUP\"";
    int said = 0;
    for (const std::string &l : testcli::lines(r.err))
        if (has(l, held)) {
            EXPECT_TRUE(has(l, "level=warn ") && has(l, "target=\"Hall (192.0.2.1)\"")) << l;
            ++said;
        }
    // Twelve API probes of Hall ran, but there were two refusals, one per stored password, and
    // each is logged once.
    EXPECT_EQ(said, 2) << r.err;
    // The common start of both passwords, so neither may show up in the log.
    EXPECT_FALSE(has(r.err, "wrong"));
}

// The scrape's header cannot lengthen a probe beyond --timeout, and a probe
// whose client has gone ends.
TEST_F(CliServe, TheClientCannotHoldASessionPastTheTimeout) {
    // Guards heldMs, which the endpoint's threads append to as each session ends.
    std::mutex lock;
    std::vector<qint64> heldMs;
    Endpoint silent{[&](Peer &c) {
        QElapsedTimer t;
        t.start();
        // Never answers, only measures how long the exporter keeps the session. The 60 s are
        // longer than either --timeout below, so the exporter is the one that ends it.
        c.hearClose(60000);
        const std::lock_guard<std::mutex> hold(lock);
        heldMs.push_back(t.elapsed());
    }};
    routes = {{"192.0.2.1", silent.port}};
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    {
        ServeRun serve({"--file", folder.qpath(), "--timeout", "2"});
        ASSERT_TRUE(serve.listening());
        QElapsedTimer took;
        took.start();
        auto c = serve.client();
        // Longer than the probe may last, so the client does not give up first and the measured
        // time is the exporter's.
        c.set_read_timeout(15, 0);
        const auto got = c.Get("/probe?target=1&module=health",
                               {{"X-Prometheus-Scrape-Timeout-Seconds", "3600"}});
        // The time-out of 2 s plus some slack. Had the header's 3600 s been followed, the client
        // would have run into its own limit of 15 s.
        EXPECT_LT(took.elapsed(), 3500);
        RecordProperty("probe_with_3600_header_ms", int(took.elapsed()));
        ASSERT_TRUE(got);
        EXPECT_TRUE(has(got->body, "probe_success 0\n")) << got->body;
    }
    // Now with 30 s, so a session that ends within 2 s can only have ended because its client
    // left.
    ServeRun serve({"--file", folder.qpath(), "--timeout", "30"});
    ASSERT_TRUE(serve.listening());
    {
        Raw gone(serve.port());
        ASSERT_TRUE(gone.send("GET /probe?target=1&module=health HTTP/1.1\r\nHost: x\r\n"
                              "X-Prometheus-Scrape-Timeout-Seconds: 3600\r\n\r\n"));
        // The first connection belongs to the server above. Waiting for the second makes sure the
        // session is open before the client goes; the block's end then closes the client's socket.
        ASSERT_TRUE(waitUntil([&] { return silent.connections() == 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The 20 s are shorter than the 30 s time-out, so a session that merely runs out fails here.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::lock_guard<std::mutex> hold(lock);
            return heldMs.size() == 2;
        },
        20000));
    const std::lock_guard<std::mutex> hold(lock);
    // Includes the 300 ms the client stayed on after the session opened.
    EXPECT_LT(heldMs[1], 2000) << "the session outlived its client";
    RecordProperty("session_after_client_gone_ms", int(heldMs[1]));
}

// With no list to serve, Prometheus must see an error, not an empty fleet
// (it would drop every target, and their alerts would resolve).
TEST_F(CliServe, AMissingListIsAnErrorNotAnEmptyFleet) {
    TableEcho echo;
    echo.answers[echotest::ip("192.0.2.1")] = true;
    echotest::UseEcho use(&echo);
    // Created without a text, so there is no list at its path yet. The server has to start all the
    // same and pick the file up later.
    ListFolder folder;
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    // 503 and not the 400 of an unknown device: without a list the exporter cannot tell whether
    // the device exists.
    EXPECT_EQ(serve.get("/probe?target=1&module=reach").first, 503);
    EXPECT_EQ(serve.get("/sd").first, 503);
    EXPECT_TRUE(has(serve.get("/metrics").second, "mirvale_list_devices 0\n"));

    folder.write(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    // The status changes once the new file has been read, without a restart.
    ASSERT_TRUE(waitUntil([&] { return serve.get("/sd").first == 200; }));
    EXPECT_TRUE(has(serve.get("/sd").second, "\"name\": \"Hall\""));
    EXPECT_TRUE(has(serve.get("/probe?target=1&module=reach").second, "probe_success 1\n"));

    // Deleted while served: the last good list stays, and it is an error.
    ASSERT_TRUE(QFile::remove(folder.qpath()));
    ASSERT_TRUE(waitUntil(
        [&] { return has(serve.get("/metrics").second, "mirvale_list_reload_errors_total 1\n"); }));
    EXPECT_TRUE(has(serve.get("/sd").second, "\"name\": \"Hall\""));
    EXPECT_TRUE(has(serve.get("/probe?target=1&module=reach").second, "probe_success 1\n"));
    const auto &r = serve.stop();
    const auto lines = testcli::lines(r.err);
    // Two are expected: one at the start and one after the deletion. The many requests in between
    // must not repeat the message.
    int missing = 0;
    for (const std::string &l : lines)
        if (has(l, "no list at")) {
            EXPECT_TRUE(has(l, "level=error")) << l;
            ++missing;
        }
    EXPECT_EQ(missing, 2) << r.err;
    EXPECT_FALSE(has(r.err, "devices=0")) << r.err;
}

TEST_F(CliServe, AnswersAndTheLogShowNoRawControlBytes) {
    ListFolder folder(testcli::fleet({device("Hall", "192.0.2.1", "1")}));
    ServeRun serve({"--file", folder.qpath()});
    ASSERT_TRUE(serve.listening());
    // Control bytes are shown in caret notation, the code plus 64 as a letter: 0x1b becomes "^[",
    // 0 becomes "^@", 13 "^M", 10 "^J" and 7 "^G". In the first case the "[" after "^[" is the
    // request's own %5b.
    const std::pair<const char *, const char *> cases[] = {
        {"/probe?target=%1b%5b31mRED&module=reach", "no device '^[[31mRED'"},
        {"/probe?target=a%00b&module=reach", "no device 'a^@b'"},
        {"/probe?target=a%0d%0ab&module=reach", "no device 'a^M^Jb'"},
        {"/probe?target=1&module=x%1b%07", "module 'x^[^G' is unknown"},
    };
    for (const auto &[query, says] : cases) {
        const auto got = serve.get(query);
        EXPECT_EQ(got.first, 400) << query;
        EXPECT_TRUE(has(got.second, says)) << query << ": " << got.second;
        // Without this a terminal showing the answer would obey the escape sequence. The search is
        // for a char, so the zero byte is looked for like the others and does not end a string.
        for (const char raw : {'\x1b', '\0', '\r', '\x07'})
            EXPECT_EQ(got.second.find(raw), std::string::npos) << query;
    }
    serve.stop();
    // An IPv6 address is written as a URL would have it.
    ServeRun six({"--file", folder.qpath(), "--listen", "[::1]:0"});
    // Not every machine has an IPv6 loopback, so a failed start skips the rest instead of failing
    // the test.
    if (!six.listening())
        GTEST_SKIP() << "no IPv6 loopback here: " << six.ended().err;
    const auto &r = six.stop();
    EXPECT_TRUE(has(r.err, "msg=listening address=[::1]:")) << r.err;
}
