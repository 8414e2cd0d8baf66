#include "platform/Platform.h"

#include "platform/Text.h"

namespace platform {
namespace {
struct NullMessageBox final : MessageBox {
    void show(const std::string &) override {}
};
struct NullSound final : Sound {
    void information() override {}
};
struct NullSleeper final : Sleeper {
    void sleepMs(int) override {}
};
struct NullClipboard final : Clipboard {
    void setText(const std::string &) override {}
};
struct NullKeyboardLayout final : KeyboardLayout {
    void load(const std::string &, unsigned) override {}
};
struct NullShell final : Shell {
    void execute(const ShellRequest &) override {}
};
} // namespace

Services &services() {
    static Services s;
    return s;
}

template <class T, class Null> static T &orNull(T *p) {
    static Null null;
    return p ? *p : null;
}

MessageBox &messageBox() {
    return orNull<MessageBox, NullMessageBox>(services().messageBox);
}
Sound &sound() {
    return orNull<Sound, NullSound>(services().sound);
}
Sleeper &sleeper() {
    return orNull<Sleeper, NullSleeper>(services().sleeper);
}
Clipboard &clipboard() {
    return orNull<Clipboard, NullClipboard>(services().clipboard);
}
KeyboardLayout &keyboardLayout() {
    return orNull<KeyboardLayout, NullKeyboardLayout>(services().keyboardLayout);
}
Shell &shell() {
    return orNull<Shell, NullShell>(services().shell);
}

std::string nulInAddressRefusal() {
    return w1251("Адрес содержит нулевой байт и не может быть передан программе. Исправьте адрес "
                 "устройства.");
}

} // namespace platform
