// mirvalectl serve: the fleet for Prometheus. /probe probes one device of the
// list with one module (the multi-target pattern of the blackbox exporter),
// /sd gives the list as targets for HTTP service discovery, /metrics the
// exporter's own figures.
#include "cli/Commands.h"
#include "cli/Exposition.h"
#include "cli/Reach.h"
#include "cli/Serve.h"
#include "cli/ServeHttp.h"
#include "cli/ServeProbe.h"
#include "cli/Telnet.h"
#include "cli/WebConfig.h"
#include "platform/Interrupt.h"
#include "platform/Service.h"
#include "reach/Probe.h"
#include "registry/ListFolder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

namespace cli {
namespace serve {

std::function<void(int port)> &onListening() {
    static std::function<void(int)> hook;
    return hook;
}

namespace {

constexpr int kDefaultPort = 10473;
// Prometheus sends its scrape time-out; the probe ends this much before it,
// so the answer still arrives in time (as the blackbox exporter does).
constexpr double kScrapeMarginS = 0.5;
constexpr std::size_t kMostQuery = 2048;

const QCommandLineOption kListen(QStringLiteral("listen"),
                                 QStringLiteral("Listen on ADDR:PORT (default :10473, every "
                                                "IPv4 address; [::]:PORT for IPv6 too)."),
                                 QStringLiteral("ADDR:PORT"), QStringLiteral(":10473"));
const QCommandLineOption kWebConfig(QStringLiteral("web-config"),
                                    QStringLiteral("TLS and basic authentication from FILE, in "
                                                   "the exporter toolkit's format."),
                                    QStringLiteral("FILE"));
const QCommandLineOption kMaxSessions(QStringLiteral("max-sessions"),
                                      QStringLiteral("Telnet sessions at once (default 16); one "
                                                     "per device at a time."),
                                      QStringLiteral("N"), QStringLiteral("16"));
const QCommandLineOption kMaxConnections(QStringLiteral("max-connections"),
                                         QStringLiteral("HTTP connections open at once (default "
                                                        "1024); more are answered 503."),
                                         QStringLiteral("N"), QStringLiteral("1024"));
const QCommandLineOption kService(QStringLiteral("service"),
                                  QStringLiteral("Windows: run as the service NAME under the "
                                                 "service control manager (its Stop ends it as "
                                                 "SIGTERM does)."),
                                  QStringLiteral("NAME"));
const QCommandLineOption kHeaderTimeout(QStringLiteral("header-timeout"),
                                        QStringLiteral("Cut a connection whose request line and "
                                                       "headers take longer (default 10)."),
                                        QStringLiteral("SECONDS"), QStringLiteral("10"));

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
    const std::string v = visible(utf8);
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
    explicit Log(Output &err) : m_err(err) {}
    void line(const char *level, const std::string &msg,
              std::initializer_list<std::pair<const char *, std::string>> fields = {}) {
        std::string text = "ts=" + timestamp() + " level=" + level + " msg=" + logValue(msg);
        for (const auto &[k, v] : fields)
            text += std::string(" ") + k + "=" + logValue(v);
        text += '\n';
        std::lock_guard lock(m_mutex);
        m_err << text;
    }

  private:
    Output &m_err;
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
    Exporter(Context &context, int timeoutMs, int maxSessions)
        : m_context(context), m_log(context.io.err), m_timeoutMs(timeoutMs), m_prober(maxSessions) {
    }

    Log &log() { return m_log; }

    // Reads the list when its file (or its rescue copy) changed, or the first
    // time; a list that cannot be read leaves the last good one in place.
    bool reload(bool first) {
        const std::string path = m_context.listPath();
        const std::string rescue = listfolder::rescuePathFor(path);
        const std::pair<Stamp, Stamp> now{stampOf(path), stampOf(rescue)};
        if (!first && now == m_stamp)
            return true;
        m_stamp = now;
        StringOutput said, error;
        Streams io{said, error};
        Context quiet(io, m_context.parser);
        quiet.fileOption = m_context.fileOption;
        quiet.documents = m_context.documents;
        auto list = quiet.loadList();
        if (!first)
            ++m_reloads;
        if (!list) {
            ++m_reloadErrors;
            m_log.line("error", "cannot read the list; the last one read stays in use",
                       {{"file", path}, {"reason", toldOnOneLine(error.text, "; ")}});
            return false;
        }
        if (!error.text.empty())
            m_log.line("warn", toldOnOneLine(error.text, "; "), {{"file", path}});
        auto devices = std::make_shared<const DeviceStrings>(std::move(list->devices));
        m_log.line("info", first ? "list read" : "list read again",
                   {{"file", path}, {"devices", std::to_string(devices->devices())}});
        std::lock_guard lock(m_listMutex);
        m_list = std::move(devices);
        return true;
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
                 htmlEscape(m_context.listPath()) +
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
        for (serve::Module m : serve::kModules)
            for (int ok = 1; ok >= 0; --ok)
                w.sample("mirvale_probes_total",
                         {{"module", serve::moduleName(m)}, {"result", ok ? "success" : "failure"}},
                         double(m_probes[std::size_t(m)][std::size_t(ok)].load()));
        w.gauge("mirvale_telnet_sessions_in_flight", "Telnet sessions with endpoints open now.",
                m_prober.sessionsInFlight());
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
            const std::string target = sharing[address] == 1 ? shown(address) : std::to_string(k);
            json += first ? "\n" : ",\n";
            first = false;
            json += "  {\"targets\": [" + jsonString(target) + "], \"labels\": {" +
                    "\"name\": " + jsonString(shown(l->field(k, Name))) +
                    ", \"family\": " + jsonString(familyName(l->field(k, ModelCode))) +
                    ", \"model\": " + jsonString(shown(l->field(k, ModelText))) +
                    ", \"number\": \"" + std::to_string(k) + "\"}}";
        }
        json += first ? "]\n" : "\n]\n";
        HttpResponse a;
        a.contentType = "application/json";
        a.body = std::move(json);
        return a;
    }

