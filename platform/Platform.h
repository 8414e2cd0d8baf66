#pragma once
// Our thin stand-in for the Windows platform services. Each facility is a small
// interface; the program installs the real ones at start, tests install fakes.
// Every text that crosses these seams is Windows-1251 bytes.
#include <cstdint>
#include <string>

namespace platform {

// Modal box with one text and an OK button.
class MessageBox {
  public:
    virtual ~MessageBox() = default;
    virtual void show(const std::string &text) = 0;
    // The same for an error that escaped a handler (error icon).
    virtual void showError(const std::string &text) { show(text); }
};

// The system's information sound.
class Sound {
  public:
    virtual ~Sound() = default;
    virtual void information() = 0;
};

// Blocking wait on the calling thread.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleepMs(int ms) = 0;
};

// Clipboard holding 8-bit text.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual void setText(const std::string &text) = 0;
};

// LoadKeyboardLayoutA: real on Windows, recorded elsewhere.
class KeyboardLayout {
  public:
    virtual ~KeyboardLayout() = default;
    virtual void load(const std::string &layoutId, unsigned flags) = 0;
};

inline constexpr unsigned KLF_ACTIVATE = 1;
inline constexpr int SW_SHOW = 5;

// The six arguments of ShellExecuteA. `owner` is null for "no owner window";
// an empty verb is the shell's default verb.
struct ShellRequest {
    const void *owner = nullptr;
    std::string verb;
    std::string file;
    std::string parameters;
    std::string directory;
    int showCommand = SW_SHOW;
};

class Shell {
  public:
    virtual ~Shell() = default;
    virtual void execute(const ShellRequest &request) = 0;
};

// Why a launch is refused whose text holds a NUL byte: the system would cut
// the text there and open something else. Windows-1251.
std::string nulInAddressRefusal();

struct Services {
    MessageBox *messageBox = nullptr;
    Sound *sound = nullptr;
    Sleeper *sleeper = nullptr;
    Clipboard *clipboard = nullptr;
    KeyboardLayout *keyboardLayout = nullptr;
    Shell *shell = nullptr;
};

// The installed services. Unset ones fall back to harmless no-ops, so a core
// test that does not care about a facility need not install it.
Services &services();

MessageBox &messageBox();
Sound &sound();
Sleeper &sleeper();
Clipboard &clipboard();
KeyboardLayout &keyboardLayout();
Shell &shell();

} // namespace platform
