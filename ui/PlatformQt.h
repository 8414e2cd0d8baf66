#pragma once
// The platform services that Qt provides on every system: message box,
// clipboard, and the beep where the system has no information sound of its own.
#include "platform/Platform.h"

#include <string>

namespace platform {

class QtMessageBox final : public MessageBox {
  public:
    void show(const std::string &text) override;
    void showError(const std::string &text) override;
};

class QtSound final : public Sound {
  public:
    void information() override;
};

class QtClipboard final : public Clipboard {
  public:
    void setText(const std::string &text) override;
};

} // namespace platform

// Shows an exception that escaped an event handler; the program goes on.
void ShowException(const char *what);
