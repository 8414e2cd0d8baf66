#pragma once
// The HTTP side of `serve`, over cpp-httplib (with OpenSSL for TLS): the
// listener, its limits against careless or hostile clients, TLS and basic
// authentication from the web configuration. What each path answers is the
// caller's.
#include "exporter/WebConfig.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace exporter {

struct HttpLimits {
    int maxConnections = 1024;       // open at once; more are answered 503 and closed
    int headerTimeoutMs = 10000;     // the request line and headers must all arrive in it
    std::size_t headerBytes = 16384; // request line and headers; more: 431
};

struct HttpRequest {
    std::string path;
    std::multimap<std::string, std::string> params;
    std::map<std::string, std::string> headers; // names in lower case
    std::string target;                         // the path and query as sent
    std::string remote;                         // the client's address
    std::function<bool()> gone;                 // whether the client has closed its side
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

class HttpServer {
  public:
    HttpServer(const HttpLimits &limits, const web::Config &config, HttpHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Sets up TLS (when configured) and binds; empty on success, else why not.
    std::string bind(const std::string &host, int port);
    int port() const;
    bool tls() const;
    // Serves until stop(); call on a thread of its own.
    void run();
    // Ends the serving: connections still waiting for their headers, or idle,
    // are closed at once.
    void stop();
    // Takes the users of a web configuration read again (safe while serving);
    // returns what of it only takes effect at the next start ("the TLS
    // settings", "the headers"), empty when nothing.
    std::string reconfigure(const web::Config &config);

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// "HOST:PORT", ":PORT" or "[V6]:PORT" as host and port; false when it is none.
bool splitListen(const std::string &text, std::string &host, int &port);

} // namespace exporter
