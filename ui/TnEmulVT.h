#pragma once
// The Telnet terminal component: a VT100 view (25 x 80) with a Telnet client
// inside. The link lives in console/ (sans-IO codec + one socket class); this
// widget joins it to the view and to the information sound.
#include "console/Link.h"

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
    struct Impl;
    std::unique_ptr<Impl> d;
};
