#pragma once
// The exporter for Prometheus: the routes (/probe, /sd, /metrics, /), the
// list read again when its file changes, the log, and the serving loop. The
// HTTP front (Http.h) carries requests to it; the probers (Prober.h) ask the
// devices.
#include "exporter/Http.h"
#include "exporter/WebConfig.h"

#include <atomic>
#include <functional>
#include <string>

namespace exporter {

inline constexpr int kDefaultPort = 10473;

struct Options {
    std::string listPath; // UTF-8
    std::string host;     // empty: every IPv4 address
    int port = kDefaultPort;
    HttpLimits limits;
    web::Config config;
    std::string webConfigPath; // read again at SIGHUP; empty: none
    int timeoutMs = 10000;
    int maxSessions = 16;
    // An SSH host key met for the first time stored; otherwise refused.
    bool acceptNewHostKeys = false;
};

// Where the log's lines go (logfmt, each ending in a line feed).
using LogSink = std::function<void(const std::string &line)>;

// Serves until `stops` (end requests so far) leaves 0, then lets the probes
// running finish within --timeout, or cuts them at once at a second request;
// each rise of `hangups` reads the list and the web configuration again and
// lifts the holds. Returns why it could not start (an address it cannot
// listen on), or nothing once it has stopped.
std::string serve(const Options &options, LogSink sink, const std::atomic<int> &stops,
                  const std::atomic<int> &hangups);

// Called once the listener is bound, with its port, before the first request
// (tests that run it in-process).
std::function<void(int port)> &onListening();

} // namespace exporter
