#pragma once
// The client side of the SSH table: one information session over the SSH
// link, and what it saw. The POSIX test runs it in-process; under wine,
// ssh_link_client.exe runs it and prints what it saw as lines that the Linux
// driver reads back.
#include "console/SshLink.h"
#include "session/Recipes.h"
#include "session/Session.h"
#include "support/Wait.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sshclient {

struct Login {
    std::string address; // the server's, port 22
    std::string user = "admin";
    std::string password;
    bool legacy = false;
    HostKeyVerdict verdict = HostKeyVerdict::Refuse;
};

struct Seen {
    session::Outcome outcome = session::Outcome::Closed;
    std::string failure, detail;
    bool finished = false;
    bool targetHadPassword = false;   // the link's maker was given the stored password
    std::optional<std::string> model; // the information reply's model
    std::vector<HostKeyInfo> asked;   // the unknown keys the caller was asked about
};

// `storedPassword` is what the list would hold; the link is given `login`'s.
inline Seen runSession(const Login &login, const std::string &knownHosts,
                       const std::string &storedPassword) {
    Seen seen;
    session::Target target{login.address, 2, "", storedPassword};
    session::Session s(target, session::infoSteps(), 10000);
    s.makeLink = [&](const session::Target &t) {
        seen.targetHadPassword = t.password == storedPassword;
        auto link = std::make_unique<SshLink>();
        link->User = login.user;
        link->Password = login.password;
        link->Legacy = login.legacy;
        link->KnownHostsPath = knownHosts;
        link->OnUnknownHostKey = [&](const HostKeyInfo &info) {
            seen.asked.push_back(info);
            return login.verdict;
        };
        return link;
    };
    s.onReply = [&](std::size_t, const session::Reply &r) {
        if (r.info)
            seen.model = r.info->modelText;
        return true;
    };
    s.start();
    seen.finished = testwait::waitFor([&] { return s.finished(); }, 20000);
    // What sshd logs of the session's end comes after the close.
    testwait::spin(20);
    seen.outcome = s.outcome();
    seen.failure = s.failure();
    seen.detail = s.detail();
    return seen;
}

// One value a line: '%', CR and LF written as %25, %0D, %0A.
inline std::string escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

inline std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view code = text.substr(i + 1, 2);
            if (code == "25" || code == "0D" || code == "0A") {
                out += code == "25" ? '%' : code == "0D" ? '\r' : '\n';
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

inline std::string toText(const Seen &seen) {
    std::string out;
    const auto line = [&out](std::string_view key, std::string_view value) {
        out.append(key).append("=").append(escape(value)).append("\n");
    };
    line("finished", seen.finished ? "1" : "0");
    line("target-password", seen.targetHadPassword ? "1" : "0");
    line("outcome", std::to_string(int(seen.outcome)));
    line("failure", seen.failure);
    line("detail", seen.detail);
    if (seen.model)
        line("model", *seen.model);
    for (const HostKeyInfo &a : seen.asked) {
        line("asked.host", a.host);
        line("asked.port", std::to_string(a.port));
        line("asked.type", a.type);
        line("asked.fingerprint", a.fingerprint);
    }
    return out;
}

// Lines of toText among others (a program's other output); CR LF taken as LF.
inline std::optional<Seen> fromText(std::string_view text) {
    Seen seen;
    bool any = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view l = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        const std::size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = l.substr(0, eq);
        const std::string value = unescape(l.substr(eq + 1));
        if (key == "finished") {
            seen.finished = value == "1";
            any = true;
        } else if (key == "target-password") {
            seen.targetHadPassword = value == "1";
        } else if (key == "outcome") {
            seen.outcome = session::Outcome(std::stoi(value));
        } else if (key == "failure") {
            seen.failure = value;
        } else if (key == "detail") {
            seen.detail = value;
        } else if (key == "model") {
            seen.model = value;
        } else if (key == "asked.host") {
            seen.asked.emplace_back();
            seen.asked.back().host = value;
        } else if (key.starts_with("asked.") && !seen.asked.empty()) {
            HostKeyInfo &a = seen.asked.back();
            if (key == "asked.port")
                a.port = std::stoi(value);
            else if (key == "asked.type")
                a.type = value;
            else if (key == "asked.fingerprint")
                a.fingerprint = value;
        }
    }
    if (!any)
        return std::nullopt;
    return seen;
}

} // namespace sshclient
