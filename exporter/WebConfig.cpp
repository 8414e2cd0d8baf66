#include "exporter/WebConfig.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include "platform/Ascii.h"
#include <crypt.h>
#include <cstring>
#include <functional>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <set>
#include <yaml.h>

namespace exporter::web {

namespace {

// The document as a tree of scalars, sequences and mappings.
struct Node {
    // Not a std::pair: a pair may not hold a type still being defined, and
    // clang's check of that is strict.
    struct Entry;
    enum Kind { Scalar, Sequence, Mapping } kind = Scalar;
    std::string text;           // Scalar
    std::vector<Node> items;    // Sequence
    std::vector<Entry> entries; // Mapping (keys are scalars)
    std::size_t line = 0;
};
struct Node::Entry {
    std::string key;
    Node value;
};

struct Document {
    yaml_document_t doc{};
    bool loaded = false;
    ~Document() {
        if (loaded)
            yaml_document_delete(&doc);
    }
};

// `budget`: the nodes still allowed. Aliases let a few lines name the same
// nodes again and again, and the tree made here copies each time.
bool convert(yaml_document_t *doc, yaml_node_t *node, Node &out, std::string &error, int depth,
             std::size_t &budget) {
    if (depth > 16) {
        error = "nested too deep";
        return false;
    }
    if (budget == 0) {
        error = "too many values (aliases repeating one another?); a web configuration is a few "
                "lines";
        return false;
    }
    --budget;
    out.line = node->start_mark.line + 1;
    switch (node->type) {
    case YAML_SCALAR_NODE:
        out.kind = Node::Scalar;
        out.text.assign(reinterpret_cast<const char *>(node->data.scalar.value),
                        node->data.scalar.length);
        return true;
    case YAML_SEQUENCE_NODE:
        out.kind = Node::Sequence;
        for (yaml_node_item_t *i = node->data.sequence.items.start;
             i < node->data.sequence.items.top; ++i) {
            Node item;
            if (!convert(doc, yaml_document_get_node(doc, *i), item, error, depth + 1, budget))
                return false;
            out.items.push_back(std::move(item));
        }
        return true;
    case YAML_MAPPING_NODE: {
        out.kind = Node::Mapping;
        std::set<std::string> seen;
        for (yaml_node_pair_t *p = node->data.mapping.pairs.start; p < node->data.mapping.pairs.top;
             ++p) {
            yaml_node_t *key = yaml_document_get_node(doc, p->key);
            if (key->type != YAML_SCALAR_NODE) {
                error =
                    "line " + std::to_string(key->start_mark.line + 1) + ": a key that is no text";
                return false;
            }
            std::string name(reinterpret_cast<const char *>(key->data.scalar.value),
                             key->data.scalar.length);
            if (!seen.insert(name).second) {
                error = "line " + std::to_string(key->start_mark.line + 1) + ": \"" + name +
                        "\" is given twice";
                return false;
            }
            Node value;
            if (!convert(doc, yaml_document_get_node(doc, p->value), value, error, depth + 1,
                         budget))
                return false;
            out.entries.push_back({std::move(name), std::move(value)});
        }
        return true;
    }
    default:
        error = "an empty node";
        return false;
    }
}

std::string at(const Node &n) {
    return "line " + std::to_string(n.line) + ": ";
}

bool isNull(const Node &n) {
    return n.kind == Node::Scalar && (n.text.empty() || n.text == "~" || n.text == "null");
}

bool scalar(const Node &n, const std::string &key, std::string &out, std::string &error) {
    if (n.kind != Node::Scalar) {
        error = at(n) + key + " must be a single value";
        return false;
    }
    out = isNull(n) ? std::string() : n.text;
    return true;
}

bool boolean(const Node &n, const std::string &key, bool &out, std::string &error) {
    std::string t;
    if (!scalar(n, key, t, error))
        return false;
    if (t == "true" || t == "True" || t == "TRUE")
        out = true;
    else if (t == "false" || t == "False" || t == "FALSE" || t.empty())
        out = false;
    else {
        error = at(n) + key + " must be true or false, not \"" + t + "\"";
        return false;
    }
    return true;
}

bool list(const Node &n, const std::string &key, std::vector<std::string> &out,
          std::string &error) {
    if (isNull(n))
        return true;
    if (n.kind != Node::Sequence) {
        error = at(n) + key + " must be a list";
        return false;
    }
    for (const Node &i : n.items) {
        std::string t;
        if (!scalar(i, key, t, error))
            return false;
        out.push_back(t);
    }
    return true;
}

bool unknownKey(const Node &value, const std::string &where, const std::string &key,
                std::string &error) {
    error = at(value) + "unknown key \"" + where + key + "\"";
    return false;
}

// A path in the file is read from the file's folder, as the toolkit does.
std::string besideFile(const std::string &configPath, const std::string &path) {
    if (path.empty() || path[0] == '/' ||
        (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
        path.starts_with("\\\\"))
        return path;
    const std::size_t slash = configPath.find_last_of("/\\");
    return slash == std::string::npos ? path : configPath.substr(0, slash + 1) + path;
}

bool tlsVersion(const Node &n, const std::string &key, int &out, std::string &error) {
    std::string t;
    if (!scalar(n, key, t, error))
        return false;
    static const std::map<std::string, int> versions{{"TLS10", TLS1_VERSION},
                                                     {"TLS11", TLS1_1_VERSION},
                                                     {"TLS12", TLS1_2_VERSION},
                                                     {"TLS13", TLS1_3_VERSION}};
    if (t.empty())
        return true;
    const auto it = versions.find(t);
    if (it == versions.end()) {
        error = at(n) + key + ": \"" + t + "\" is no TLS version (TLS10, TLS11, TLS12, TLS13)";
        return false;
    }
    out = it->second;
    return true;
}

// The toolkit's cipher suites by their Go names, as OpenSSL names them.
const std::map<std::string, std::string> &cipherNames() {
    static const std::map<std::string, std::string> names{
        {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
        {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
        {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
        {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    };
    return names;
}

bool readTls(const Node &node, const std::string &path, Tls &tls, std::string &error) {
    if (node.kind != Node::Mapping) {
        error = at(node) + "tls_server_config must be a mapping";
        return false;
    }
    tls.minVersion = TLS1_2_VERSION; // the toolkit's default
    std::string authType;
    for (const auto &[key, value] : node.entries) {
        const std::string name = "tls_server_config." + key;
        bool ok = true;
        if (key == "cert_file" || key == "key_file" || key == "client_ca_file") {
            std::string t;
            ok = scalar(value, name, t, error);
            t = besideFile(path, t);
            (key == "cert_file"  ? tls.certFile
             : key == "key_file" ? tls.keyFile
                                 : tls.clientCaFile) = t;
        } else if (key == "client_auth_type") {
            ok = scalar(value, name, authType, error);
        } else if (key == "min_version") {
            ok = tlsVersion(value, name, tls.minVersion, error);
        } else if (key == "max_version") {
            ok = tlsVersion(value, name, tls.maxVersion, error);
        } else if (key == "prefer_server_cipher_suites") {
            ok = boolean(value, name, tls.preferServerCiphers, error);
        } else if (key == "cipher_suites") {
            std::vector<std::string> suites;
            ok = list(value, name, suites, error);
            for (const std::string &s : suites) {
                const auto it = cipherNames().find(s);
                if (it == cipherNames().end()) {
                    error = at(value) + name + ": \"" + s + "\" is no cipher suite known here";
                    return false;
                }
                tls.cipherList += (tls.cipherList.empty() ? "" : ":") + it->second;
            }
        } else if (key == "curve_preferences") {
            static const std::map<std::string, std::string> curves{{"CurveP256", "P-256"},
                                                                   {"CurveP384", "P-384"},
                                                                   {"CurveP521", "P-521"},
                                                                   {"X25519", "X25519"}};
            std::vector<std::string> names;
            ok = list(value, name, names, error);
            for (const std::string &c : names) {
                const auto it = curves.find(c);
                if (it == curves.end()) {
                    error = at(value) + name + ": \"" + c +
                            "\" is no curve (CurveP256, CurveP384, CurveP521, X25519)";
                    return false;
                }
                tls.curveList += (tls.curveList.empty() ? "" : ":") + it->second;
            }
        } else {
            return unknownKey(value, "tls_server_config.", key, error);
        }
        if (!ok)
            return false;
    }
    static const std::map<std::string, ClientAuth> types{
        {"", ClientAuth::None},
        {"NoClientCert", ClientAuth::None},
        {"RequestClientCert", ClientAuth::Request},
        {"RequireAnyClientCert", ClientAuth::RequireAny},
        {"RequireClientCert", ClientAuth::RequireAny},
        {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
        {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify}};
    const auto type = types.find(authType);
    if (type == types.end()) {
        error = at(node) + "tls_server_config.client_auth_type: \"" + authType +
                "\" is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                "VerifyClientCertIfGiven, RequireAndVerifyClientCert";
        return false;
    }
    tls.clientAuth = type->second;
    if (tls.certFile.empty() || tls.keyFile.empty()) {
        error = at(node) + "tls_server_config needs both cert_file and key_file";
        return false;
    }
    const bool verifies = tls.clientAuth == ClientAuth::VerifyIfGiven ||
                          tls.clientAuth == ClientAuth::RequireAndVerify;
    if (!tls.clientCaFile.empty() && !verifies) {
        error = at(node) + "tls_server_config has client_ca_file but its client_auth_type "
                           "verifies no client certificate (VerifyClientCertIfGiven or "
                           "RequireAndVerifyClientCert)";
        return false;
    }
    if (verifies && tls.clientCaFile.empty()) {
        error =
            at(node) + "tls_server_config.client_auth_type " + authType + " needs client_ca_file";
        return false;
    }
    if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion) {
        error = at(node) + "tls_server_config: max_version is below min_version";
        return false;
    }
    return true;
}

bool isBcrypt(const std::string &hash) {
    // $2a$, $2b$ or $2y$, two digits of cost, then 53 characters of salt and hash.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')
        return false;
    if (!std::isdigit(static_cast<unsigned char>(hash[4])) ||
        !std::isdigit(static_cast<unsigned char>(hash[5])))
        return false;
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31)
        return false;
    for (std::size_t i = 7; i < hash.size(); ++i) {
        const char c = hash[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/')
            return false;
    }
    return true;
}

} // namespace

std::optional<Config> read(const std::string &path, std::string &error) {
    // QFile, not a narrow-path stream: on Windows that takes the ANSI code
    // page, which cannot name a file under C:\Users\Иван.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return std::nullopt;
    }
    // Read up to a bound, not to the end: a device named by mistake has none.
    constexpr qint64 most = 1 << 20;
    QByteArray bytes;
    for (QByteArray part; bytes.size() <= most; bytes += part)
        if ((part = file.read(most + 1 - bytes.size())).isEmpty())
            break;
    if (file.error() != QFileDevice::NoError) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return std::nullopt;
    }
    if (bytes.size() > most) {
        error = path + ": larger than 1 MiB; a web configuration is a few lines";
        return std::nullopt;
    }
    return parse(bytes.toStdString(), path, error);
}

std::optional<Config> parse(const std::string &text, const std::string &path, std::string &error) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        error = "out of memory reading " + path;
        return std::nullopt;
    }
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t *)> parserGuard(&parser,
                                                                          yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()),
                                 text.size());
    Document document;
    if (!yaml_parser_load(&parser, &document.doc)) {
        error = path + ": line " + std::to_string(parser.problem_mark.line + 1) + ": " +
                (parser.problem ? parser.problem : "not YAML");
        return std::nullopt;
    }
    document.loaded = true;
    Config config;
    yaml_node_t *root = yaml_document_get_root_node(&document.doc);
    if (!root) // an empty file: no TLS, no users, as the toolkit takes it
        return config;
    Node tree;
    std::string problem;
    std::size_t budget = 10000;
    if (!convert(&document.doc, root, tree, problem, 0, budget)) {
        error = path + ": " + problem;
        return std::nullopt;
    }
    if (isNull(tree))
        return config;
    if (tree.kind != Node::Mapping) {
        error = path + ": " + at(tree) + "the file must be a mapping";
        return std::nullopt;
    }
    auto fail = [&](const std::string &why) {
        error = path + ": " + why;
        return std::nullopt;
    };
    for (const auto &[key, value] : tree.entries) {
        if (key == "tls_server_config") {
            if (isNull(value))
                continue;
            Tls tls;
            if (!readTls(value, path, tls, problem))
                return fail(problem);
            config.tls = std::move(tls);
        } else if (key == "basic_auth_users") {
            if (isNull(value))
                continue;
            if (value.kind != Node::Mapping)
                return fail(at(value) + "basic_auth_users must be a mapping of names to "
                                        "bcrypt hashes");
            for (const auto &[user, hash] : value.entries) {
                std::string h;
                if (!scalar(hash, "basic_auth_users." + user, h, problem))
                    return fail(problem);
                if (!isBcrypt(h))
                    return fail(at(hash) + "the password of \"" + user +
                                "\" is no bcrypt hash (make one with htpasswd -nBC 10 " + user +
                                ")");
                config.users[user] = h;
            }
        } else if (key == "http_server_config") {
            if (isNull(value))
                continue;
            if (value.kind != Node::Mapping)
                return fail(at(value) + "http_server_config must be a mapping");
            for (const auto &[sub, setting] : value.entries) {
                if (sub == "http2") {
                    bool on = false; // HTTP/1.1 is what is served either way
                    if (!boolean(setting, "http_server_config.http2", on, problem))
                        return fail(problem);
                } else if (sub == "headers") {
                    if (isNull(setting))
                        continue;
                    if (setting.kind != Node::Mapping)
                        return fail(at(setting) + "http_server_config.headers must be a mapping");
                    static const std::set<std::string> allowed{
                        "Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                        "X-XSS-Protection", "Strict-Transport-Security"};
                    for (const auto &[header, v] : setting.entries) {
                        if (!allowed.contains(header))
                            return fail(at(v) + "http_server_config.headers: \"" + header +
                                        "\" is not one of the headers that may be set "
                                        "(Content-Security-Policy, X-Frame-Options, "
                                        "X-Content-Type-Options, X-XSS-Protection, "
                                        "Strict-Transport-Security)");
                        std::string t;
                        if (!scalar(v, "http_server_config.headers." + header, t, problem))
                            return fail(problem);
                        if (t.find_first_of("\r\n") != std::string::npos)
                            return fail(at(v) + "a header value holds a line break");
                        config.headers.emplace_back(header, t);
                    }
                } else {
                    unknownKey(setting, "http_server_config.", sub, problem);
                    return fail(problem);
                }
            }
        } else {
            unknownKey(value, "", key, problem);
            return fail(problem);
        }
    }
    return config;
}

// ---------------------------------------------------------------- basic authentication

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : m_users(std::move(users)) {
    if (m_users.empty())
        return;
    // At the highest cost among the users: a name not known takes as long as
    // the dearest known one, whichever of them comes first.
    const std::string *dearest = &m_users.begin()->second;
    for (const auto &[user, hash] : m_users)
        if (hash.compare(4, 2, *dearest, 4, 2) > 0)
            dearest = &hash;
    const int cost = std::stoi(dearest->substr(4, 2));
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt)) {
        if (const char *h = crypt_rn("no password matches this", salt, &data, sizeof data))
            m_decoy = h;
    }
    if (m_decoy.size() != dearest->size())
        m_decoy = *dearest;
}

