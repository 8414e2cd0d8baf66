#include "cli/HostKeys.h"

#include "cli/Telnet.h"
#include "console/KnownHosts.h"
#include "console/Outgoing.h"
#include "platform/Ascii.h"
#include "platform/Console.h"
#include "platform/Text.h"
#if MIRVALE_SSH
#include "console/SshLink.h"
#endif

#include <map>
#include <memory>
#include <optional>

namespace cli {

const QCommandLineOption kAcceptNewHostKeysOption(
    QStringLiteral("accept-new-host-keys"),
    QStringLiteral("Store the host key of a device reached over SSH for the first time without "
                   "asking (a changed key is still refused)."));

namespace {

// Learning keys is a handshake each: a few at once are enough.
constexpr int kKeyJobs = 16;

bool isSsh(const session::Target &t) {
    return t.connection.kind != Connection::Telnet && t.refusal.empty();
}

#if MIRVALE_SSH
// The keys that the known-hosts file does not hold yet, one per address,
// learnt by a connection that ends at the key: no login, nothing sent.
std::map<std::size_t, HostKeyInfo> unknownKeys(Context &context,
                                               const std::vector<session::Target> &targets,
                                               const std::string &path) {
    knownhosts::File file(path);
    std::string error;
    if (!file.load(error)) {
        context.error(error);
        return {};
    }
    std::map<std::string, std::size_t> firstAt;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (isSsh(targets[i]) && file.lookUp(targets[i].address, console::kSshPort).empty())
            firstAt.emplace(targets[i].address, i);
    if (firstAt.empty())
        return {};

    const int timeoutMs = timeoutOption(context).value_or(10000);
    std::map<std::size_t, HostKeyInfo> keys;
    std::vector<std::unique_ptr<session::Session>> sessions;
    std::vector<session::Session *> all;
    for (const auto &[address, i] : firstAt) {
        auto s =
            std::make_unique<session::Session>(targets[i], std::vector<session::Step>{}, timeoutMs);
        s->makeLink = [&keys, i](const session::Target &t) {
            auto link = session::sshLink(t);
            link->OnUnknownHostKey = [&keys, i](const HostKeyInfo &info) {
                keys.emplace(i, info);
                return HostKeyVerdict::Refuse;
            };
            return link;
        };
        all.push_back(s.get());
        sessions.push_back(std::move(s));
    }
    session::runAll(all, kKeyJobs);
    return keys;
}

enum class Answer { Yes, No, End };

Answer ask(const std::string &question) {
    std::string prompt = question;
    for (;;) {
        std::string typed, error;
        if (!platform::readAnswer(prompt, typed, error))
            return Answer::End;
        const std::string word(platform::trimBlanks(typed));
        if (word == "yes")
            return Answer::Yes;
        if (word == "no")
            return Answer::No;
        prompt = "Please type 'yes' or 'no': ";
    }
}

// On a terminal, each key not known yet shown and asked about; a yes stores it.
void askAboutKeys(Context &context, const DeviceStrings &list, const std::vector<int> &devices,
                  const std::vector<session::Target> &targets) {
    const std::string path = knownhosts::defaultPath();
    if (path.empty())
        return;
    const auto keys = unknownKeys(context, targets, path);
    for (const auto &[i, info] : keys) {
        const Answer a = ask(deviceLabel(list, devices[i]) +
                             " is reached over SSH for the first time; its host key is not "
                             "known.\n" +
                             info.type + " key fingerprint is " + info.fingerprint +
                             ".\nAre you sure you want to store it and connect (yes/no)? ");
        if (a == Answer::End)
            return;
        if (a == Answer::No)
            continue;
        // The device showed this key a moment ago: the next connection must show it again.
        knownhosts::File file(path);
        std::string error;
        if (!file.load(error) || !file.add(info.host, info.port, info.type, info.key, error))
            context.error(error);
    }
}
#endif

} // namespace

void prepareSsh(Context &context, const DeviceStrings &list, const std::vector<int> &devices,
                const std::vector<session::Target> &targets) {
    session::SshSettings &settings = session::sshSettings();
    settings.acceptNewHostKeys = context.parser.isSet(kAcceptNewHostKeysOption);
    settings.unknownKeyHint = "mirvalectl asks about a new key on a terminal, and "
                              "--accept-new-host-keys stores it without asking";
    settings.changedKeyHint = session::kForgetKeyHint;
    bool any = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        any = any || isSsh(targets[i]);
        if (isSsh(targets[i]) && targets[i].connection.kind == Connection::SshLegacy)
            context.warning(deviceLabel(list, devices[i]) +
                            ": ssh-legacy: offering old SSH algorithms (SHA-1 key exchange, "
                            "ssh-rsa host keys, CBC ciphers, hmac-sha1)");
    }
#if MIRVALE_SSH
    if (any && !settings.acceptNewHostKeys && platform::standardInputIsTerminal())
        askAboutKeys(context, list, devices, targets);
#else
    (void)any;
#endif
}

} // namespace cli
