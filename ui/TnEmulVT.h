#pragma once
// The terminal component: a VT100 view (25 x 80) with a Telnet client inside,
// or an SSH one for a device set to SSH. The links live in console/; this
// widget joins the current one to the view and to the information sound.
#include "console/Link.h"
#if MIRVALE_SSH
#include "console/SshLink.h"
#endif

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class TTnEmulVT : public QWidget {
    Q_OBJECT
  public:
    explicit TTnEmulVT(QWidget *parent = nullptr);
    ~TTnEmulVT() override;

    std::string HostName;
    std::string Port = "23";
    std::string Location = "TNCNX";
    std::string TermType = "VT100";

    // Gives the view its stored look; none is stored: 25 rows, 80 columns, line height 12.
    void RestoreOptions();
    // Empty host: nothing. Otherwise clears the view, drops an open connection
    // (with its close effects), starts a new one and returns at once.
    void Connect();
    bool IsConnected() const;
    // Writes the bytes (a data byte 255 doubled). While the link is down it
    // throws SocketNotConnected.
    void Send(const std::string &bytes);
    void Disconnect();

#if MIRVALE_SSH
    // How the next Connect reaches the host: Telnet (the default), or over
    // this SSH link (its port is Port).
    void UseSsh(std::unique_ptr<SshLink> link);
    // The SSH link of the last Connect, or none (Telnet).
    const SshLink *ssh() const;
#endif
    void UseTelnet();
    // After the view has shown it: an attempt that failed.
    std::function<void(const std::string &reason)> OnConnectFailed;
    // An attempt that did not finish within this long is given up as failed
    // (0: never); SSH only, where a silent server would leave it waiting.
    int ConnectLimitMs = 0;

    // Once per network read that carried data: the data bytes followed by a
    // NUL, and their count. Runs before the view draws the same bytes.
    std::function<void(const char *Buffer, int Len)> OnDataAvailable;

    // What the view shows, as plain text lines (for tests and screenshots).
    QString screenText() const;
    int rows() const;
    int cols() const;
    int lineHeight() const;

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void wire();
    struct Impl;
    std::unique_ptr<Impl> d;
};