    // The probe's deadline: the scrape's time-out less the margin, else --timeout.
    serve::Clock::time_point deadline(const HttpRequest &r) const {
        double seconds = m_timeoutMs / 1000.0;
        const auto it = r.headers.find("x-prometheus-scrape-timeout-seconds");
        if (it != r.headers.end()) {
            double v = 0;
            const char *b = it->second.data(), *e = b + it->second.size();
            const auto [end, ec] = std::from_chars(b, e, v);
            if (ec == std::errc() && end == e && std::isfinite(v) && v > 0)
                seconds = std::max(v - kScrapeMarginS, 0.1);
        }
        return serve::Clock::now() + std::chrono::duration_cast<serve::Clock::duration>(
                                         std::chrono::duration<double>(std::min(seconds, 3600.0)));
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
        const auto module = serve::moduleNamed(moduleText);
        if (!module)
            return text(400, "module " +
                                 (moduleText.empty() ? std::string("is missing")
                                                     : "'" + visible(moduleText) + "' is unknown") +
                                 ": it is one of reach, info, health, call.\n");
        const auto l = list();
        if (!l)
            return text(503, "No list has been read yet.\n");
        StringOutput said, error;
        Streams io{said, error};
        Context quiet(io, m_context.parser);
        const auto chosen =
            quiet.selectDevices(*l, QStringList{QString::fromStdString(targetIt->second)});
        if (!chosen || chosen->size() != 1)
            return text(400, toldOnOneLine(error.text, "; ") +
                                 ". Only devices of the list are probed.\n");
        const int device = chosen->front();
        const serve::Clock::time_point until = deadline(r);

        ++m_running;
        struct Done {
            std::atomic<int> &n;
            ~Done() { --n; }
        } done{m_running};
        serve::ProbeResult result;
        if (*module == serve::Module::Reach) {
            Target t;
            t.address = l->field(device, Address);
            result = m_prober.run(*module, t, until);
        } else {
            auto target = targets(quiet, *l, {device});
            if (!target) {
                expo::Writer w;
                w.gauge("probe_success", "Whether the probe succeeded (1) or not (0).", 0);
                result.metrics = w.text();
                result.why = toldOnOneLine(error.text, "; ");
            } else {
                result = m_prober.run(*module, target->front(), until);
            }
        }
        ++m_probes[std::size_t(*module)][result.success ? 1 : 0];
        remember(*module, deviceLabel(*l, device), result);
        HttpResponse a;
        a.contentType = expo::kContentType;
        a.body = std::move(result.metrics);
        return a;
    }

    // A failing device would fill the log at every scrape: its reason is
    // logged when it changes, and its recovery once.
    void remember(serve::Module module, const std::string &label, const serve::ProbeResult &r) {
        const std::string key = std::string(serve::moduleName(module)) + '\n' + label;
        {
            std::lock_guard lock(m_lastMutex);
            auto &last = m_last[key];
            if (r.success ? last.empty() : last == r.why)
                return;
            last = r.success ? std::string() : r.why;
        }
        if (r.success)
            m_log.line("info", "probe succeeds again",
                       {{"module", serve::moduleName(module)}, {"target", label}});
        else
            m_log.line(
                "warn", "probe failed",
                {{"module", serve::moduleName(module)}, {"target", label}, {"reason", r.why}});
    }

