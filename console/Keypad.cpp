// Placeholder until the keypad table lands.
#include "console/Keypad.h"
namespace keypad {
std::optional<std::string> commandFor(ButtonCode, int, const ToggleState &) { return std::nullopt; }
std::optional<ButtonCode> buttonForKey(int) { return std::nullopt; }
bool keyUpStops(int, int) { return false; }
} // namespace keypad
