// mirvalectl serve scraped by a real Prometheus (Debian's), both as processes
// in a network namespace of the test's own: targets found through /sd,
// probed through /probe, answers read back through Prometheus's query API,
// and an alert rule evaluated by Prometheus itself.
#include "console/KnownHosts.h"
#include "platform/Text.h"
#include "registry/CodecFile.h"
#include "support/ApiEndpoint.h"
#include "support/FamilyRooms.h"
#include "support/Netns.h"
#include "support/Spawned.h"
#include "support/Sshd.h"
#include "support/TelnetFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

using spawned::Process;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using testendpoint::serve;
using namespace replies;

namespace {

// A private namespace: the ports are ours.
constexpr int kServePort = 10473;
constexpr int kPrometheusPort = 9090;

const std::string kSilent = "10.9.0.5";

std::string prometheusConfig(const std::string &rules) {
    std::string config = "global:\n"
                         "  scrape_interval: 1s\n"
                         "  scrape_timeout: 1s\n"
                         "  evaluation_interval: 1s\n"
                         "rule_files: ['" +
                         rules + "']\n" + "scrape_configs:\n";
    const std::string exporter = "127.0.0.1:" + std::to_string(kServePort);
    // health talks to the rooms (a command, the pause, another): a deadline
    // with room for that.
    for (const auto &[module, interval] : {std::pair{"reach", "1s"}, std::pair{"health", "2s"}})
        config += std::string("  - job_name: mirvale_") + module + "\n" +
                  "    scrape_interval: " + interval + "\n" + "    scrape_timeout: " + interval +
                  "\n" + "    metrics_path: /probe\n" + "    params: {module: [" + module + "]}\n" +
                  "    http_sd_configs: [{url: 'http://" + exporter +
                  "/sd', refresh_interval: 1s}]\n" +
                  "    relabel_configs:\n"
                  "      - {source_labels: [__address__], target_label: __param_target}\n"
                  "      - {source_labels: [__param_target], target_label: instance}\n"
                  "      - {target_label: __address__, replacement: '" +
                  exporter + "'}\n";
    return config + "  - job_name: mirvale_exporter\n" + "    static_configs: [{targets: ['" +
           exporter + "']}]\n";
}

// The rules that ship with the package, each alert firing at once instead of
// after its minutes.
std::string shippedRulesAtOnce() {
    const std::string rules = spawned::readFile(MIRVALE_PROMETHEUS_DIR "/mirvale.rules.yml");
    return std::regex_replace(rules, std::regex(R"((\n +for: )\S+)"), "$010s");
}

// The `data` of a query API answer; null when there is none.
QJsonValue apiData(const std::string &target) {
    const spawned::Reply r = spawned::get(kPrometheusPort, target);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    return r.status == 200 && o.value("status") == "success" ? o.value("data") : QJsonValue();
}

// An instant query's series, each as its labels plus "value".
std::vector<std::map<std::string, std::string>> query(const std::string &expression) {
    std::vector<std::map<std::string, std::string>> series;
    const QJsonArray result = apiData("/api/v1/query?query=" + spawned::urlEncoded(expression))
                                  .toObject()["result"]
                                  .toArray();
    for (const QJsonValue &s : result) {
        std::map<std::string, std::string> labels;
        const QJsonObject metric = s.toObject()["metric"].toObject();
        for (auto it = metric.begin(); it != metric.end(); ++it)
            labels[it.key().toStdString()] = it.value().toString().toStdString();
        labels["value"] = s.toObject()["value"].toArray().at(1).toString().toStdString();
        series.push_back(std::move(labels));
    }
    return series;
}

// Each firing alert as "NAME job instance [service]: summary".
std::set<std::string> firing() {
    std::set<std::string> alerts;
    for (const QJsonValue &a : apiData("/api/v1/alerts").toObject()["alerts"].toArray()) {
        const QJsonObject o = a.toObject();
        const QJsonObject labels = o["labels"].toObject();
        std::string line;
        for (const char *label : {"alertname", "job", "instance", "service"})
            if (labels.contains(label))
                line += (line.empty() ? "" : " ") + labels[label].toString().toStdString();
        if (o["state"] == "firing")
            alerts.insert(line + ": " +
                          o["annotations"].toObject()["summary"].toString().toStdString());
    }
    return alerts;
}

// Polls `done` until it holds, `within` passes or `alive` no longer holds.
template <class Done, class Alive>
bool waitFor(Done done, Alive alive, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until || !alive())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

struct Seen {
    std::vector<std::map<std::string, std::string>> success, up, registered, inCall, sites;
    std::set<std::string> alerts;
    std::string failed, serveLog, prometheusLog, sshdLog, sshHeard;
    int serveExit = -2;
};

} // namespace

