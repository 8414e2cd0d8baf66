// mirvalectl serve: the fleet for Prometheus. /probe probes one device of the
// list with one module (the multi-target pattern of the blackbox exporter),
// /sd gives the list as targets for HTTP service discovery, /metrics the
// exporter's own figures.
#include "cli/Commands.h"
#include "cli/Reach.h"
#include "cli/Telnet.h"
#include "exporter/Exporter.h"
#include "platform/Interrupt.h"
#include "platform/Service.h"

namespace cli {
namespace {

// Turns the command line into one set of options and hands it to exporter::serve, which runs until
// it is told to end. The same start-up code runs either directly or under the Windows service
// control manager, with one exit status passed back in both cases. Signals are caught before
// anything is checked, then the options are read from the cheapest to the costliest. No device
// list is loaded here: just its path is passed on, so the exporter can read it again later.
const QCommandLineOption kListen(QStringLiteral("listen"),
                                 QStringLiteral("Listen on ADDR:PORT (default :10473, every "
                                                "IPv4 address; [::]:PORT for IPv6 too)."),
                                 QStringLiteral("ADDR:PORT"), QStringLiteral(":10473"));
const QCommandLineOption kWebConfig(QStringLiteral("web-config"),
                                    QStringLiteral("TLS and basic authentication from FILE, in "
                                                   "the exporter toolkit's format."),
                                    QStringLiteral("FILE"));
// The default is given as text, so the parser returns a value even when the option is missing, and
// it goes through the same checks as a typed one. The same holds for the connection limit and the
// header time-out.
const QCommandLineOption kMaxSessions(QStringLiteral("max-sessions"),
                                      QStringLiteral("Sessions with devices (Telnet or SSH) at "
                                                     "once (default 16); one per device at a "
                                                     "time."),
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
                                                       "headers take longer than SECONDS, or a "
                                                       "time with its unit (default 10)."),
                                        QStringLiteral("SECONDS"), QStringLiteral("10"));

// The public execute decides how to run, and the private serve does the work. Anything that must
// happen in both ways of running belongs in serve.
class Serve final : public Command {
  public:
    const char *name() const override { return "serve"; }
    const char *summary() const override {
        return "Serve the fleet to Prometheus: probes, service discovery, own metrics";
    }
    const char *synopsis() const override {
        return "[--listen ADDR:PORT] [--web-config FILE] [--max-sessions N] "
               "[--max-connections N] [--header-timeout S] [--timeout S] [--accept-new-host-keys] "
               "[--service NAME]";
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
               "           mirvale_devices_held_back, mirvale_list_reload_errors_total, ...\n"
               "DEVICE is a number, name or address of the list; any other target is refused\n"
               "(400). The list is read again when its file changes; while it is missing or\n"
               "unreadable the last one read stays (none yet: /probe and /sd answer 503).\n"
               "info, health and call talk to the device over Telnet or SSH, as the list sets\n"
               "it, and send only reading commands. An SSH host key that the known-hosts\n"
               "file does not hold is refused (never asked about) unless\n"
               "--accept-new-host-keys is given; a changed one always. A device that refuses\n"
               "its stored password (over Telnet or SSH) is held back: sent nothing more (but\n"
               "the echo) until its stored password changes in the list or SIGHUP. A probe's\n"
               "deadline is the scrape's\n"
               "time-out less 0.5 s (X-Prometheus-Scrape-Timeout-Seconds), at most --timeout;\n"
               "a probe whose client has gone ends. SIGHUP reads the list and the web\n"
               "configuration's users again (TLS and headers: at the next start) and lifts the\n"
               "holds. SIGTERM or SIGINT end it (exit 0) once the probes running are done, or\n"
               "cut them after --timeout, or at once at a second signal. Exit 3: bad options, a\n"
               "web configuration that cannot be used, or an address that cannot be listened on.\n";
    }
    QList<QCommandLineOption> options() const override {
        return {kListen,
                kWebConfig,
                kMaxSessions,
                kMaxConnections,
                kHeaderTimeout,
                kTimeoutOption,
                kAcceptNewHostKeysOption,
                kService};
    }

