#include "exporter/Exporter.h"

#include "exporter/Exposition.h"
#include "exporter/Prober.h"
#include "platform/Text.h"
#include "reach/Probe.h"
#include "registry/ListFolder.h"
#include "registry/ListRead.h"
#include "session/Targets.h"

#include <QStringList>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace exporter {

std::function<void(int port)> &onListening() {
    static std::function<void(int)> hook;
    return hook;
}

namespace {

// Prometheus sends its scrape time-out; the probe ends this much before it,
// so the answer still arrives in time (as the blackbox exporter does).
constexpr double kScrapeMarginS = 0.5;
constexpr std::size_t kMostQuery = 2048;

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &l : lines)
        all += (all.empty() ? "" : "; ") + l;
    return all;
}

std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[80];
    const int ms =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

// logfmt, as exporters log: one line per event, values quoted where needed.
std::string logValue(const std::string &utf8) {
    const std::string v = platform::visible(utf8);
    if (!v.empty() && v.find_first_of(" \"=") == std::string::npos)
        return v;
    std::string q = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

class Log {
  public:
    explicit Log(LogSink sink) : m_sink(std::move(sink)) {}
    void line(const char *level, const std::string &msg,
              std::initializer_list<std::pair<const char *, std::string>> fields = {}) {
        std::string text = "ts=" + timestamp() + " level=" + level + " msg=" + logValue(msg);
        for (const auto &[k, v] : fields)
            text += std::string(" ") + k + "=" + logValue(v);
        text += '\n';
        std::lock_guard lock(m_mutex);
        m_sink(text);
    }

  private:
    LogSink m_sink;
    std::mutex m_mutex;
};

// What the folder shows of the list: a change means it was written.
struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const std::string &utf8Path) {
    Stamp s;
    std::error_code e;
    const std::filesystem::path p = std::filesystem::u8path(utf8Path);
    s.exists = std::filesystem::exists(p, e);
    if (!s.exists)
        return s;
    s.size = std::filesystem::file_size(p, e);
    s.written = std::filesystem::last_write_time(p, e);
    return s;
}

class Exporter {
  public:
    Exporter(std::string listPath, LogSink sink, int timeoutMs, int maxSessions)
        : m_listPath(std::move(listPath)), m_log(std::move(sink)), m_timeoutMs(timeoutMs),
          m_prober(maxSessions) {}

    Log &log() { return m_log; }

    // Reads the list when its file (or its rescue copy) changed, the first
    // time, or when told to; a list that cannot be read leaves the last good
    // one in place. A missing file is no empty fleet here: Prometheus would
    // drop every target, and their alerts would resolve instead of firing.
    bool reload(bool first, bool told = false) {
        const std::string &path = m_listPath;
        const std::string rescue = listfolder::rescuePathFor(path);
        const std::pair<Stamp, Stamp> now{stampOf(path), stampOf(rescue)};
        if (!first && !told && now == m_stamp)
            return true;
        m_stamp = now;
        listread::Read read = listread::readAtStart(path);
        const bool never = !list();
        if (!first)
            ++m_reloads;
        if (read.missing) {
            if (!first)
                ++m_reloadErrors;
            m_log.line("error",
                       never ? "no list at the path; /probe and /sd answer 503 until there is one"
                             : "no list at the path; the last one read stays in use",
                       {{"file", path}});
            return false;
        }
        if (!read.list) {
            ++m_reloadErrors;
            m_log.line("error", "cannot read the list; the last one read stays in use",
                       {{"file", path}, {"reason", read.error}});
            return false;
        }
        if (!read.warnings.empty()) {
            std::string all;
            for (const std::string &w : read.warnings)
                all += (all.empty() ? "warning: " : "; warning: ") + w;
            m_log.line("warn", all, {{"file", path}});
        }
        auto devices = std::make_shared<const DeviceStrings>(std::move(*read.list));
        m_log.line("info", never ? "list read" : "list read again",
                   {{"file", path}, {"devices", std::to_string(devices->devices())}});
        // A hold lasts while the device stores the password it refused.
        std::map<std::string, std::set<std::string>> stored;
        for (int k = 1; k <= devices->devices(); ++k)
            stored[devices->field(k, Address)].insert(devices->field(k, Password));
        m_prober.release([&](const std::string &address, const std::string &password) {
            const auto it = stored.find(address);
            return it != stored.end() && it->second.count(password) > 0;
        });
        std::lock_guard lock(m_listMutex);
        m_list = std::move(devices);
        return true;
    }

    // SIGHUP: every held-back device may be tried again, and the list is read.
    void hangup() {
        m_prober.release(nullptr);
        reload(false, true);
    }

