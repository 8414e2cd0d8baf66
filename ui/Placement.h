#pragma once
// Where a window opens: a dialog centred over its owner, and no window with
// part of its frame off the screen, where the user could not reach it.
#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;

namespace placement {

// The frame Windows gives these dialogs: 3 pixels each side and a 23-pixel
// caption. It stands in until the system has told Qt the real one.
inline constexpr QMargins kDialogFrame{3, 23, 3, 3};

// Puts the window's frame centred over the owner's.
void centreOver(QWidget &window, const QWidget &owner);

// The top-left corner that puts the frame inside the area with the least
// move; where the frame is larger, its top and left edges are the area's.
QPoint inside(const QRect &frame, const QRect &area);

enum class Openings { Every, First };

// From now on every opening of the window (or only its first) ends with its
// whole frame in the available area of the screen it opens on (its owner's,
// if it would open on none).
void keepOnScreen(QWidget &window, Openings openings = Openings::Every);

} // namespace placement