    Context &m_context;
    Log m_log;
    int m_timeoutMs;
    serve::Prober m_prober;
    std::mutex m_listMutex;
    std::shared_ptr<const DeviceStrings> m_list;
    std::pair<Stamp, Stamp> m_stamp;
    std::atomic<long long> m_reloads{0}, m_reloadErrors{0};
    std::array<std::array<std::atomic<long long>, 2>, 4> m_probes{};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_running{0};
    std::mutex m_lastMutex;
    std::map<std::string, std::string> m_last;
};

class Serve final : public Command {
  public:
    const char *name() const override { return "serve"; }
    const char *summary() const override {
        return "Serve the fleet to Prometheus: probes, service discovery, own metrics";
    }
    const char *synopsis() const override {
        return "[--listen ADDR:PORT] [--web-config FILE] [--max-sessions N] "
               "[--max-connections N] [--header-timeout S] [--timeout S] [--service NAME]";
    }
    const char *details() const override {
        return "An exporter for Prometheus, on port 10473 unless --listen says otherwise:\n"
               "  /probe?target=DEVICE&module=MODULE  one probe of one device of the list\n"
               "      reach   one ICMP echo: probe_success, probe_duration_seconds,\n"
               "              probe_icmp_duration_seconds{phase=\"rtt\"}\n"
               "      info    mirvale_device_info{model,serial,software_version}\n"
               "      health  mirvale_registered{service}, mirvale_in_call, mirvale_call_sites\n"
               "      call    mirvale_call_packets_lost_total, "
               "mirvale_call_rate_bytes_per_second,\n"
               "              mirvale_call_jitter_seconds (per media and direction)\n"
               "  /sd       the list as targets for Prometheus's http_sd_configs\n"
               "  /metrics  the exporter's own metrics\n"
               "DEVICE is a number, name or address of the list; any other target is refused\n"
               "(400). The list is read again when its file changes. Telnet modules send only\n"
               "reading commands. A probe's deadline is the scrape's time-out less 0.5 s\n"
               "(X-Prometheus-Scrape-Timeout-Seconds), else --timeout. SIGTERM or SIGINT end it\n"
               "(exit 0) once the probes running are done. Exit 3: bad options, a web\n"
               "configuration that cannot be used, or an address that cannot be listened on.\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kListen,        kWebConfig,     kMaxSessions, kMaxConnections,
                kHeaderTimeout, kTimeoutOption, kService};
    }

    int execute(Context &context) override {
        if (!context.parser.isSet(kService))
            return serve(context);
        const std::string name = context.parser.value(kService).toStdString();
        std::string error;
        const auto code = platform::runAsService(
            name, [&] { return serve(context); }, error);
        if (!code) {
            context.error("--service " + name + ": " + error);
            return ExitUsage;
        }
        return *code;
    }

  private:
    int serve(Context &context) {
        // First of all, so a SIGTERM in the start's first moments ends it cleanly too.
        platform::Interruption interruption;
        if (!context.parser.positionalArguments().isEmpty()) {
            context.error("serve takes no arguments");
            return ExitUsage;
        }
        std::string host;
        int port = kDefaultPort;
        const std::string listen = context.parser.value(kListen).toStdString();
        if (!serve::splitListen(listen, host, port)) {
            context.error("--listen wants ADDR:PORT, :PORT or [ADDR]:PORT, not '" + listen + "'");
            return ExitUsage;
        }
        const auto sessions = numberOption(context, kMaxSessions, 1, 4096, true);
        const auto connections = numberOption(context, kMaxConnections, 1, 100000, true);
        const auto headerTimeout = numberOption(context, kHeaderTimeout, 0.1, 3600);
        const auto timeoutMs = timeoutOption(context);
        if (!sessions || !connections || !headerTimeout || !timeoutMs)
            return ExitUsage;
        web::Config config;
        if (context.parser.isSet(kWebConfig)) {
            std::string error;
            auto read = web::read(context.parser.value(kWebConfig).toStdString(), error);
            if (!read) {
                context.error("the web configuration cannot be used: " + error);
                return ExitUsage;
            }
            config = std::move(*read);
        }
        serve::HttpLimits limits;
        limits.maxConnections = jobsWithinReach(
            context, int(*connections), "--max-connections " + std::to_string(int(*connections)));
        limits.headerTimeoutMs = int(*headerTimeout * 1000);

        // Before anything listens: the list, and whether echoes can be sent.
        Exporter exporter(context, *timeoutMs, int(*sessions));
        exporter.reload(true);
        if (const std::string why = OpenEchoService(); !why.empty())
            exporter.log().line("warn", "the reach module cannot send echoes: its probes fail",
                                {{"reason", why}});

        serve::HttpServer server(limits, config,
                                 [&](const serve::HttpRequest &r) { return exporter.handle(r); });
        if (const std::string why = server.bind(host, port); !why.empty()) {
            context.error(why);
            return ExitUsage;
        }
        exporter.log().line(
            "info", "listening",
            {{"address", (host.empty() ? "0.0.0.0" : host) + ":" + std::to_string(server.port())},
             {"tls", server.tls() ? "true" : "false"},
             {"basic_auth", config.users.empty() ? "false" : "true"}});
        if (serve::onListening())
            serve::onListening()(server.port());
        std::thread serving([&] { server.run(); });

        auto lastLook = serve::Clock::now();
        while (!interruption.requested().load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (serve::Clock::now() - lastLook >= std::chrono::seconds(1)) {
                exporter.reload(false);
                lastLook = serve::Clock::now();
            }
        }
        // No probe starts from now on; those running end by their deadlines.
        exporter.stop();
        exporter.log().line("info", "stopping",
                            {{"probes_running", std::to_string(exporter.probesRunning())}});
        while (exporter.probesRunning() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.stop();
        serving.join();
        exporter.log().line("info", "stopped");
        return ExitOk;
    }
};

} // namespace
} // namespace serve

std::unique_ptr<Command> makeServeCommand() {
    return std::make_unique<serve::Serve>();
}

} // namespace cli
