#pragma once
// What tests need that differs between the systems: whether a file or folder
// is its owner's alone, loosening that as a careless user would, and how to
// start the program with a home of the test's own. OsPosix.cpp, OsWin.cpp.
#include <QProcessEnvironment>
#include <QString>
#include <string>

namespace testos {

// A file only its owner may read and write (0600), a folder only its owner
// may enter (0700); on Windows an explicit DACL that names the user alone.
bool ownerOnly(const std::string &path);

// Lets everyone read the file.
void loosen(const std::string &path);

// The program's environment with its settings under `home`.
QProcessEnvironment programEnvironment(const QString &home);

// The same where no window can be made (POSIX: the X11 platform without a
// display, so starting the toolkit ends the program); Windows always has one.
QProcessEnvironment environmentWithoutDisplay(const QString &home);

// A platform plugin that shows nothing, for -platform.
QString headlessPlatform();

// The Documents folder the program sees when started with programEnvironment(home).
QString documentsFolder(const QString &home);

// The user's home folder as the system names it (UTF-8, '/' between names):
// HOME on POSIX, the user's profile folder on Windows.
std::string homeFolder();

// The program under test (MIRVALE_BIN, relative to the test's folder if not absolute).
QString programPath();

} // namespace testos
