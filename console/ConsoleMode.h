#pragma once
// What the console dialog does on its current opening.
#include <cstdint>

inline constexpr int ModeInfo = 477;
inline constexpr int ModeMonitor = 577;
inline constexpr int ModeReboot = 677;
inline constexpr int ModeMessage = 777;
inline constexpr int ModeRemote = 877;

// Program-wide: written by the main window's console commands, read by the dialog.
extern int ConsoleMode;
