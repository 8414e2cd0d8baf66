#pragma once
// The remote-control keypad's command table and key bindings.
#include <cstdint>
#include <optional>
#include <string>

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

// FormKeyDown: the button whose click a key performs.
std::optional<ButtonCode> buttonForKey(int virtualKey);
// FormKeyUp: true when releasing the key stops the camera (family 2 only).
bool keyUpStops(int virtualKey, int family);

inline constexpr const char *kCameraStop = "camera near move stop\r\n";
inline constexpr int kStopDelayMs = 400;

} // namespace keypad