int BasicAuth::decoyCost() const {
    return m_decoy.size() > 6 ? std::stoi(m_decoy.substr(4, 2)) : 0;
}

bool BasicAuth::verify(const std::string &password, const std::string &hash) {
    ++m_runs;
    const int atOnce = ++m_atOnce;
    for (int most = m_mostAtOnce;
         atOnce > most && !m_mostAtOnce.compare_exchange_weak(most, atOnce);)
        ;
    auto data = std::make_unique<crypt_data>();
    const char *h = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
    --m_atOnce;
    return h && std::strlen(h) == hash.size() && CRYPTO_memcmp(h, hash.data(), hash.size()) == 0;
}

bool BasicAuth::check(const std::string &authorization) {
    if (m_users.empty())
        return true;
    static constexpr std::string_view scheme = "Basic ";
    if (authorization.size() <= scheme.size() || !platform::startsWithNoCase(authorization, scheme))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(authorization.substr(scheme.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const std::string pair = decoded.decoded.toStdString();
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos || pair.find('\0') != std::string::npos)
        return false;
    const std::string user = pair.substr(0, colon), password = pair.substr(colon + 1);
    const auto it = m_users.find(user);
    const std::string &hash = it == m_users.end() ? m_decoy : it->second;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string keyed = user + '\0' + password + '\0' + hash;
    EVP_Digest(keyed.data(), keyed.size(), digest, &length, EVP_sha256(), nullptr);
    const std::string key(reinterpret_cast<const char *>(digest), length);
    auto remembered = [&]() -> std::optional<bool> {
        std::lock_guard lock(m_mutex);
        if (m_passed.contains(key))
            return true;
        if (m_failed.contains(key))
            return false;
        return std::nullopt;
    };
    if (const auto known = remembered())
        return *known;
    // One bcrypt at a time: wrong passwords sent in parallel hold one core at
    // most, and a pair sent again meanwhile is answered from what is remembered.
    std::lock_guard one(m_bcryptMutex);
    if (const auto known = remembered())
        return *known;
    const bool ok = verify(password, hash) && it != m_users.end();
    std::lock_guard lock(m_mutex);
    // Bounds, not a policy: remembering is only a saving. Apart, so that many
    // wrong pairs never make a scrape pay again.
    std::unordered_set<std::string> &pairs = ok ? m_passed : m_failed;
    if (pairs.size() >= 1024)
        pairs.clear();
    pairs.insert(key);
    return ok;
}

} // namespace exporter::web
