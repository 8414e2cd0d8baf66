/*
 * Holds the program-wide console mode, starting at 0, which is none of the named modes.
 */
#include "console/ConsoleMode.h"

int ConsoleMode = 0;
