#pragma once
// The remote-control keypad's command table and key bindings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keypad {

using ButtonCode = std::uint8_t;

inline constexpr ButtonCode kLeft = 37, kUp = 38, kRight = 39, kDown = 40;
inline constexpr ButtonCode kZoomOut = 99, kZoomIn = 100; // VidMin, VidMax
inline constexpr ButtonCode kMute = 111, kContent = 112, kPip = 113, kSplitScreen = 114,
                            kAudio = 115, kVolumeDown = 116, kVolumeUp = 117;

// Down states of the two-state buttons that the commands read.
struct ToggleState {
    bool splitScreenDown = false; // VidSplitScr
    bool audioDown = false;       // VidAudio
};

// The command line for a button on a model family (family as ModelCode's
// number); nothing for a code that has no command.
std::optional<std::string> commandFor(ButtonCode code, int family, const ToggleState &state);

// Windows virtual-key codes of the keys the dialog binds.
inline constexpr int VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_NUMPAD0 = 96,
                     VK_NUMPAD9 = 105, VK_ADD = 107, VK_SUBTRACT = 109, VK_DIVIDE = 111;

// The keypad: each control (by its designed name), the ButtonCode its click
// sends, and the key whose press clicks it (0: no key).
struct Button {
    const char *control;
    ButtonCode code;
    int key;
};

inline constexpr Button kButtons[] = {
    {"Vid0", 0, VK_NUMPAD0},
    {"Vid1", 1, VK_NUMPAD0 + 1},
    {"Vid2", 2, VK_NUMPAD0 + 2},
    {"Vid3", 3, VK_NUMPAD0 + 3},
    {"Vid4", 4, VK_NUMPAD0 + 4},
    {"Vid5", 5, VK_NUMPAD0 + 5},
    {"Vid6", 6, VK_NUMPAD0 + 6},
    {"Vid7", 7, VK_NUMPAD0 + 7},
    {"Vid8", 8, VK_NUMPAD0 + 8},
    {"Vid9", 9, VK_NUMPAD9},
    {"LeftBtn", kLeft, VK_LEFT},
    {"UpBtn", kUp, VK_UP},
    {"RightBtn", kRight, VK_RIGHT},
    {"DownBtn", kDown, VK_DOWN},
    {"VidMin", kZoomOut, VK_SUBTRACT},
    {"VidMax", kZoomIn, VK_ADD},
    {"VidMute", kMute, VK_DIVIDE},
    {"VidContent", kContent, 0},
    {"VidPip", kPip, 0},
    {"VidSplitScr", kSplitScreen, 0},
    {"VidAudio", kAudio, 0},
    {"VidAudioMinus", kVolumeDown, 0},
    {"VidAudioPlus", kVolumeUp, 0},
};

// FormKeyDown: the button a key clicks; null for keys the keypad does not know.
const Button *buttonForKey(int virtualKey);
// A control's row; null for a control that is not on the keypad.
const Button *buttonOf(std::string_view control);
// The camera's moves: on a RealPresence Group their release stops the camera.
bool movesCamera(ButtonCode code);
// FormKeyUp: true when releasing the key stops the camera (family 2 only).
bool keyUpStops(int virtualKey, int family);

inline constexpr const char *kCameraStop = "camera near move stop\r\n";
inline constexpr int kStopDelayMs = 400;

} // namespace keypad