TEST(ServePrometheus, ScrapedThroughServiceDiscoveryWithAlertForTheSilentRoom) {
    // The settings file whose table reads back the SSH room's password.
    testcli::SettingsFolder settings(0x21, 3);
    settings.writeTable();
    const std::string prometheus = QStandardPaths::findExecutable("prometheus").toStdString();
    if (prometheus.empty())
        GTEST_SKIP() << "prometheus is not installed (tools/deps installs Debian's package)";
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    const std::string hall = platform::w1251("Зал: Север");
    const std::vector<std::string> list{
        "Board",    "127.0.0.10", "0", "VSX 7000",  "",
        "", // answers, a Telnet greeting
        hall,       "127.0.0.11", "1", "HDX 7000",  "",
        "", // registered, in a call
        "Lobby",    "127.0.0.12", "2", "Group 500", "",
        "", // SIP only, API port
        "Basement", kSilent,      "1", "HDX 8000",  "",
        "", // never answers
        "Spare",    "",           "1", "",          "",
        "", // no address: not a target
        "Annex",    "127.0.0.13", "2", "Group 700", settings.stored(sshd::kPassword),
        "ssh",
    };
    std::ofstream(path("codec.dat"), std::ios::binary) << codecfile::serialize(list);
    std::ofstream(path("prometheus.yml")) << prometheusConfig(path("rules.yml"));
    std::ofstream(path("rules.yml")) << shippedRulesAtOnce();

    Seen seen;
    const std::string why = netns::inOwnNetns([&] {
        if (!netns::silentRange()) {
            seen.failed = "could not make 10.9.0.0/16 silent";
            return;
        }
        testendpoint::FamilyRooms rooms;
        // The room reached over SSH, its host key known.
        sshd::Variant annex;
        annex.address = "127.0.0.13";
        sshd::Server ssh(annex);
        if (const std::string started = ssh.start(); !started.empty()) {
            seen.failed = started;
            return;
        }
        sshd::know(ssh);

        Process exporter(
            {MIRVALECTL_BIN, "serve", "--listen", "127.0.0.1:" + std::to_string(kServePort),
             "--file", path("codec.dat")},
            path("serve.log"),
            {"XDG_CONFIG_HOME=" + qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()});
        Process server({prometheus, "--config.file=" + path("prometheus.yml"),
                        "--storage.tsdb.path=" + path("data"),
                        "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
                       path("prometheus.log"));
        const auto finish = [&](std::string failure) {
            seen.failed = std::move(failure);
            seen.serveExit = exporter.stop();
            server.stop();
            seen.serveLog = exporter.log();
            seen.prometheusLog = server.log();
            seen.sshdLog = ssh.log();
            seen.sshHeard = ssh.heard();
        };
        const auto alive = [&] { return exporter.running() && server.running(); };
        if (!spawned::listening(kServePort) || !spawned::listening(kPrometheusPort))
            return finish("the exporter or Prometheus did not start");

        // Every target of both jobs scraped at least once.
        const auto bothJobs = [&] {
            seen.success = query("probe_success");
            return seen.success.size() == 10;
        };
        if (!waitFor(bothJobs, alive, std::chrono::seconds(40)))
            return finish("Prometheus did not get probe_success for 5 targets of 2 jobs");
        const auto alerted = [&] { return firing().size() >= 3; };
        if (!waitFor(alerted, alive, std::chrono::seconds(20)))
            return finish("fewer than three alerts fired");
        // Two more evaluations over every target's answers: nothing more fires.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        seen.alerts = firing();
        seen.success = query("probe_success");
        seen.up = query("up");
        seen.registered = query("mirvale_registered");
        seen.inCall = query("mirvale_in_call");
        seen.sites = query("mirvale_call_sites");
        finish("");
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(seen.failed, "") << "mirvalectl serve said:\n"
                               << seen.serveLog << "\nPrometheus said:\n"
                               << seen.prometheusLog;
    EXPECT_EQ(seen.serveExit, 0) << seen.serveLog;

    // Each room's answer with the labels /sd gave it, in both jobs. The
    // ViewStation tells neither its services nor its calls: as check-health
    // says UNKNOWN, its health is no success.
    struct Room {
        std::string instance, name, family, model, number, reach, health;
    };
    const std::vector<Room> rooms{
        {"127.0.0.10", "Board", "ViewStation", "VSX 7000", "1", "1", "0"},
        {"127.0.0.11", "Зал: Север", "HDX", "HDX 7000", "2", "1", "1"},
        {"127.0.0.12", "Lobby", "RealPresence Group", "Group 500", "3", "1", "1"},
        {kSilent, "Basement", "HDX", "HDX 8000", "4", "0", "0"},
        {"127.0.0.13", "Annex", "RealPresence Group", "Group 700", "6", "1", "1"},
    };
    std::set<std::pair<std::string, std::string>> found;
    for (const auto &s : seen.success) {
        found.insert({s.at("job"), s.at("instance")});
        const auto room = std::find_if(rooms.begin(), rooms.end(), [&](const Room &r) {
            return r.instance == s.at("instance");
        });
        ASSERT_NE(room, rooms.end()) << s.at("instance");
        const std::string &success = s.at("job") == "mirvale_health" ? room->health : room->reach;
        const std::map<std::string, std::string> expected{
            {"__name__", "probe_success"}, {"job", s.at("job")},     {"instance", room->instance},
            {"name", room->name},          {"family", room->family}, {"model", room->model},
            {"number", room->number},      {"value", success}};
        EXPECT_EQ(s, expected);
    }
    std::set<std::pair<std::string, std::string>> all;
    for (const char *job : {"mirvale_reach", "mirvale_health"})
        for (const Room &r : rooms)
            all.insert({job, r.instance});
    EXPECT_EQ(found, all);

    // Every scrape, the exporter's own /metrics too, read without a fault.
    std::set<std::string> up;
    for (const auto &s : seen.up)
        up.insert(s.at("job") + " " + s.at("instance") + " = " + s.at("value"));
    std::set<std::string> allUp{"mirvale_exporter 127.0.0.1:" + std::to_string(kServePort) +
                                " = 1"};
    for (const auto &[job, instance] : all)
        allUp.insert(job + " " + instance + " = 1");
    EXPECT_EQ(up, allUp);

    // The shipped rules over those answers: the silent room unreachable, the
    // HDX's SIP registration lost, the ViewStation's health unreadable,
    // nothing else (the silent room's failed health is its unreachability,
    // not a Telnet fault).
    EXPECT_EQ(seen.alerts,
              (std::set<std::string>{"MirvaleEndpointUnreachable mirvale_reach " + kSilent +
                                         ": Basement does not answer",
                                     "MirvaleEndpointUnreadable mirvale_health 127.0.0.10: Board "
                                     "cannot be read over Telnet or SSH",
                                     "MirvaleRegistrationLost mirvale_health 127.0.0.11 sip: Зал: "
                                     "Север is not registered (sip)"}));

    // What health read from each room that reports it.
    // (A ViewStation tells neither: what it would show is left open.)
    const auto values = [](const std::vector<std::map<std::string, std::string>> &series,
                           const char *extra) {
        std::set<std::string> v;
        for (const auto &s : series)
            if (s.at("instance") == "127.0.0.11" || s.at("instance") == "127.0.0.12" ||
                s.at("instance") == "127.0.0.13")
                v.insert(s.at("instance") + (s.count(extra) ? " " + s.at(extra) : "") + " = " +
                         s.at("value"));
        return v;
    };
    EXPECT_EQ(values(seen.registered, "service"),
              (std::set<std::string>{"127.0.0.11 gatekeeper = 1", "127.0.0.11 sip = 0",
                                     "127.0.0.12 sip = 1", "127.0.0.13 sip = 1"}));
    EXPECT_EQ(values(seen.inCall, ""),
              (std::set<std::string>{"127.0.0.11 = 1", "127.0.0.12 = 0", "127.0.0.13 = 1"}));
    EXPECT_EQ(values(seen.sites, ""),
              (std::set<std::string>{"127.0.0.11 = 2", "127.0.0.12 = 0", "127.0.0.13 = 1"}));

    // The SSH room heard only the health commands, once a scrape, and every
    // login went through with its password, which sshd never logged.
    EXPECT_EQ(seen.sshdLog.find("Failed password"), std::string::npos) << seen.sshdLog;
    EXPECT_NE(seen.sshdLog.find("Accepted password for admin"), std::string::npos);
    EXPECT_EQ(seen.sshdLog.find(sshd::kPassword), std::string::npos);
    EXPECT_EQ(seen.serveLog.find(sshd::kPassword), std::string::npos);
    // (The last scrape may have been cut by the exporter's stop.)
    EXPECT_TRUE(
        std::regex_match(seen.sshHeard, std::regex("(status\r\ncallinfo all\r\n)+(status\r\n)?")))
        << seen.sshHeard;
}