    int execute(Context &context) override {
        // Without --service the work is done at once in this process, and its exit status is
        // returned as it is.
        if (!context.parser.isSet(kService))
            return serve(context);
        const std::string name = context.parser.value(kService).toStdString();
        std::string error;
        // The lambda holds context by reference, so context must stay valid until runAsService
        // returns.
        const auto code = platform::runAsService(
            name, [&] { return serve(context); }, error);
        // An empty result means the service run itself could not be done, with the cause in error.
        // A present one is the exit status of serve, which may itself be a failure and has then
        // been reported there.
        if (!code) {
            context.error("--service " + name + ": " + error);
            return ExitUsage;
        }
        return *code;
    }

  private:
    int serve(Context &context) {
        // First of all, so a SIGTERM in the start's first moments ends it cleanly too.
        platform::Interruption interruption(true);
        if (!context.parser.positionalArguments().isEmpty()) {
            context.error("serve takes no arguments");
            return ExitUsage;
        }
        std::string host;
        int port = exporter::kDefaultPort;
        const std::string listen = context.parser.value(kListen).toStdString();
        // Host and port are filled in by reference. Brackets are needed around an IPv6 address
        // because it contains colons itself: in "[::1]:9000" the port is what follows the closing
        // bracket.
        if (!exporter::splitListen(listen, host, port)) {
            context.error("--listen wants ADDR:PORT, :PORT or [ADDR]:PORT, not '" + listen + "'");
            return ExitUsage;
        }
        // All four values are read before the one test that follows, so a bad first value does not
        // keep the others from being looked at.
        const auto sessions = numberOption(context, kMaxSessions, 1, 4096, true);
        const auto connections = numberOption(context, kMaxConnections, 1, 100000, true);
        const auto headerTimeout = timeOption(context, kHeaderTimeout, 1000, 0.1, 3600);
        const auto timeoutMs = timeoutOption(context);
        if (!sessions || !connections || !headerTimeout || !timeoutMs)
            return ExitUsage;
        exporter::Options options;
        exporter::web::Config config;
        // Without the option, config stays as constructed and webConfigPath stays empty. With it,
        // the file must be usable now: the exporter is not started without the protection that was
        // asked for.
        if (context.parser.isSet(kWebConfig)) {
            std::string error;
            auto read = exporter::web::read(context.parser.value(kWebConfig).toStdString(), error);
            if (!read) {
                context.error("the web configuration cannot be used: " + error);
                return ExitUsage;
            }
            config = std::move(*read);
            // The path is passed on beside the parsed content, since the configuration's users are
            // read again on SIGHUP.
            options.webConfigPath = context.parser.value(kWebConfig).toStdString();
        }
        exporter::HttpLimits limits;
        // The limit used is the one jobsWithinReach gives back, not the number typed. The text
        // passed along names the option and its value.
        limits.maxConnections = jobsWithinReach(
            context, int(*connections), "--max-connections " + std::to_string(int(*connections)));
        // The option is in seconds and the limit in milliseconds, so the default of 10 becomes
        // 10000 and 0.5 becomes 500. The multiplication comes before the cast, so fractions of a
        // second are kept.
        limits.headerTimeoutMs = int(*headerTimeout * 1000);

        // A list that is missing now does not stop the start. The exporter answers 503 where it
        // needs the list until it has read one.
        options.listPath = context.listPath();
        options.host = host;
        options.port = port;
        options.limits = limits;
        // From here on config is moved from and must not be read again in this method.
        options.config = std::move(config);
        options.timeoutMs = *timeoutMs;
        options.acceptNewHostKeys = context.parser.isSet(kAcceptNewHostKeysOption);
        options.maxSessions = int(*sessions);
        Output &err = context.io.err;
        // Stays in this call for the whole life of the exporter. Each log line is written as it
        // comes, with no line ending added, so the caller of the lambda has to supply it. The
        // interruption object was made at the top of this method and outlives the call, which
        // matters because its requests and hangups are in use all the while.
        const std::string why = exporter::serve(
            options, [&err](const std::string &line) { err << line; }, interruption.requests(),
            interruption.hangups());
        // A text means that the exporter could not do its work, such as an address it cannot
        // listen on, and gives ExitUsage. An empty one is an ordinary end, including one asked for
        // by a signal, and gives ExitOk.
        if (!why.empty()) {
            context.error(why);
            return ExitUsage;
        }
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeServeCommand() {
    return std::make_unique<Serve>();
}

} // namespace cli
