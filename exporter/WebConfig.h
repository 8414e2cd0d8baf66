#pragma once
// The web configuration Prometheus exporters share (the exporter toolkit's
// YAML file): TLS for the listener, basic authentication with bcrypt hashes,
// and a few security headers. Every key is known or the file is refused.
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace exporter::web {

enum class ClientAuth {
    None,             // NoClientCert
    Request,          // RequestClientCert: asked for, not required, not verified
    RequireAny,       // RequireAnyClientCert: required, not verified
    VerifyIfGiven,    // VerifyClientCertIfGiven
    RequireAndVerify, // RequireAndVerifyClientCert
};

struct Tls {
    std::string certFile, keyFile, clientCaFile; // absolute, or as given beside the file
    ClientAuth clientAuth = ClientAuth::None;
    int minVersion = 0; // OpenSSL's version numbers (TLS1_2_VERSION …); 0: none set
    int maxVersion = 0;
    std::string cipherList; // OpenSSL's names, for TLS 1.2 and below; empty: the defaults
    std::string curveList;  // OpenSSL's group names; empty: the defaults
    bool preferServerCiphers = false;
};

struct Config {
    std::optional<Tls> tls;
    std::map<std::string, std::string> users; // name -> bcrypt hash
    std::vector<std::pair<std::string, std::string>> headers;
};

// Reads and checks the file. Nothing, with `error` saying what and where,
// when it cannot be read, is no YAML, or has a key or value not known here.
std::optional<Config> read(const std::string &path, std::string &error);
// The same from the file's bytes; `path` names the file in messages, and
// relative paths in it are read from its folder.
std::optional<Config> parse(const std::string &text, const std::string &path, std::string &error);

// Basic authentication against bcrypt hashes, one bcrypt at a time. A name
// that is not known costs as much as a wrong password of the dearest user; a
// pair checked once, right or wrong, is remembered (by its digest, a bounded
// number of them), so neither a scrape nor a client that repeats a wrong
// password pays for bcrypt every time.
class BasicAuth {
  public:
    explicit BasicAuth(std::map<std::string, std::string> users);
    bool enabled() const { return !m_users.empty(); }
    // The Authorization header's value; true when it names a user with the right password.
    bool check(const std::string &authorization);

    // For tests: the cost of the hash unknown names are checked against, the
    // bcrypt runs so far and the most that ran at once.
    int decoyCost() const;
    int bcryptRuns() const { return m_runs; }
    int bcryptMostAtOnce() const { return m_mostAtOnce; }

  private:
    bool verify(const std::string &password, const std::string &hash);

    std::map<std::string, std::string> m_users;
    std::string m_decoy;      // a hash that nothing matches, for names not known
    std::mutex m_mutex;       // the pairs remembered
    std::mutex m_bcryptMutex; // held through a bcrypt
    std::unordered_set<std::string> m_passed, m_failed; // digests of pairs

    std::atomic<int> m_runs{0}, m_atOnce{0}, m_mostAtOnce{0};
};

} // namespace exporter::web