    HttpResponse handle(const HttpRequest &r) {
        if (r.target.size() > kMostQuery)
            return text(400, "The request's path and query string are too long (at most " +
                                 std::to_string(kMostQuery) + " bytes).\n");
        if (r.path == "/")
            return page();
        if (r.path == "/metrics")
            return own();
        if (r.path == "/sd")
            return discovery();
        if (r.path == "/probe")
            return probe(r);
        return text(404, "Not found. See / for what is served here.\n");
    }

    void stop() { m_stopping = true; }
    // The probes still running end now (within a poll's time).
    void cut() { m_cut = true; }
    int probesRunning() const { return m_running.load(); }

  private:
    static HttpResponse text(int status, std::string body) {
        HttpResponse a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }

    std::shared_ptr<const DeviceStrings> list() {
        std::lock_guard lock(m_listMutex);
        return m_list;
    }

    HttpResponse page() {
        HttpResponse a;
        a.contentType = "text/html; charset=utf-8";
        a.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Mirvale "
                 "exporter</title></head>\n<body>\n<h1>Mirvale exporter</h1>\n"
                 "<p>The fleet of video-conferencing endpoints in " +
                 htmlEscape(m_listPath) +
                 ", for Prometheus.</p>\n<ul>\n"
                 "<li><a href=\"metrics\">metrics</a>: the exporter's own</li>\n"
                 "<li><a href=\"sd\">sd</a>: the list as targets for http_sd_configs</li>\n"
                 "<li>probe?target=DEVICE&amp;module=MODULE, modules: "
                 "<a href=\"probe?target=1&amp;module=reach\">reach</a>, info, health, "
                 "call</li>\n</ul>\n</body></html>\n";
        return a;
    }

