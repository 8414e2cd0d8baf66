#pragma once
#include <QApplication>

// The general error handler: an exception that escapes an event handler is
// shown in a message box and the program goes on.
class TApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;
};

// Whether a dialog fills itself with its controls when it is made, or when it
// is first needed: the program makes its dialogs at start-up and fills them
// once the main window is painted, so the window comes up first.
enum class Content { Now, Later };
