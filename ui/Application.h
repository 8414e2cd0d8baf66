#pragma once
#include <QApplication>

// The general error handler: an exception that escapes an event handler is
// shown in a message box and the program goes on.
class TApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;
};