    static std::string htmlEscape(const std::string &utf8) {
        std::string out;
        for (char c : utf8) {
            switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    HttpResponse own() {
        expo::Writer w;
        w.gauge("mirvale_build_info", "The exporter's version; always 1.", 1,
                {{"version", MIRVALE_VERSION}});
        w.family("mirvale_probes_total", "counter", "Probes answered, by module and result.");
        for (Module m : kModules)
            for (int ok = 1; ok >= 0; --ok)
                w.sample("mirvale_probes_total",
                         {{"module", moduleName(m)}, {"result", ok ? "success" : "failure"}},
                         double(m_probes[std::size_t(m)][std::size_t(ok)].load()));
        w.gauge("mirvale_telnet_sessions_in_flight", "Telnet sessions with endpoints open now.",
                m_prober.sessionsInFlight(Connection::Telnet));
        w.gauge("mirvale_ssh_sessions_in_flight",
                "SSH sessions with endpoints open now (old algorithms included).",
                m_prober.sessionsInFlight(Connection::Ssh));
        w.gauge("mirvale_devices_held_back",
                "Devices that refused their stored password, sent nothing more (but the echo) "
                "until it changes in the list or SIGHUP.",
                m_prober.heldBack());
        const auto l = list();
        w.gauge("mirvale_list_devices", "Devices in the list in use.", l ? l->devices() : 0);
        w.family("mirvale_list_reloads_total", "counter",
                 "Times the list was read again after its file changed.");
        w.sample("mirvale_list_reloads_total", double(m_reloads.load()));
        w.family("mirvale_list_reload_errors_total", "counter",
                 "Times the changed list could not be read (the last one read stayed in use).");
        w.sample("mirvale_list_reload_errors_total", double(m_reloadErrors.load()));
        HttpResponse a;
        a.contentType = expo::kContentType;
        a.body = w.text();
        return a;
    }

    HttpResponse discovery() {
        const auto l = list();
        if (!l)
            return text(503, "No list has been read yet.\n");
        // The target must name its device when probed: the address where it
        // is the only one with it, else the device's number.
        std::map<std::string, int> sharing;
        for (int k = 1; l && k <= l->devices(); ++k)
            ++sharing[l->field(k, Address)];
        std::string json = "[";
        bool first = true;
        for (int k = 1; l && k <= l->devices(); ++k) {
            const std::string &address = l->field(k, Address);
            if (address.empty())
                continue;
            const std::string target =
                sharing[address] == 1 ? platform::toUtf8(address) : std::to_string(k);
            json += first ? "\n" : ",\n";
            first = false;
            json +=
                "  {\"targets\": [" + platform::jsonString(target) + "], \"labels\": {" +
                "\"name\": " + platform::jsonString(platform::toUtf8(l->field(k, Name))) +
                ", \"family\": " + platform::jsonString(familyName(l->field(k, ModelCode))) +
                ", \"model\": " + platform::jsonString(platform::toUtf8(l->field(k, ModelText))) +
                ", \"number\": \"" + std::to_string(k) + "\"}}";
        }
        json += first ? "]\n" : "\n]\n";
        HttpResponse a;
        a.contentType = "application/json";
        a.body = std::move(json);
        return a;
    }

    // The probe's deadline: the scrape's time-out less the margin, never
    // beyond --timeout (a client that has gone would hold a session as long
    // as it asked for).
    Clock::time_point deadline(const HttpRequest &r) const {
        double seconds = m_timeoutMs / 1000.0;
        const auto it = r.headers.find("x-prometheus-scrape-timeout-seconds");
        if (it != r.headers.end()) {
            double v = 0;
            const char *b = it->second.data(), *e = b + it->second.size();
            const auto [end, ec] = std::from_chars(b, e, v);
            if (ec == std::errc() && end == e && std::isfinite(v) && v > 0)
                seconds = std::min(std::max(v - kScrapeMarginS, 0.1), seconds);
        }
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    HttpResponse probe(const HttpRequest &r) {
        if (m_stopping)
            return text(503, "The exporter is stopping.\n");
        const auto moduleIt = r.params.find("module");
        const auto targetIt = r.params.find("target");
        if (targetIt == r.params.end() || targetIt->second.empty())
            return text(400, "target is missing: /probe?target=DEVICE&module=MODULE, DEVICE a "
                             "number, name or address of the list.\n");
        const std::string moduleText = moduleIt == r.params.end() ? "" : moduleIt->second;
        const auto module = moduleNamed(moduleText);
        if (!module)
            return text(400, "module " +
                                 (moduleText.empty()
                                      ? std::string("is missing")
                                      : "'" + platform::visible(moduleText) + "' is unknown") +
                                 ": it is one of reach, info, health, call.\n");
        const auto l = list();
        if (!l)
            return text(503, "No list has been read yet.\n");
        const listread::Selection chosen =
            listread::select(*l, QStringList{QString::fromStdString(targetIt->second)});
        if (!chosen.errors.empty() || chosen.devices.size() != 1)
            return text(400, platform::visible(joined(chosen.errors)) +
                                 ". Only devices of the list are probed.\n");
        const int device = chosen.devices.front();
        const Clock::time_point until = deadline(r);
        const Cancelled cancelled = [this, &r] { return m_cut.load() || (r.gone && r.gone()); };
        const std::string &stored = l->field(device, Password);

        ++m_running;
        struct Done {
            std::atomic<int> &n;
            ~Done() { --n; }
        } done{m_running};
        ProbeResult result;
        if (*module == Module::Reach) {
            Target t;
            t.address = l->field(device, Address);
            result = m_prober.run(*module, t, stored, until, cancelled);
        } else {
            session::Targets target = session::buildTargets(*l, {device});
            if (!target.problem.empty()) {
                expo::Writer w;
                w.gauge("probe_success", "Whether the probe succeeded (1) or not (0).", 0);
                result.metrics = w.text();
                result.why = target.problem;
            } else {
                const Target &t = target.targets.front();
                if (t.connection.kind == Connection::SshLegacy && t.refusal.empty())
                    noteLegacy(session::deviceLabel(*l, device));
                result = m_prober.run(*module, t, stored, until, cancelled);
            }
        }
        ++m_probes[std::size_t(*module)][result.success ? 1 : 0];
        remember(*module, session::deviceLabel(*l, device), result);
        HttpResponse a;
        a.contentType = expo::kContentType;
        a.body = std::move(result.metrics);
        return a;
    }

    // A failing device would fill the log at every scrape: its reason is
    // logged when it changes, and its recovery once; a hold once, when it begins.
    void remember(Module module, const std::string &label, const ProbeResult &r) {
        const std::string key = std::string(moduleName(module)) + '\n' + label;
        {
            std::lock_guard lock(m_lastMutex);
            auto &last = m_last[key];
            if (r.hold == Hold::Held ||
                (r.hold == Hold::None && (r.success ? last.empty() : last == r.why))) {
                last = r.success ? std::string() : r.why;
                return;
            }
            last = r.success ? std::string() : r.why;
        }
        if (r.hold == Hold::Began)
            m_log.line("warn",
                       "the stored password was refused; nothing more is sent to the device until "
                       "its stored password changes in the list or SIGHUP",
                       {{"module", moduleName(module)}, {"target", label}, {"reason", r.why}});
        else if (r.success)
            m_log.line("info", "probe succeeds again",
                       {{"module", moduleName(module)}, {"target", label}});
        else
            m_log.line("warn", "probe failed",
                       {{"module", moduleName(module)}, {"target", label}, {"reason", r.why}});
    }

    // Once per device and process: the log is no place for a line per scrape.
    void noteLegacy(const std::string &label) {
        {
            std::lock_guard lock(m_lastMutex);
            if (!m_legacyNoted.insert(label).second)
                return;
        }
        m_log.line("warn",
                   "ssh-legacy: offering old SSH algorithms (SHA-1 key exchange, ssh-rsa host "
                   "keys, CBC ciphers, hmac-sha1)",
                   {{"target", label}});
    }

    std::string m_listPath;
    Log m_log;
    int m_timeoutMs;
    Prober m_prober;
    std::mutex m_listMutex;
    std::shared_ptr<const DeviceStrings> m_list;
    std::pair<Stamp, Stamp> m_stamp;
    std::atomic<long long> m_reloads{0}, m_reloadErrors{0};
    std::array<std::array<std::atomic<long long>, 2>, 4> m_probes{};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_cut{false};
    std::atomic<int> m_running{0};
    std::mutex m_lastMutex;
    std::map<std::string, std::string> m_last;
    std::set<std::string> m_legacyNoted; // guarded by m_lastMutex
};

} // namespace

std::string serve(const Options &options, LogSink sink, const std::atomic<int> &stops,
                  const std::atomic<int> &hangups) {
    const std::string &host = options.host;
    const int port = options.port;
    const HttpLimits &limits = options.limits;
    const web::Config &config = options.config;
    // Before anything listens: the list, and whether echoes can be sent.
    session::SshSettings &ssh = session::sshSettings();
    ssh.acceptNewHostKeys = options.acceptNewHostKeys;
    ssh.unknownKeyHint = "serve never asks: mirvalectl info DEVICE on a terminal asks and stores "
                         "it, or serve --accept-new-host-keys stores new keys";
    ssh.changedKeyHint = session::kForgetKeyHint;
    Exporter exporter(options.listPath, std::move(sink), options.timeoutMs, options.maxSessions);
    exporter.reload(true);
    if (const std::string why = OpenEchoService(); !why.empty())
        exporter.log().line("warn", "the reach module cannot send echoes: its probes fail",
                            {{"reason", why}});

    HttpServer server(limits, config, [&](const HttpRequest &r) { return exporter.handle(r); });
    if (const std::string why = server.bind(host, port); !why.empty()) {
        return why;
    }
    const std::string shown = host.empty()                          ? "0.0.0.0"
                              : host.find(':') != std::string::npos ? "[" + host + "]"
                                                                    : host;
    exporter.log().line("info", "listening",
                        {{"address", shown + ":" + std::to_string(server.port())},
                         {"tls", server.tls() ? "true" : "false"},
                         {"basic_auth", config.users.empty() ? "false" : "true"}});
    if (onListening())
        onListening()(server.port());
    std::thread serving([&] { server.run(); });

    auto lastLook = Clock::now();
    int hangupsSeen = hangups.load();
    while (stops.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (const int now = hangups.load(); now != hangupsSeen) {
            hangupsSeen = now;
            exporter.log().line("info", "SIGHUP: reading the list and the web configuration again");
            exporter.hangup();
            if (!options.webConfigPath.empty()) {
                std::string error;
                if (auto read = web::read(options.webConfigPath, error); !read)
                    exporter.log().line("error",
                                        "cannot use the web configuration; the one in use stays",
                                        {{"file", options.webConfigPath}, {"reason", error}});
                else if (const std::string kept = server.reconfigure(*read); !kept.empty())
                    exporter.log().line("warn",
                                        "web configuration read again, but " + kept +
                                            " take effect at the next start",
                                        {{"file", options.webConfigPath}});
                else
                    exporter.log().line("info", "web configuration read again",
                                        {{"file", options.webConfigPath}});
            }
            lastLook = Clock::now();
        }
        if (Clock::now() - lastLook >= std::chrono::seconds(1)) {
            exporter.reload(false);
            lastLook = Clock::now();
        }
    }
    // No probe starts from now on; those running may finish within
    // --timeout, or until a second request to stop, and are cut then.
    exporter.stop();
    exporter.log().line("info", "stopping",
                        {{"probes_running", std::to_string(exporter.probesRunning())}});
    const auto cutAt = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    while (exporter.probesRunning() > 0 && stops.load() < 2 && Clock::now() < cutAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (exporter.probesRunning() > 0) {
        exporter.log().line("warn", "cutting the probes still running",
                            {{"probes_running", std::to_string(exporter.probesRunning())},
                             {"why", stops.load() < 2 ? "--timeout passed" : "asked again"}});
        exporter.cut();
        while (exporter.probesRunning() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.stop();
    serving.join();
    exporter.log().line("info", "stopped");
    return {};
}

} // namespace exporter
