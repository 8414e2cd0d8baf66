#pragma once
// Recording fakes for the platform seams; a test installs them with FakePlatform.
#include "platform/Platform.h"

#include <string>
#include <vector>

namespace fakes {

struct MessageBox : platform::MessageBox {
    std::vector<std::string> shown;
    void show(const std::string &text) override { shown.push_back(text); }
};
struct Sound : platform::Sound {
    int count = 0;
    void information() override { ++count; }
};
struct Sleeper : platform::Sleeper {
    std::vector<int> waits;
    void sleepMs(int ms) override { waits.push_back(ms); }
};
struct Clipboard : platform::Clipboard {
    std::vector<std::string> texts;
    void setText(const std::string &text) override { texts.push_back(text); }
};
struct KeyboardLayout : platform::KeyboardLayout {
    std::vector<std::pair<std::string, unsigned>> loads;
    void load(const std::string &id, unsigned flags) override { loads.emplace_back(id, flags); }
};
struct Shell : platform::Shell {
    std::vector<platform::ShellRequest> requests;
    void execute(const platform::ShellRequest &r) override { requests.push_back(r); }
};

// Installs every fake for the lifetime of the object and restores what was there.
struct FakePlatform {
    MessageBox messageBox;
    Sound sound;
    Sleeper sleeper;
    Clipboard clipboard;
    KeyboardLayout keyboardLayout;
    Shell shell;
    platform::Services saved;
    FakePlatform() : saved(platform::services()) {
        platform::services() = {&messageBox, &sound, &sleeper, &clipboard, &keyboardLayout, &shell};
    }
    ~FakePlatform() { platform::services() = saved; }
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;
};

} // namespace fakes
