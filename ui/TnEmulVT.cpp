/*
 * Ties one link, Telnet or SSH, to a terminal view. Connect copies the public settings into the
 * link and starts it; the link then reports through the handlers that wire() installs, which write
 * to the view, sound the signal and call the owner's callbacks. Typed keys travel from the view to
 * the link. The link can be exchanged, and wire() has to run again after each exchange.
 */
#include "ui/TnEmulVT.h"

#include "console/TelnetLink.h"
#include "platform/Platform.h"
#include "ui/PlatformQt.h"
#include "ui/TerminalView.h"

#include <QTimer>
#include <exception>

struct TTnEmulVT::Impl {
    // The dialog drives the link through its interface: Telnet, or SSH.
    std::unique_ptr<Link> link = std::make_unique<TelnetLink>();
    TerminalView *view = nullptr;
    QTimer *limit = nullptr;
};

TTnEmulVT::TTnEmulVT(QWidget *parent) : QWidget(parent), d(std::make_unique<Impl>()) {
    d->view = new TerminalView(this);
    setFocusProxy(d->view);
    setFocusPolicy(Qt::StrongFocus);
    d->limit = new QTimer(this);
    d->limit->setSingleShot(true);
    connect(d->limit, &QTimer::timeout, this, [this] {
        // A link that came up just as the timer fired is left alone.
        if (d->link->IsConnected())
            return;
        d->link->Disconnect();
        // Whole seconds, rounded down: a limit of 15000 reads "15 s".
        const std::string reason =
            "no answer within " + std::to_string(ConnectLimitMs / 1000) + " s";
        d->view->write("Connection failed: " + reason + "\r\n");
        platform::sound().information();
        if (OnConnectFailed)
            OnConnectFailed(reason);
    });
    wire();
    // No local echo: what the endpoint echoes is what shows.
    d->view->onKeys = [this](const std::string &bytes) {
        // Send throws while the link is down, so keys typed then are dropped here.
        if (d->link->IsConnected())
            d->link->Send(bytes);
    };
}

// The handlers belong to the link object, so a new link starts without them. The view is captured
// directly because it stays the same for the widget's life.
void TTnEmulVT::wire() {
    Link &link = *d->link;
    TerminalView *view = d->view;

    link.OnSessionConnected = [this, view] {
        d->limit->stop();
        view->write("Connected\r\n");
    };
    link.OnConnectFailed = [this, view](const std::string &reason) {
        d->limit->stop();
        view->write("Connection failed: " + reason + "\r\n");
        platform::sound().information();
        if (OnConnectFailed)
            OnConnectFailed(reason);
    };
    link.OnSessionClosed = [view] {
        view->write("\r\n*** Server has closed ***\r\n");
        platform::sound().information();
    };
    link.OnDataAvailable = [this](const char *buffer, int len) {
        // Noted before the handler runs: if the handler reconnects, the number differs afterwards
        // and the old session's bytes are kept off the new screen.
        const auto generation = d->link->generation();
        if (OnDataAvailable) {
            // The handler's errors go to the general error handler here
            // rather than unwinding through the socket's signal.
            try {
                OnDataAvailable(buffer, len);
            } catch (const std::exception &e) {
                ShowException(e.what());
            } catch (...) {
                ShowException(nullptr);
            }
        }
        // A handler that reconnected has cleared the view for the new session.
        if (generation == d->link->generation())
            d->view->write(std::string_view(buffer, std::size_t(len)));
    };
}

void TTnEmulVT::UseTelnet() {
    // A Telnet link already in place is kept, along with any open connection.
    if (dynamic_cast<TelnetLink *>(d->link.get()))
        return;
    // Disconnected before it is replaced, while its handlers are still in place.
    d->link->Disconnect();
    d->link = std::make_unique<TelnetLink>();
    wire();
}

#if MIRVALE_SSH
void TTnEmulVT::UseSsh(std::unique_ptr<SshLink> link) {
    d->link->Disconnect();
    d->link = std::move(link);
    wire();
}

const SshLink *TTnEmulVT::ssh() const {
    return dynamic_cast<const SshLink *>(d->link.get());
}
#endif

TTnEmulVT::~TTnEmulVT() = default;

void TTnEmulVT::RestoreOptions() {
    d->view->setShape(25, 80, 12);
}

void TTnEmulVT::Connect() {
    if (HostName.empty())
        return;
    d->view->clear();
    d->link->HostName = HostName;
    d->link->Port = Port;
    // Only Telnet has a location and a terminal type to pass on.
    if (auto *telnet = dynamic_cast<TelnetLink *>(d->link.get())) {
        telnet->Location = Location;
        telnet->TermType = TermType;
    }
    d->link->Connect();
    // Written after the link's Connect, so a closing message from the connection it drops stands
    // above this line.
    d->view->write("Connecting to '" + HostName + "'\r\n");
    // Stops a limit left from an earlier attempt, which would otherwise cut this one short; a
    // Telnet attempt then runs without any.
    d->limit->stop();
    if (ConnectLimitMs > 0 && !dynamic_cast<TelnetLink *>(d->link.get()))
        d->limit->start(ConnectLimitMs);
    setFocus();
}

bool TTnEmulVT::IsConnected() const {
    return d->link->IsConnected();
}

void TTnEmulVT::Send(const std::string &bytes) {
    d->link->Send(bytes);
}

void TTnEmulVT::Disconnect() {
    d->limit->stop();
    d->link->Disconnect();
}

QString TTnEmulVT::screenText() const {
    return d->view->text();
}

int TTnEmulVT::rows() const {
    return d->view->rows();
}

int TTnEmulVT::cols() const {
    return d->view->cols();
}

int TTnEmulVT::lineHeight() const {
    return d->view->lineHeight();
}

void TTnEmulVT::resizeEvent(QResizeEvent *) {
    d->view->setGeometry(rect());
}
