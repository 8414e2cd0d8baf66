#pragma once
// The real platform services on Qt (POSIX). A Win32 set can sit beside these.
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

class QtSleeper final : public Sleeper {
  public:
    void sleepMs(int ms) override;
};

class QtClipboard final : public Clipboard {
  public:
    void setText(const std::string &text) override;
};

// Keyboard layouts are a Windows notion; here the last request is only kept.
class RecordedKeyboardLayout final : public KeyboardLayout {
  public:
    void load(const std::string &layoutId, unsigned flags) override;
    std::string last;
};

} // namespace platform

// Shows an exception that escaped an event handler; the program goes on.
void ShowException(const char *what);
