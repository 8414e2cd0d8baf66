// The console dialog's link chosen as the device is set, and what it does
// when SSH fails: the host-key questions, or a message that says what failed.
#include "console/KnownHosts.h"
#include "console/Outgoing.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "registry/Connection.h"
#include "session/Session.h"
#include "ui/HostKeyDialogs.h"
#include "ui/MsgForm.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QLineEdit>
#include <QTimer>

using platform::w1251;

namespace {
// A server that takes the connection and says nothing must not leave the
// dialog saying "Connecting" for ever.
constexpr int kSshConnectLimitMs = 15000;

// A system's words (UTF-8) as the message box's bytes.
std::string utf8Text(const std::string &utf8) {
    return platform::fromDisplay(QString::fromStdString(utf8)).value_or(utf8);
}
} // namespace

bool TSndTxtForm::prepareLink() {
    TForm1 *m = main();
    const int sel = m->SelectedDevice;
    const auto c = connection::parse(m->DeviceList.field(sel, Reserved));
    m_overSsh = c && c->kind != Connection::Telnet;
    m_sessionPasswordAnswered = false;
    TnEmulVT1->OnConnectFailed = nullptr;
    if (!c) {
        // Not taken for Telnet: the password would cross the network in the clear.
        QTimer::singleShot(0, this, [] {
            platform::messageBox().show(
                w1251("Способ подключения этого устройства в списке неизвестен этой версии "
                      "программы. Подключение не выполнено."));
        });
        return false;
    }
    if (!m_overSsh) {
        TnEmulVT1->UseTelnet();
        TnEmulVT1->Port = console::telnetPort(family());
        return true;
    }
#if MIRVALE_SSH
    // The login takes the password: none goes out inside the session unasked.
    PasswordSent = 1;
    session::Target target;
    target.connection = *c;
    // Stored bytes go as they were loaded while the box is unedited.
    target.password = m_passwordBytes;
    if (Edit2->text() != m_passwordShown)
        target.password = platform::fromDisplay(Edit2->text()).value_or(std::string());
    auto link = session::sshLink(target);
    link->OnUnknownHostKey = [this](const HostKeyInfo &key) {
        if (!m_acceptOnce.empty() && key.fingerprint == m_acceptOnce) {
            m_acceptOnce.clear();
            return HostKeyVerdict::AcceptOnce;
        }
        return HostKeyVerdict::Refuse;
    };
    TnEmulVT1->UseSsh(std::move(link));
    TnEmulVT1->Port = std::to_string(console::kSshPort);
    TnEmulVT1->ConnectLimitMs = kSshConnectLimitMs;
    // After the failing link's own callback has returned: the answer may
    // make a new link.
    TnEmulVT1->OnConnectFailed = [this](const std::string &) {
        QTimer::singleShot(0, this, [this] { sshFailed(); });
    };
    return true;
#else
    QTimer::singleShot(0, this, [] {
        platform::messageBox().show(
            w1251("Эта сборка программы не подключается по SSH. Подключение не выполнено."));
    });
    return false;
#endif
}

void TSndTxtForm::reconnect() {
    prepareLink();
    TnEmulVT1->Connect();
}

void TSndTxtForm::answerSessionPrompt(std::string_view chunk) {
    if (m_sessionPasswordAnswered || !console::atPasswordPrompt(chunk))
        return;
    m_sessionPasswordAnswered = true;
    if (auto pw = lineBytes(LineUse::Password, Edit2))
        Send(console::passwordLine(*pw));
}

void TSndTxtForm::sshFailed() {
#if MIRVALE_SSH
    const SshLink *link = TnEmulVT1->ssh();
    if (!link || !isVisible())
        return;
    TForm1 *m = main();
    const int sel = m->SelectedDevice;
    const std::string name = m->DeviceList.field(sel, Name);
    const std::string address = m->DeviceList.field(sel, Address);
    const HostKeyInfo offered = link->OfferedKey();
    const auto show = [](const char *utf8) { platform::messageBox().show(w1251(utf8)); };
    switch (link->Problem()) {
    case SshProblem::UnknownKey: {
        const auto choice =
            hostkeydialog::askFirstUse(this, name, address, {offered.type, offered.fingerprint});
        if (choice == hostkeydialog::FirstUse::Cancel)
            return;
        if (choice == hostkeydialog::FirstUse::Remember) {
            knownhosts::File file(knownhosts::defaultPath());
            std::string error;
            if (!file.load(error) ||
                !file.add(offered.host, offered.port, offered.type, offered.key, error)) {
                platform::messageBox().show(w1251("Не удалось сохранить ключ узла: ") +
                                            utf8Text(error));
                return;
            }
        } else {
            m_acceptOnce = offered.fingerprint;
        }
        reconnect();
        return;
    }
    case SshProblem::ChangedKey: {
        const HostKeyInfo stored = link->StoredKey();
        if (!hostkeydialog::changedReplaceConfirmed(this, name, address,
                                                    {stored.type, stored.fingerprint},
                                                    {offered.type, offered.fingerprint}))
            return;
        knownhosts::File file(knownhosts::defaultPath());
        std::string error;
        if (!file.load(error) || file.forget(offered.host, offered.port, error) < 0 ||
            !file.add(offered.host, offered.port, offered.type, offered.key, error)) {
            platform::messageBox().show(w1251("Не удалось заменить ключ узла: ") + utf8Text(error));
            return;
        }
        reconnect();
        return;
    }
    case SshProblem::Login:
        show("Устройство не приняло пароль по SSH. Проверьте пароль и имя пользователя "
             "устройства; повторно пароль не отправлялся.");
        return;
    case SshProblem::Algorithms:
        show(link->Legacy ? "Устройство не поддерживает ни одного алгоритма SSH, даже старых."
                          : "Устройство предлагает только старые алгоритмы SSH. Выберите для "
                            "него в окне устройства подключение \"SSH (стар.)\": SSH со "
                            "старыми алгоритмами.");
        return;
    case SshProblem::OnlyDsa:
        show("У устройства есть только ключ DSA, с которым SSH здесь не работает. Оставьте "
             "для него подключение Telnet.");
        return;
    case SshProblem::None:
        show("Устройство не ответило по протоколу SSH.");
        return;
    case SshProblem::Network:
    case SshProblem::Other:
        show("Не удалось подключиться к устройству по протоколу SSH!");
        return;
    }
#endif
}
