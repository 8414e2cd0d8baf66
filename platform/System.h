#pragma once
// What differs between the systems besides the facilities' own seams: the
// system's real facilities, where settings live, thread priority, memory
// figures, fonts, and how the system asks the program to end.
// PosixSystem.cpp and WinSystem.cpp implement it.
#include "platform/Platform.h"

#include <QMargins>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QObject;

namespace platform {

// The facilities the system itself provides. `sound` is null where the system
// has no information sound of its own; the program then uses the toolkit's.
struct SystemFacilities {
    std::unique_ptr<Sound> sound;
    std::unique_ptr<Sleeper> sleeper;
    std::unique_ptr<KeyboardLayout> keyboardLayout;
    std::unique_ptr<Shell> shell;
};

// `ownerWindow` gives the native window of a launch's owner (used on Windows).
SystemFacilities systemFacilities(std::function<void *(const void *owner)> ownerWindow);

// The path (UTF-8) of the settings file `name` in this user's Mirvale
// settings folder; empty when the system names no such folder.
std::string settingsFile(const std::string &name);

// The calling thread gives way to everything else the user runs.
void lowerThreadPriority();

// Resident memory of this process in KiB; 0 when unknown.
long residentKb();

// How far the system draws the frame of the native window `handle` beyond its
// client area, in the window's native pixels; nothing where the system does
// not say. On Windows this holds the side and bottom borders that Qt leaves
// out of a window's frame as invisible on Windows 10 (wine draws them).
std::optional<QMargins> nativeFrameMargins(void *handle);

// Font families the windows ask for that the system may lack, each with the
// families that stand in for it.
std::vector<std::pair<QString, QStringList>> fontStandIns();

// Ends the event loop the normal way (so the list is saved) when the system
// asks the program to end other than by closing its window. Call it first:
// a request while the windows are being made must not kill the program.
void quitOnEndRequests(QObject *owner);

// True once such a request came (user-interface thread). One that came
// before the loop ran, under a start-up message box whose own loop a quit
// does not end, still has to end the program.
bool endRequested();

// Text for the person at the command line (UTF-8): standard output, or
// standard error when `error`. A Windows program of the GUI subsystem has no
// console of its own: the text goes where its output was sent, else to the
// console it was started from, else into a message box.
void tellCommandLine(const std::string &text, bool error);

} // namespace platform
