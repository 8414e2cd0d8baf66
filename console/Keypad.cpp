#include "console/Keypad.h"

namespace keypad {

namespace {

// RealPresence Group units drive the camera directly; the others take the
// remote control's buttons.
std::string camera(int family, const char *move) {
    return family == 2 ? std::string("camera near move ") + move + "\r\n"
                       : std::string("button ") + move + "\r\n";
}

} // namespace

std::optional<std::string> commandFor(ButtonCode code, int family, const ToggleState &state) {
    if (code <= 9)
        return "preset near go " + std::string(1, char('0' + code)) + "\r\n";
    switch (code) {
    case kZoomOut:
        return camera(family, "zoom-");
    case kZoomIn:
        return camera(family, "zoom+");
    case kLeft:
        return camera(family, "left");
    case kUp:
        return camera(family, "up");
    case kRight:
        return camera(family, "right");
    case kDown:
        return camera(family, "down");
    case kMute:
        return family == 1 ? "button mute\r\n" : "mute near toggle\r\n";
    case kContent:
        return "button graphics\r\n";
    case kPip:
        return "button pip\r\n";
    // The click has already flipped the button: down means it was just switched on.
    case kSplitScreen:
        return state.splitScreenDown ? "dualmonitor no\r\n" : "dualmonitor yes\r\n";
    case kAudio:
        return state.audioDown ? "volume set 0\r\n" : "volume set 30\r\n";
    case kVolumeDown:
        return "volume down\r\n";
    case kVolumeUp:
        return "volume up\r\n";
    default:
        return std::nullopt;
    }
}

std::optional<ButtonCode> buttonForKey(int virtualKey) {
    if (virtualKey >= VK_LEFT && virtualKey <= VK_DOWN)
        return ButtonCode(virtualKey); // the arrows' codes are their key codes
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9)
        return ButtonCode(virtualKey - VK_NUMPAD0);
    switch (virtualKey) {
    case VK_ADD:
        return kZoomIn;
    case VK_SUBTRACT:
        return kZoomOut;
    case VK_DIVIDE:
        return kMute;
    default:
        return std::nullopt;
    }
}

bool keyUpStops(int virtualKey, int family) {
    if (family != 2)
        return false;
    return virtualKey == VK_ADD || virtualKey == VK_SUBTRACT ||
           (virtualKey >= VK_LEFT && virtualKey <= VK_DOWN);
}

} // namespace keypad
