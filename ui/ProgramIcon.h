#pragma once
#include <QIcon>

// The program's icon from the PNGs built into the program, 16 to 64 pixels:
// the windows' icon and the About box's picture.
QIcon programIcon();
