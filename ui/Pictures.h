#pragma once
// The pictures on the windows' buttons and menu items, drawn in code: small,
// the same on every platform and style, and ready without decoding any image.
#include <QIcon>

namespace pictures {

enum class Picture {
    // Two-state buttons of the console dialog (20 x 16, a down look of their own).
    Eye,
    Mic,
    Speaker,
    Split,
    Content,
    // Buttons and menu items of the main window (16 x 16).
    AddDevice,
    OnTop,
    Delete,
    Sweep,
    HomePage,
    CameraSettings,
    WebRemote,
    Views,
    WebDirector,
    Sort,
    Info,
};

// A two-state button's picture: up, disabled, pressed and down.
QIcon twoState(Picture picture);
// A push button's or menu item's picture; the disabled look comes from it.
QIcon icon(Picture picture);

} // namespace pictures
