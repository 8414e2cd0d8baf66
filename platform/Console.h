#pragma once
// Text for the standard output and error of a command-line program.
// PosixConsole.cpp and WinConsole.cpp implement it.
#include <string>
#include <string_view>

namespace platform {

enum class StandardStream { Out, Err };

// Writes all of the UTF-8 text. On a Windows console it goes out as wide
// characters (the console's code page need not hold them); to a file or pipe,
// and on POSIX, as the bytes they are. False when not all of it went (a full
// disk, a closed pipe); `why` then holds the system's words.
bool writeStandard(StandardStream stream, std::string_view utf8, std::string *why = nullptr);

// All of standard input, as the bytes it holds. False with the system's
// reason in `error` when it cannot be read.
bool readStandardInput(std::string &bytes, std::string &error);

// Whether standard input is a terminal (a console on Windows).
bool standardInputIsTerminal();

// One line typed on that terminal without echo, after `prompt` on the
// standard error; the line end is not kept. UTF-8. False with the system's
// reason in `error` (or an empty one at the end of input).
bool readSecret(std::string_view prompt, std::string &utf8, std::string &error);
// The same with the echo as the terminal has it: an answer the user sees.
bool readAnswer(std::string_view prompt, std::string &utf8, std::string &error);

} // namespace platform
