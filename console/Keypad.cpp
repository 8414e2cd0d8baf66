/*
 * Turns keypad buttons into command lines and keys into buttons. A key finds its row in kButtons,
 * and the row's code, with the model family and the toggle states, selects the line to send.
 * Nothing is remembered here, so the caller supplies the toggle states on each call.
 */
#include "console/Keypad.h"

#include "registry/DeviceList.h"

namespace keypad {

namespace {

// RealPresence Group units drive the camera directly; the others take the
// remote control's buttons.
std::string camera(int family, const char *move) {
    return family == family::RealPresenceGroup ? std::string("camera near move ") + move + "\r\n"
                                               : std::string("button ") + move + "\r\n";
}

} // namespace

std::optional<std::string> commandFor(ButtonCode code, int family, const ToggleState &state) {
    // The code is unsigned, so this one test covers 0 to 9, and '0' + 7 gives "preset near go 7".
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
        return family == family::Hdx ? "button mute\r\n" : "mute near toggle\r\n";
    case kContent:
        return "button graphics\r\n";
    case kPip:
        return "button pip\r\n";
    // The click has already flipped the button: down means it was just switched on.
    case kSplitScreen:
        return state.splitScreenDown ? "dualmonitor no\r\n" : "dualmonitor yes\r\n";
    case kAudio:
        // Switching back on sets a fixed level of 30, not the level from before.
        return state.audioDown ? "volume set 0\r\n" : "volume set 30\r\n";
    case kVolumeDown:
        return "volume down\r\n";
    case kVolumeUp:
        return "volume up\r\n";
    default:
        return std::nullopt;
    }
}

const Button *buttonForKey(int virtualKey) {
    // 0 marks rows without a key; without this test it would match the first of them, VidContent.
    if (virtualKey == 0)
        return nullptr;
    for (const Button &b : kButtons)
        if (b.key == virtualKey)
            return &b;
    return nullptr;
}

const Button *buttonOf(std::string_view control) {
    for (const Button &b : kButtons)
        if (control == b.control)
            return &b;
    return nullptr;
}

bool movesCamera(ButtonCode code) {
    // The range test relies on the four arrow codes being consecutive, 37 to 40.
    return (code >= kLeft && code <= kDown) || code == kZoomOut || code == kZoomIn;
}

bool keyUpStops(int virtualKey, int family) {
    const Button *b = buttonForKey(virtualKey);
    // The null test must come before the code is read, since an unbound key has no row.
    return family == family::RealPresenceGroup && b && movesCamera(b->code);
}

} // namespace keypad
